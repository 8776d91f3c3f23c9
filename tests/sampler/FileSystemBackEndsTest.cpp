// The same content tree mounted as a folder, a packed archive made by krvzpack and a zip made
// with POCO: every back end must list, read and refuse alike.
#include "FsTestSupport.h"
#include "support/TempDir.h"

#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"
#include "sampler/fs/ZipFileSystem.h"

#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using KrvTest::listing;
using Names = std::vector<std::string>;

// Runs the same test bodies against three implementations of Krv::FileSystem, picked by this enum
// as the test parameter. For every test, SetUp builds a fresh temporary tree, mounts the chosen
// back end and leaves it in fs_, through which the bodies work. Expected contents come from the
// fixture folder on the host, so a back end is compared with the disk and not with itself. Where
// behaviour may differ, on writing, the bodies branch on the parameter; archive_ is empty for
// Folder, which tells the tests whether there is an archive to compare.
enum class BackEnd { Folder, Packed, Zip };

// googletest appends the result to the test name, as in BackEnds.EveryFileReadsByteForByte/Zip, so
// names must be unique and made of letters, digits or underscores. A new enumerator needs its own
// case here.
std::string backEndName(const testing::TestParamInfo<BackEnd>& info)
{
    switch (info.param) {
    case BackEnd::Folder: return "Folder";
    case BackEnd::Packed: return "Packed";
    case BackEnd::Zip: return "Zip";
    }
    return "?";
}

// The trailing slash makes Poco::Path treat the name as a folder, and the last argument of
// addRecursive leaves that folder's own name out, so entries start at "presets/..." and not at the
// fixture's name.
void zipFolder(const std::string& folder, const std::string& zipPath)
{
    std::ofstream out(zipPath, std::ios::binary);
    // True says the output can seek, which lets POCO go back and complete an entry's header after
    // writing its data. The stream is declared first and so outlives the compressor.
    Poco::Zip::Compress compress(out, true);
    // Adds folder entries as well: the zip back end must not list them.
    compress.addRecursive(Poco::Path(folder + "/"), Poco::Zip::ZipCommon::CM_DEFLATE,
                          Poco::Zip::ZipCommon::CL_MAXIMUM, true);
    // Writes the central directory that readers use to find entries; the stream is then flushed to
    // disk as it goes out of scope, before SetUp opens the zip.
    compress.close();
}

class BackEnds : public testing::TestWithParam<BackEnd> {
protected:
    void SetUp() override
    {
        // The root sits inside the temp folder, beside a file that no path may reach.
        secret_ = dir_.file("secret.txt");
        KrvTest::writeHostFile(secret_, "must stay out of reach");
        root_ = dir_.file("root");
        // The recursive copy gives the Folder run a tree of its own to write in. Archive runs get
        // it too, so host checks on root/readme.txt hold for all three.
        fs::copy(KRV_FIXTURE_FOLDER, root_, fs::copy_options::recursive);
        switch (GetParam()) {
        case BackEnd::Folder:
            fs_ = std::make_unique<Krv::PhysicalFileSystem>(root_);
            break;
        case BackEnd::Packed:
            // A copy, so that no test can touch the build's fixture.
            archive_ = dir_.file("content.krvz");
            fs::copy_file(KRV_FIXTURE_KRVZ, archive_);
            fs_ = std::make_unique<Krv::VirtualFileSystem>(archive_);
            break;
        case BackEnd::Zip:
            archive_ = dir_.file("content.zip");
            zipFolder(KRV_FIXTURE_FOLDER, archive_);
            fs_ = std::make_unique<Krv::ZipFileSystem>(archive_);
            break;
        }
        // Taken after mounting, as the reference for the later check that refused writes left the
        // archive as it was.
        if (!archive_.empty())
            archiveBytes_ = KrvTest::readHostFile(archive_);
    }

    KrvTest::TempDir dir_{"krv-backends"};
    std::string secret_;
    std::string root_;
    std::string archive_;
    std::string archiveBytes_;
    // Declared last, hence destroyed first: the file system goes before the temporary folder it
    // was opened on.
    std::unique_ptr<Krv::FileSystem> fs_;
};

struct ListingCase {
    std::string prefix;
    // Folder levels to descend below the prefix: 0 keeps to files directly in it, -1 is unlimited.
    // From the root, depth 1 gives multisamples/Clav.krvm but not multisamples/old/Legacy.krvm.
    int depth;
    Names expected;
};

TEST_P(BackEnds, ListingsAreRelativeFilesOnlyInByteOrder)
{
    // Byte order puts capitals before small letters, so Shout.KRVM precedes old/, and '/' before
    // '2', so samples/ precedes samples2/.
    const Names everything = {
        "contentDescription.json", "multisamples/Clav.krvm", "multisamples/Clav.krvm.bak",
        "multisamples/Shout.KRVM", "multisamples/old/Legacy.krvm", "presets/Bank A/Funky.krvp",
        "presets/Bright.krvp", "presets/Soft.krvp", "readme.txt", "samples/piano/a.krvs",
        "samples/piano/a.raw", "samples2/other.krvs"};
    const std::vector<ListingCase> cases = {
        {"", -1, everything},
        {"", 0, {"contentDescription.json", "readme.txt"}},
        {"", 1, {"contentDescription.json", "multisamples/Clav.krvm", "multisamples/Clav.krvm.bak",
                 "multisamples/Shout.KRVM", "presets/Bright.krvp", "presets/Soft.krvp", "readme.txt",
                 "samples2/other.krvs"}},
        {"multisamples", 0, {"Clav.krvm", "Clav.krvm.bak", "Shout.KRVM"}},
        {"presets", -1, {"Bank A/Funky.krvp", "Bright.krvp", "Soft.krvp"}},
        {"presets/", -1, {"Bank A/Funky.krvp", "Bright.krvp", "Soft.krvp"}},
        {"presets", 0, {"Bright.krvp", "Soft.krvp"}},
        {"presets/Bank A", 0, {"Funky.krvp"}},
        {"presets\\Bank A", 0, {"Funky.krvp"}},
        // The prefix is matched as a whole folder: samples2 is not inside samples.
        {"samples", -1, {"piano/a.krvs", "piano/a.raw"}},
        {"samples", 0, {}},
        {"sam", -1, {}},
        {"missing", -1, {}},
        // A file is no folder.
        {"readme.txt", -1, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listing(*fs_, c.prefix, c.depth), c.expected) << "prefix '" << c.prefix << "' depth " << c.depth;
}

TEST_P(BackEnds, EveryFileReadsByteForByte)
{
    const Names names = listing(*fs_, "", -1);
    // Without this count an empty or short listing would let the loop below pass while checking
    // little or nothing.
    ASSERT_EQ(names.size(), 12u);
    for (const auto& name : names) {
        const std::string expected = KrvTest::readHostFile(std::string(KRV_FIXTURE_FOLDER) + "/" + name);
        // A failed loadFile also returns "", so an empty fixture file could not tell success from
        // failure.
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(fs_->loadFile(name), expected) << name;
        EXPECT_EQ(fs_->load(name), expected) << name;
        EXPECT_TRUE(fs_->fileExists(name)) << name;
    }
    // Backslashes separate folder levels too, and doubled separators do no harm.
    EXPECT_EQ(fs_->loadFile("presets\\Bank A\\Funky.krvp"), fs_->loadFile("presets/Bank A/Funky.krvp"));
    EXPECT_EQ(fs_->loadFileIn("presets/", "Soft.krvp"), fs_->loadFile("presets/Soft.krvp"));
}

TEST_P(BackEnds, HandlesReadInItemsAndStopAtTheEnd)
{
    auto handle = fs_->fopen("samples/piano/a.raw", "rb");
    ASSERT_TRUE(handle);
    handle->seek(0, Krv::FileSystem::SeekEnd);
    // The file is 1286 bytes long; the seek to 1280 below therefore leaves 6.
    EXPECT_EQ(handle->tell(), 256 * 5 + 6);
    handle->seek(1280, Krv::FileSystem::SeekStart);
    char items[8] = {};
    // 6 bytes left: one whole item of 4 bytes.
    EXPECT_EQ(handle->read(items, 4, 2), 1u);
    // The explicit length keeps the leading zero bytes, at which a plain literal would end.
    EXPECT_EQ(std::string(items, 4), std::string("\0\0ta", 4));
    handle->seek(0, Krv::FileSystem::SeekStart);
    EXPECT_EQ(handle->tell(), 0);
    EXPECT_EQ(handle->read(items, 1, 3), 3u);
    EXPECT_EQ(items[2], 2);
    handle->seek(10, Krv::FileSystem::SeekCurrent);
    // Three bytes read from the start, then 10 skipped: 3 + 10 = 13.
    EXPECT_EQ(handle->tell(), 13);
}

TEST_P(BackEnds, OnlyFilesThatExistExist)
{
    for (const std::string path : {"presets", "presets/", "samples/piano", "missing.krvp", "presets/None.krvp", ""}) {
        EXPECT_FALSE(fs_->fileExists(path)) << path;
        EXPECT_FALSE(fs_->fopen(path, "rb")) << path;
        // An empty string alone could also mean an empty file, hence the checks of fileExists and
        // fopen beside it.
        EXPECT_EQ(fs_->loadFile(path), "") << path;
    }
}

TEST_P(BackEnds, PathsLeavingTheRootAreRefusedForReadingAndWriting)
{
    const std::string relativeSecret = "../secret.txt";
    // "../root/readme.txt" ends at a real file inside the root, yet is refused for leaving it on
    // the way. The explicit lengths 28 and 11 keep the embedded zero byte; cut there, both names
    // would read as the existing readme.txt.
    const Names refused = {
        relativeSecret,
        "presets/../../secret.txt",
        "..\\secret.txt",
        "presets\\..\\..\\secret.txt",
        "..",
        "../root/readme.txt",
        secret_,                             // absolute
        "\\" + secret_.substr(1),            // absolute with a backslash
        "C:/secret.txt",
        "c:\\secret.txt",
        std::string("readme.txt\0/../../secret.txt", 28),
        std::string("readme.txt\0", 11),
    };
    KrvTest::MemoryHandle source("payload");
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(fs_->fopen(path, "rb"));
        EXPECT_FALSE(fs_->fileExists(path));
        EXPECT_EQ(fs_->loadFile(path), "");
        EXPECT_EQ(fs_->load(path), "");
        EXPECT_TRUE(listing(*fs_, path, -1).empty());
        EXPECT_FALSE(fs_->isHidden(path));

        EXPECT_FALSE(fs_->fopen(path, "wb"));
        EXPECT_FALSE(fs_->saveFile(path, "overwritten"));
        EXPECT_FALSE(fs_->copyToFile(source, path));
        // For ".." this asks for "../sub", which would appear beside the root; the check on "sub"
        // after the loop looks there.
        EXPECT_FALSE(fs_->createDirectories(path + "/sub"));
        EXPECT_FALSE(fs_->remove(path));
        // Source and target are tested apart: here only the target is bad, so readme.txt must
        // still be in place afterwards.
        EXPECT_FALSE(fs_->rename("readme.txt", path));
        EXPECT_FALSE(fs_->rename(path, "stolen.txt"));
    }
    // Return values alone don't prove that nothing happened, so the host's files are inspected
    // directly.
    EXPECT_EQ(KrvTest::readHostFile(secret_), "must stay out of reach");
    EXPECT_FALSE(fs::exists(dir_.file("sub")));
    EXPECT_FALSE(fs::exists(dir_.file("root/stolen.txt")));
    EXPECT_TRUE(fs::exists(dir_.file("root/readme.txt")));
    EXPECT_FALSE(fs_->fileExists("stolen.txt"));
    if (!archive_.empty()) {
        EXPECT_EQ(KrvTest::readHostFile(archive_), archiveBytes_);
    }
}

TEST_P(BackEnds, WritesReportWhetherTheyWrote)
{
    KrvTest::MemoryHandle source("payload");
    const bool writable = GetParam() == BackEnd::Folder;
    EXPECT_EQ(fs_->saveFile("new.txt", "text"), writable);
    // Saving zero bytes still counts as success: the result reports whether the file was written,
    // not how much.
    EXPECT_EQ(fs_->saveFile("empty.txt", ""), writable);
    // "r+" opens an existing file for update, so an archive must give null although readme.txt can
    // be read from it.
    EXPECT_EQ(fs_->fopen("readme.txt", "r+") != nullptr, writable);
    if (GetParam() != BackEnd::Packed) {
        EXPECT_EQ(fs_->copyToFile(source, "copy.txt"), writable);
    }
    EXPECT_EQ(fs_->fileExists("new.txt"), writable);
}

// A new back end runs only once listed here, and needs a case in SetUp as well, or fs_ stays null.
INSTANTIATE_TEST_SUITE_P(FileSystem, BackEnds, testing::Values(BackEnd::Folder, BackEnd::Packed, BackEnd::Zip),
                         backEndName);

} // namespace
