// The factory, the shared helpers and what each back end does of its own.
#include "FsTestSupport.h"
#include "ZipTestSupport.h"
#include "support/TempDir.h"
#include "support/ZipBombs.h"

#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"
#include "sampler/fs/ZipFileSystem.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using KrvTest::listing;
using KrvTest::readHostFile;
using KrvTest::writeHostFile;
using Names = std::vector<std::string>;

// Folders go in first, as entries of their own. A folder name needs its closing slash, because
// Path takes the last part of "presets" for a file name and that of "presets/" for a folder.
void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
             const Names& folders = {})
{
    std::ofstream out(path, std::ios::binary);
    // The true tells Compress that the output can seek, as a file stream can.
    Poco::Zip::Compress compress(out, true);
    for (const auto& folder : folders)
        compress.addDirectory(Poco::Path(folder, Poco::Path::PATH_UNIX), Poco::DateTime());
    for (const auto& [name, data] : files) {
        std::istringstream in(data);
        compress.addFile(in, Poco::DateTime(), Poco::Path(name, Poco::Path::PATH_UNIX));
    }
    // Closing writes the zip's central directory, without which a reader finds no entries. It has
    // to come while out is still open, and out outlives compress because it is declared first.
    compress.close();
}

// The back end is told by its concrete class. A path that fits nothing gives a null pointer, not
// an exception, and the form of the path counts as much as what is on the disk.
TEST(FileSystemFactory, ChoosesTheBackEndByPath)
{
    KrvTest::TempDir dir("krv-factory");
    fs::create_directories(dir.file("folder"));
    makeZip(dir.file("pack.zip"), {{"a.txt", "zip"}});
    // These are packed archives whatever their names say. "pack.ZIP" and "pack.zip" must be two
    // files here, so the test needs a disk that tells case apart. Together with "pack.zip.krvz" it
    // pins down that neither an upper-case extension nor a "zip" in the middle of the name picks
    // the zip back end.
    for (const std::string name : {"pack.krvz", "pack.ZIP", "noextension", "pack.zip.krvz"})
        Krv::VirtualFileSystem::createArchive(dir.file(name));

    struct Case {
        Poco::Path path;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {Poco::Path(dir.file("folder/")), "folder"},
        {Poco::Path(dir.file("folder")).makeDirectory(), "folder"},
        {Poco::Path(dir.file("folder")), "none"},           // a folder named as a file
        {Poco::Path(dir.file("pack.zip")), "zip"},
        {Poco::Path(dir.file("pack.ZIP")), "packed"},
        {Poco::Path(dir.file("pack.krvz")), "packed"},
        {Poco::Path(dir.file("noextension")), "packed"},
        {Poco::Path(dir.file("pack.zip.krvz")), "packed"},
        {Poco::Path(dir.file("pack.krvz/")), "none"},       // a file named as a folder
        {Poco::Path(dir.file("missing.krvz")), "none"},
        {Poco::Path(dir.file("missing/")), "none"},
    };
    for (const auto& c : cases) {
        auto made = Krv::FileSystem::create(c.path);
        // Null is sorted out first. The closing "?" equals no expected value, so a back end of a
        // class not listed here fails the comparison instead of passing unnoticed.
        const char* kind = !made ? "none"
                           : dynamic_cast<Krv::PhysicalFileSystem*>(made.get()) ? "folder"
                           : dynamic_cast<Krv::ZipFileSystem*>(made.get())      ? "zip"
                           : dynamic_cast<Krv::VirtualFileSystem*>(made.get())  ? "packed"
                                                                                : "?";
        EXPECT_STREQ(kind, c.expected) << c.path.toString();
    }
}

TEST(FileSystemFactory, AZipThatCannotBeParsedThrows)
{
    KrvTest::TempDir dir("krv-factory");
    // The zip signature is followed by 300 bytes that make up no header or directory. The file
    // exists and its name selects the zip back end, so the failure comes out as an exception,
    // where a missing path gives null.
    writeHostFile(dir.file("broken.zip"), std::string("PK\x03\x04", 4) + std::string(300, 'x'));
    EXPECT_THROW(Krv::FileSystem::create(Poco::Path(dir.file("broken.zip"))), Poco::Exception);
}

class FolderFileSystem : public testing::Test {
protected:
    // Declared before fs_, since members are built in order of declaration and fs_ needs the
    // folder's path. They are destroyed in reverse, so the folder outlives the file system.
    KrvTest::TempDir dir_{"krv-folder"};
    Krv::PhysicalFileSystem fs_{dir_.path()};
};

TEST_F(FolderFileSystem, SavesAndLoadsWholeBinaryTexts)
{
    // The length is given because the text holds a zero byte: built from the bare literal, the
    // string would end after "a". The zero and the 0xff would show up a text-mode or C-string step
    // on the way.
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(fs_.saveFile("bin.dat", binary));
    EXPECT_EQ(readHostFile(dir_.file("bin.dat")), binary);
    EXPECT_EQ(fs_.loadFile("bin.dat"), binary);
    // Saving an empty text over four bytes must cut the file to nothing but leave it in place.
    // loadFile() returns "" for a missing file too, so fileExists() is what tells the two apart.
    ASSERT_TRUE(fs_.saveFile("bin.dat", ""));
    EXPECT_TRUE(fs_.fileExists("bin.dat"));
    EXPECT_EQ(fs_.loadFile("bin.dat"), "");
    // No folder, no file.
    EXPECT_FALSE(fs_.saveFile("missing/x.txt", "text"));
}

// A bounded read takes a file whole up to the bound and nothing of one above it, whatever its size
// (a sparse file of gigabytes takes no time); a packed archive's entries the same.
TEST_F(FolderFileSystem, ABoundedReadTakesNothingOfAFileAboveTheBound)
{
    using Read = Krv::FileSystem::BoundedRead;
    constexpr std::size_t kBound = 1000;
    writeHostFile(dir_.file("at.dat"), std::string(kBound, 'a'));
    writeHostFile(dir_.file("above.dat"), std::string(kBound + 1, 'b'));
    writeHostFile(dir_.file("empty.dat"), "");
    writeHostFile(dir_.file("huge.dat"), "h");
    // Gives a length of 3 GiB (3221225472), which also exceeds a signed 32-bit integer. The cast
    // comes before the shift because 3 << 30 does not fit an int.
    fs::resize_file(dir_.file("huge.dat"), std::uintmax_t(3) << 30);
    fs::create_directory(dir_.file("folder.dat"));
    KrvTest::MemoryHandle entry(std::string(kBound + 1, 'e'));
    const std::string archivePath = dir_.file("content.krvz");
    // The writer is a temporary. The archive to read from is mounted after the copy, because a
    // mount keeps the directory it found when it was made and would not see the new entry.
    ASSERT_TRUE(Krv::VirtualFileSystem(archivePath).copyToFile(entry, "above.dat"));
    Krv::VirtualFileSystem archive(archivePath);

    // One path for each outcome. "damaged" covers something that exists but cannot be read as a
    // file, such as folder.dat, while "missing" also answers a path that climbs out of the root.
    const struct {
        Krv::FileSystem& fileSystem;
        const char* path;
        Read result;
        std::size_t size;
    } rows[] = {
        {fs_, "at.dat", Read::read, kBound},
        {fs_, "empty.dat", Read::read, 0},
        {fs_, "above.dat", Read::tooLarge, 0},
        {fs_, "huge.dat", Read::tooLarge, 0},
        {fs_, "missing.dat", Read::missing, 0},
        {fs_, "folder.dat", Read::damaged, 0},
        {fs_, "../escape.dat", Read::missing, 0},
        {archive, "above.dat", Read::tooLarge, 0},
        {archive, "missing.dat", Read::missing, 0},
    };
    for (const auto& r : rows) {
        // Starts filled, so that a refusal which leaves the caller's old text in place fails the
        // size check below.
        std::string data = "left over";
        EXPECT_EQ(r.fileSystem.loadFileUpTo(r.path, kBound, data), r.result) << r.path;
        EXPECT_EQ(data.size(), r.size) << r.path;
    }
    std::string data;
    // The same entry with the bound raised by one, from 1000 to 1001, is read whole. This shows
    // that the refusal above came from the bound and not from the entry.
    ASSERT_EQ(archive.loadFileUpTo("above.dat", kBound + 1, data), Read::read);
    EXPECT_EQ(data, std::string(kBound + 1, 'e'));
}

// Only regular files are opened, and never blocking: a FIFO whose writer never comes (which hung
// reads and writes alike), a socket, a device behind a link or a folder gives no handle for any
// mode, and a bounded read says what it is. A packed archive that is a FIFO reads as damaged.
TEST_F(FolderFileSystem, OnlyRegularFilesAreOpenedAndNeverBlocking)
{
    using Read = Krv::FileSystem::BoundedRead;
    ASSERT_EQ(mkfifo(dir_.file("pipe.txt").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir_.file("socket.txt");
    // sun_path is a fixed array, so a long temporary folder name would make the copy below run
    // past its end. Strictly less also leaves room for the final zero, which address{} has already
    // put there.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // Binding is what creates the socket file. Nothing needs to listen on it or connect to it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // On POSIX this makes a plain symbolic link, whatever its target is. The expected text names
    // the device, so the check has to look at what the link leads to and not at the link.
    fs::create_directory_symlink("/dev/zero", dir_.file("zero.txt"));
    fs::create_directory(dir_.file("folder.txt"));
    writeHostFile(dir_.file("plain.txt"), "plain");

    const struct {
        const char* path;
        const char* what; // "" for the regular file
    } rows[] = {
        {"pipe.txt", "it is a FIFO, not a regular file"},
        {"socket.txt", "it is a socket, not a regular file"},
        {"zero.txt", "it is a character device, not a regular file"},
        {"folder.txt", "it is a folder, not a regular file"},
        {"plain.txt", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const bool regular = *r.what == '\0';
        std::string data = "left over";
        std::string why;
        // The bounded read comes before the modes below, because "wb" and "w+" empty plain.txt and
        // its text would then no longer match.
        EXPECT_EQ(fs_.loadFileUpTo(r.path, 1000, data, &why), regular ? Read::read : Read::damaged);
        EXPECT_EQ(why, r.what);
        EXPECT_EQ(data, regular ? "plain" : "");
        for (const char* mode : {"rb", "r+b", "ab", "wb", "w+"})
            EXPECT_EQ(fs_.fopen(r.path, mode) != nullptr, regular) << mode;
    }
    ::close(listener);

    // Mounting something unusable does not throw. The reason is kept and asked for with damage().
    const Krv::VirtualFileSystem archive(dir_.file("pipe.txt"));
    EXPECT_EQ(archive.damage(), "it is a FIFO, not a regular file");
}

// A zip entry is refused by the size its directory states before anything of it is inflated
// (a deflate bomb, a zip64 entry stating 10 GiB), or as it inflates past the bound when it states
// less than it holds; one that inflates to other than it states, within the bound, is damaged.
// Read whole, an entry of exactly the bound.
TEST(ZipFileSystemBoundedRead, RefusesAnEntryByItsStatedSizeOrAsItInflatesPastTheBound)
{
    using Read = Krv::FileSystem::BoundedRead;
    using KrvTest::kMebibyte;
    constexpr std::size_t kBound = 1000;
    KrvTest::TempDir dir("krv-zip-bound");
    const std::string zeros64 = KrvTest::deflatedZeros(64);
    // The rows take different ways to their result. "bomb" and "zip64" state far more than 1000
    // bytes. "states the bound" states exactly 1000, so its stated size passes and the zeros run
    // over the bound while inflating. The last row states 10 and holds 500: both are below 1000,
    // so neither size check stops it and the mismatch makes it damaged.
    const struct {
        const char* name;
        std::string zip;
        Read result;
    } rows[] = {
        {"at", KrvTest::zipBytes({{"entry", std::string(kBound, 'a')}}), Read::read},
        {"above", KrvTest::zipBytes({{"entry", std::string(kBound + 1, 'b')}}), Read::tooLarge},
        {"bomb",
         KrvTest::oneEntryZip("entry", KrvTest::deflatedZeros(1024), KrvTest::zerosCrc(1024), 1024 * kMebibyte, false),
         Read::tooLarge},
        {"zip64",
         KrvTest::oneEntryZip("entry", zeros64, KrvTest::zerosCrc(64), 10240 * kMebibyte, true),
         Read::tooLarge},
        {"states the bound",
         KrvTest::oneEntryZip("entry", zeros64, KrvTest::zerosCrc(64), kBound, false),
         Read::tooLarge},
        {"states ten of its 500 bytes",
         KrvTest::oneEntryZip(
             "entry", KrvTest::deflated(std::string(500, 'z')), KrvTest::crcOf(std::string(500, 'z')), 10, false),
         Read::damaged},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(std::string(r.name) + ".zip");
        writeHostFile(path, r.zip);
        Krv::ZipFileSystem zip(path);
        // The entry is listed in each row, even where its stated size is false, so mounting
        // succeeds and the result below belongs to reading the entry.
        ASSERT_EQ(listing(zip, "", -1), Names{"entry"});
        std::string data = "left over";
        std::string damage;
        EXPECT_EQ(zip.loadFileUpTo("entry", kBound, data, &damage), r.result);
        if (r.result == Read::read)
            EXPECT_EQ(data, std::string(kBound, 'a'));
        else
            EXPECT_TRUE(data.empty());
        // The text is filled in for damaged entries and stays empty for tooLarge, which is an
        // answer about the bound and not about the zip.
        EXPECT_EQ(damage.empty(), r.result != Read::damaged) << damage;
        EXPECT_EQ(zip.where(), path);
    }

    // Unbounded, the zip64 entry is inflated only as far as its bytes go: damaged, not 10 GiB.
    Krv::ZipFileSystem zip64(dir.file("zip64.zip"));
    // The mismatch surfaces at the open, not at a later read, and as an exception where the
    // bounded read returns a result.
    EXPECT_THROW(zip64.fopen("entry", "rb"), Poco::Exception);
}

TEST_F(FolderFileSystem, CopiesAHandleWhole)
{
    // Sizes on both sides of 1024, together with one that is no multiple of it, catch a copy in
    // blocks that drops or pads its last part. Zero bytes must succeed as well.
    for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 5000u}) {
        std::string data(size, '\0');
        // Seven is odd, so the low byte runs through all 256 values before it repeats: i = 36
        // gives 252 and i = 37 gives 259, stored as 3.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 7);
        KrvTest::MemoryHandle source(data);
        ASSERT_TRUE(fs_.copyToFile(source, "copy.dat")) << size;
        EXPECT_EQ(readHostFile(dir_.file("copy.dat")), data) << size;
    }
}

// Only the file's own name decides. "shown/.dot" is left out for its leading dot, while
// "inside.txt" is listed although its folder starts with one.
TEST_F(FolderFileSystem, HiddenFilesAreLeftOutButHiddenFoldersAreWalked)
{
    fs::create_directories(dir_.file(".hidden"));
    fs::create_directories(dir_.file("shown"));
    writeHostFile(dir_.file(".secret"), "x");
    writeHostFile(dir_.file(".hidden/inside.txt"), "x");
    writeHostFile(dir_.file("shown/.dot"), "x");
    writeHostFile(dir_.file("shown/plain.txt"), "x");
    EXPECT_EQ(listing(fs_, "", -1), (Names{".hidden/inside.txt", "shown/plain.txt"}));
    EXPECT_TRUE(fs_.isHidden(".secret"));
    EXPECT_FALSE(fs_.isHidden("shown/plain.txt"));
}

TEST_F(FolderFileSystem, RenamesRemovesAndMakesFolders)
{
    ASSERT_TRUE(fs_.createDirectories("a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir_.file("a/b/c")));
    ASSERT_TRUE(fs_.saveFile("a/old.txt", "old"));
    ASSERT_TRUE(fs_.saveFile("a/b/new.txt", "new"));
    // The target exists and holds "new". Renaming replaces it, as the "old" read back below shows.
    EXPECT_TRUE(fs_.rename("a/old.txt", "a/b/new.txt"));
    EXPECT_EQ(fs_.loadFile("a/b/new.txt"), "old");
    EXPECT_FALSE(fs_.fileExists("a/old.txt"));
    // The source has already been moved away, so this fails with false and does not throw.
    EXPECT_FALSE(fs_.rename("a/old.txt", "a/other.txt"));
    EXPECT_TRUE(fs_.remove("a/b/new.txt"));
    EXPECT_FALSE(fs_.remove("a/b/new.txt"));
    // remove() takes an empty folder as well as a file. "a/b" is still there afterwards, and
    // opening it as a file gives no handle.
    EXPECT_TRUE(fs_.remove("a/b/c"));
    EXPECT_FALSE(fs_.fopen("a/b", "rb"));
}

TEST_F(FolderFileSystem, CreateDirectoriesPassesErrorsOn)
{
    writeHostFile(dir_.file("file"), "x");
    // A regular file stands where a parent folder is needed. This throws, whereas saveFile()
    // reports a folder it cannot write to by returning false.
    EXPECT_THROW(fs_.createDirectories("file/sub"), Poco::Exception);
}

TEST(FolderFileSystemRoot, AMissingRootReadsNothing)
{
    // A root that does not exist is accepted when mounting; reads come back empty, and saving
    // fails instead of creating the root.
    Krv::PhysicalFileSystem fs("/nonexistent-krv-root/deeper");
    EXPECT_TRUE(listing(fs, "", -1).empty());
    EXPECT_EQ(fs.loadFile("a.txt"), "");
    EXPECT_FALSE(fs.saveFile("a.txt", "x"));
}

class PackedArchive : public testing::Test {
protected:
    // Each call mounts the archive anew, so it starts from the directory that earlier calls left,
    // and the first call creates the file. A failed ASSERT here leaves this helper but not the
    // test that called it.
    void append(const std::string& name, const std::string& data)
    {
        KrvTest::MemoryHandle source(data);
        ASSERT_TRUE(Krv::VirtualFileSystem(path_).copyToFile(source, name));
    }
    KrvTest::TempDir dir_{"krv-packed"};
    std::string path_ = dir_.file("content.krvz");
};

TEST_F(PackedArchive, TheWriterStartsANewArchiveAndALaterEntryWins)
{
    append("presets/a.krvp", "first");
    append("presets/b.krvp", "bee");
    Krv::VirtualFileSystem writer(path_);
    KrvTest::MemoryHandle second("second, longer");
    // The backslash name stands for the same entry as "presets/a.krvp": the new mount below finds
    // the longer text under the name with a slash, and lists it once although it was written
    // twice.
    ASSERT_TRUE(writer.copyToFile(second, "presets\\a.krvp"));
    // The writer's own directory is as it was; a new mount sees the new entry.
    EXPECT_EQ(writer.loadFile("presets/a.krvp"), "first");
    Krv::VirtualFileSystem reader(path_);
    EXPECT_EQ(reader.loadFile("presets/a.krvp"), "second, longer");
    EXPECT_EQ(reader.loadFile("presets/b.krvp"), "bee");
    EXPECT_EQ(listing(reader, "presets", 0), (Names{"a.krvp", "b.krvp"}));
    EXPECT_EQ(readHostFile(path_).substr(0, 4), "!KRV");
}

TEST_F(PackedArchive, AFailedCopyLeavesNoEntry)
{
    append("kept.txt", "kept");
    // The length shows whether a failed copy left bytes behind, which a listing could not reveal
    // if they belonged to no entry.
    const auto sizeBefore = fs::file_size(path_);
    // Claims 5000 bytes, gives 100.
    KrvTest::MemoryHandle shortSource(std::string(100, 's'), 5000);
    EXPECT_FALSE(Krv::VirtualFileSystem(path_).copyToFile(shortSource, "short.txt"));
    EXPECT_EQ(fs::file_size(path_), sizeBefore);
    KrvTest::MemoryHandle source("");
    // An overlong name and an empty one are refused through the return value, and the archive
    // keeps its length.
    EXPECT_FALSE(Krv::VirtualFileSystem(path_).copyToFile(source, std::string(32768, 'n')));
    EXPECT_FALSE(Krv::VirtualFileSystem(path_).copyToFile(source, ""));
    EXPECT_EQ(fs::file_size(path_), sizeBefore);
    Krv::VirtualFileSystem reader(path_);
    EXPECT_EQ(listing(reader, "", -1), Names{"kept.txt"});
}

TEST_F(PackedArchive, TheWriterLeavesFilesThatAreNoArchiveAlone)
{
    // Longer than a header, so the refusal has to come from the content and not from the file
    // being too short.
    writeHostFile(path_, "just some text, no archive at all, longer than a header.....");
    KrvTest::MemoryHandle source("x");
    EXPECT_FALSE(Krv::VirtualFileSystem(path_).copyToFile(source, "x.txt"));
    EXPECT_EQ(readHostFile(path_), "just some text, no archive at all, longer than a header.....");
}

TEST_F(PackedArchive, HandlesStayInsideTheirEntry)
{
    append("before.txt", "BEFORE");
    // Placed between two neighbours with different letters, so a read that crosses either edge
    // brings back part of BEFORE or AFTER instead of digits.
    append("entry.txt", "0123456789");
    append("after.txt", "AFTER");
    Krv::VirtualFileSystem fs(path_);
    auto h = fs.fopen("entry.txt", "rb");
    ASSERT_TRUE(h);
    char buffer[32] = {};
    EXPECT_TRUE(h->seek(0, Krv::FileSystem::SeekEnd));
    EXPECT_EQ(h->tell(), 10);
    EXPECT_TRUE(h->eof());
    EXPECT_EQ(h->read(buffer, 1, 1), 0u);
    h->seek(3, Krv::FileSystem::SeekEnd);   // counts back from the end
    EXPECT_EQ(h->read(buffer, 1, 32), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    // Offsets that lead outside 0 to 10 stop at the nearer edge. From the end, -100 would mean 10
    // + 100 = 110 and so gives 10.
    h->seek(-4, Krv::FileSystem::SeekStart); // below the start clamps to 0
    EXPECT_EQ(h->tell(), 0);
    h->seek(-100, Krv::FileSystem::SeekCurrent);
    EXPECT_EQ(h->tell(), 0);
    EXPECT_EQ(h->read(buffer, 1, 32), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    h->seek(100, Krv::FileSystem::SeekStart);
    EXPECT_EQ(h->tell(), 10);
    h->seek(-100, Krv::FileSystem::SeekEnd);
    EXPECT_EQ(h->tell(), 10);
    EXPECT_FALSE(fs.fopen("entry.txt", "wb"));
    // Asking for folders succeeds in a packed archive, while opening for writing, removing and
    // renaming are refused.
    EXPECT_TRUE(fs.createDirectories("any/folder"));
    EXPECT_FALSE(fs.remove("entry.txt"));
    EXPECT_FALSE(fs.rename("entry.txt", "other.txt"));
}

TEST(ZipFileSystem, FolderEntriesAreNoFilesAndSeeksAreClamped)
{
    KrvTest::TempDir dir("krv-zip");
    const std::string path = dir.file("pack.zip");
    // The archive holds folder entries of its own, one of them with no file inside. They must not
    // turn up as files in a listing, in fileExists() or in fopen().
    makeZip(path, {{"presets/a.krvp", "abcdef"}, {"presets/sub/b.krvp", "b"}}, {"presets/", "presets/sub/", "empty/"});
    Krv::ZipFileSystem zip(path);
    EXPECT_EQ(listing(zip, "", -1), (Names{"presets/a.krvp", "presets/sub/b.krvp"}));
    EXPECT_EQ(listing(zip, "presets", 0), Names{"a.krvp"});
    EXPECT_FALSE(zip.fileExists("empty/"));
    EXPECT_FALSE(zip.fopen("presets/", "rb"));

    auto h = zip.fopen("presets/a.krvp", "rb");
    ASSERT_TRUE(h);
    // The position moves to the end although the result is false, where a packed archive's handle
    // returns true for the same call. Use tell(), not the result, to learn where a zip handle
    // stands.
    EXPECT_FALSE(h->seek(0, Krv::FileSystem::SeekEnd));
    EXPECT_EQ(h->tell(), 6);
    EXPECT_TRUE(h->eof());
    EXPECT_FALSE(h->seek(-1, Krv::FileSystem::SeekStart));
    EXPECT_EQ(h->tell(), 0);
    EXPECT_TRUE(h->seek(2, Krv::FileSystem::SeekEnd));
    char buffer[8] = {};
    // The seek went to 6 - 2 = 4, which leaves two bytes. Items of two bytes are counted, so one
    // comes back of the four asked for.
    EXPECT_EQ(h->read(buffer, 2, 4), 1u);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(h->write("x", 1, 1), 0u);
}

TEST(ZipFileSystem, AMissingFileGivesAnEmptyFileSystem)
{
    // A zip that is not there mounts as empty without an exception, unlike one that exists and
    // cannot be parsed.
    Krv::ZipFileSystem zip("/nonexistent-krv/pack.zip");
    EXPECT_TRUE(listing(zip, "", -1).empty());
    EXPECT_FALSE(zip.fopen("a", "rb"));
}

} // namespace
