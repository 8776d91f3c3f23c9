// Damaged and truncated packed archives: they open, never read outside the file, and serve the
// entries that are intact (run under AddressSanitizer in CI).
#include "FsTestSupport.h"
#include "support/TempDir.h"

#include "sampler/fs/VirtualFileSystem.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Builds archive bytes by hand, so that any field can be wrong.
class ArchiveBytes {
public:
    // Writes 48 bytes: the four-byte magic and 44 zeros. Like the other builders it returns the
    // object itself, so an archive is written as one chain in file order.
    ArchiveBytes& header()
    {
        bytes_ += "!KRV";
        bytes_ += std::string(44, '\0');
        return *this;
    }
    ArchiveBytes& raw(const std::string& data)
    {
        bytes_ += data;
        return *this;
    }
    // Writes the lowest byte first whatever the host's byte order: 0x31415926 goes out as 26 59 41
    // 31.
    ArchiveBytes& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes_ += static_cast<char>(v >> (8 * i));
        return *this;
    }
    ArchiveBytes& u16(uint16_t v)
    {
        bytes_ += static_cast<char>(v);
        bytes_ += static_cast<char>(v >> 8);
        return *this;
    }
    // One entry; nameLength and dataSize default to the true ones.
    ArchiveBytes& entry(const std::string& name, const std::string& data, int nameLength = -2,
                        int64_t dataSize = -2, uint32_t id = 7)
    {
        // An entry starts with three words, the third being the first XORed with a constant; for
        // the default id 7 it is 0x31415921. This relation is the entry mark, which lets a reader
        // find an entry after bytes that belong to none. An entry takes 19 bytes plus its name and
        // data, so "a.txt" with "alpha" takes 29.
        u32(id).u32(0).u32(id ^ 0x31415926u);
        // The default is -2 rather than -1 so that a test can ask for -1, which is stored as
        // 0xFFFF.
        u16(static_cast<uint16_t>(nameLength == -2 ? static_cast<int>(name.size()) : nameLength));
        // The zero byte after the name is not counted in the name length, so a reader has to step
        // over it separately.
        raw(name).raw(std::string(1, '\0'));
        // The parameter has 64 bits so that 0x80000000 can be passed as it is; -5 is stored as
        // 0xFFFFFFFB. Only the size field lies, the data that follows is written in full.
        u32(static_cast<uint32_t>(dataSize == -2 ? static_cast<int64_t>(data.size()) : dataSize));
        return raw(data);
    }
    // Drops bytes from the end. The count must not exceed what has been written, since the
    // unsigned difference would wrap to a huge size.
    ArchiveBytes& cut(std::size_t count)
    {
        bytes_.resize(bytes_.size() - count);
        return *this;
    }
    // The reference points into the builder, which in the tables is a temporary that dies with its
    // expression. The rows copy it into a std::string at once; do not keep it as a reference.
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The name becomes part of the test's name, so it must be unique and made of letters and digits
// only. In the expected map the order is by name, which the listing is compared against.
struct DamageCase {
    const char* name;
    std::string bytes;
    std::map<std::string, std::string> expected; // every entry served, with its bytes
};

// Two kinds of outcome. Data cut short, or with a size beyond the file's end, is served as far as
// it goes: cutting 4 of 10 bytes leaves "012345". A head that cannot be trusted (name length 0 or
// 0xFFFF, negative size, name past the end) ends the reading, so an intact "c.txt" behind it is
// not served either, while the entries before it stay.
std::vector<DamageCase> damageCases()
{
    // The length is given explicitly, and no three words in these bytes form an entry mark. The
    // rows use it once before an entry and twice in a row between two.
    const std::string garbage12("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
    // The cut of 4 + 4 + 1 + 3 removes the data "beta", its size, the zero byte and three bytes of
    // the name, so the file ends within "b.txt". An entry whose name is refused is merely skipped:
    // the ones after "../evil.txt" are still served, and "ok\win.txt" appears with a slash. The
    // name holding a zero byte needs its length of 8 spelled out, or the string would end at
    // "nul".
    return {
        {"OnlyAHeader", ArchiveBytes().header().bytes(), {}},
        {"ShorterThanAHeader", ArchiveBytes().raw("!KRV").bytes(), {}},
        {"EmptyFile", "", {}},
        {"WrongMagic", ArchiveBytes().raw("KRV!" + std::string(44, '\0')).entry("a", "A").bytes(), {}},
        {"GarbageBeforeAnEntry",
         ArchiveBytes().header().raw(garbage12).entry("a.txt", "alpha").raw(garbage12).raw(garbage12)
             .entry("b.txt", "beta").bytes(),
         {{"a.txt", "alpha"}, {"b.txt", "beta"}}},
        {"DuplicateNameLaterWins",
         ArchiveBytes().header().entry("x.txt", "old").entry("y.txt", "why").entry("x.txt", "newer").bytes(),
         {{"x.txt", "newer"}, {"y.txt", "why"}}},
        {"LastEntryCutOff", ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "0123456789").cut(4).bytes(),
         {{"a.txt", "alpha"}, {"b.txt", "012345"}}},
        {"LastEntryHugeSize", ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "0123", -2, 0x7fffffff).bytes(),
         {{"a.txt", "alpha"}, {"b.txt", "0123"}}},
        {"NameLengthZero", ArchiveBytes().header().entry("a.txt", "alpha").entry("", "zero", 0).entry("c.txt", "C").bytes(),
         {{"a.txt", "alpha"}}},
        {"NameLengthMinusOne",
         ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "beta", -1).entry("c.txt", "C").bytes(),
         {{"a.txt", "alpha"}}},
        {"NegativeDataSize",
         ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "beta", -2, -5).entry("c.txt", "C").bytes(),
         {{"a.txt", "alpha"}}},
        {"DataSizeAbove2To31",
         ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "beta", -2, 0x80000000LL).bytes(),
         {{"a.txt", "alpha"}}},
        {"NameRunsPastTheEnd", ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "", 3000).bytes(),
         {{"a.txt", "alpha"}}},
        {"EntryHeadCutOff", ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "beta").cut(4 + 4 + 1 + 3).bytes(),
         {{"a.txt", "alpha"}}},
        {"EntryMarkCutOff", ArchiveBytes().header().entry("a.txt", "alpha").u32(9).u32(0).bytes(), {{"a.txt", "alpha"}}},
        {"NamesThatWouldLeaveTheRoot",
         ArchiveBytes().header().entry("../evil.txt", "E").entry("/abs.txt", "A").entry("C:\\drive.txt", "D")
             .entry(std::string("nul\0.txt", 8), "N").entry("ok\\win.txt", "W").entry("fine.txt", "F").bytes(),
         {{"fine.txt", "F"}, {"ok/win.txt", "W"}}},
    };
}

class DamagedArchive : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchive, OpensAndServesTheIntactEntries)
{
    KrvTest::TempDir dir("krv-damage");
    const std::string path = dir.file("damaged.krvz");
    KrvTest::writeHostFile(path, GetParam().bytes);

    Krv::VirtualFileSystem fs(path);
    std::vector<std::string> expectedNames;
    for (const auto& [name, data] : GetParam().expected)
        expectedNames.push_back(name);
    // The listing from the root reaches into folders too, as "ok/win.txt" shows, and has to match
    // exactly, so an entry served beyond the expected ones fails as well.
    EXPECT_EQ(KrvTest::listing(fs, "", -1), expectedNames);
    for (const auto& [name, data] : GetParam().expected) {
        EXPECT_EQ(fs.loadFile(name), data) << name;
        auto handle = fs.fopen(name, "rb");
        // Fatal on failure, because the handle is dereferenced below.
        ASSERT_TRUE(handle);
        // Reads never pass the entry or the file, however large the buffer.
        std::string buffer(4096, '\0');
        handle->seek(0, Krv::FileSystem::SeekStart);
        // With an element size of 1 the count returned is in bytes, and a short read gives the
        // entry's length, not the 4096 asked for.
        EXPECT_EQ(handle->read(buffer.data(), 1, buffer.size()), data.size()) << name;
        // A second read starts at the entry's end and must return 0 instead of running on into the
        // next entry.
        EXPECT_EQ(handle->read(buffer.data(), 1, buffer.size()), 0u) << name;
    }
    // Checked for every archive: the climbing name is refused, and its entry has not been filed
    // under the shortened name either.
    EXPECT_FALSE(fs.fopen("../evil.txt", "rb"));
    EXPECT_FALSE(fs.fileExists("evil.txt"));
}

INSTANTIATE_TEST_SUITE_P(PackedArchive, DamagedArchive, testing::ValuesIn(damageCases()),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// What of the archive cannot be read is kept as its damage, in words for the user naming the entry
// cut short or the last one read whole; a stretch without an entry mark between entries is not
// damage.
TEST(DamagedArchiveFile, TellsWhatKeptItFromBeingReadWhole)
{
    const std::string garbage12("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
    // This archive is 92 bytes long: 48 for the header, 19 fixed bytes, 23 for the name and 2 for
    // the data. Its first 64 bytes therefore end two letters into the name, before any entry was
    // read whole, so the message has no entry to name.
    const std::string described = ArchiveBytes().header().entry("contentDescription.json", "{}").bytes();
    const struct {
        const char* name;
        std::string bytes;
        // An empty text means no damage. In the row cut by 34 bytes, the entry c.txt accounts for
        // 19 + 5 + 1 = 25 of them, and the other 9 come off b.txt, leaving 1 of its 10.
        const char* damage;
    } rows[] = {
        {"intact", ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "beta").bytes(), ""},
        {"only a header", ArchiveBytes().header().bytes(), ""},
        {"garbage between entries",
         ArchiveBytes().header().raw(garbage12).entry("a.txt", "alpha").raw(garbage12).entry("b.txt", "b").bytes(),
         ""},
        {"empty file", "", "it is shorter than an archive's header"},
        {"wrong magic",
         ArchiveBytes().raw("KRV!" + std::string(44, '\0')).entry("a", "A").bytes(),
         "it is not a content archive"},
        {"cut to 64 bytes", described.substr(0, 64), "its entries cannot be read (the file ends inside one's head)"},
        {"last entry cut off",
         ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "0123456789").cut(4).bytes(),
         "its entry b.txt cannot be read whole (the file ends after 6 of its 10 bytes)"},
        {"cut in the middle of an entry",
         ArchiveBytes()
             .header()
             .entry("a.txt", "alpha")
             .entry("b.txt", "0123456789")
             .entry("c.txt", "C")
             .cut(34)
             .bytes(),
         "its entry b.txt cannot be read whole (the file ends after 1 of its 10 bytes)"},
        {"entry head cut off",
         ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "beta").cut(12).bytes(),
         "the entries after a.txt cannot be read (the file ends inside one's head)"},
        {"header and a few bytes",
         ArchiveBytes().header().raw("\x07\x00\x00").bytes(),
         "its entries cannot be read (the file ends inside one's head)"},
        {"name length zero",
         ArchiveBytes().header().entry("a.txt", "alpha").entry("", "zero", 0).bytes(),
         "the entries after a.txt cannot be read (one has no name)"},
        {"negative data size",
         ArchiveBytes().header().entry("a.txt", "alpha").entry("b.txt", "beta", -2, -5).bytes(),
         "the entries after a.txt cannot be read (one has a negative size)"},
    };
    KrvTest::TempDir dir("krv-damage");
    for (const auto& r : rows) {
        // Each row overwrites the same file; the file system object below lives only for its
        // statement, so the archive is no longer in use when the next row is written.
        const std::string path = dir.file("archive.krvz");
        KrvTest::writeHostFile(path, r.bytes);
        EXPECT_EQ(Krv::VirtualFileSystem(path).damage(), r.damage) << r.name;
    }
    // Nothing was written under this name: a failed open is reported through damage() like the
    // rest.
    EXPECT_EQ(Krv::VirtualFileSystem(dir.file("missing.krvz")).damage(), "it cannot be opened");
}

TEST(DamagedArchiveFile, AMissingArchiveIsEmpty)
{
    // Constructing it on a path that does not exist must not throw; the result behaves like an
    // archive with no entries.
    Krv::VirtualFileSystem fs("/nonexistent-krv/content.krvz");
    EXPECT_TRUE(KrvTest::listing(fs, "", -1).empty());
    EXPECT_FALSE(fs.fopen("a.txt", "rb"));
}

} // namespace
