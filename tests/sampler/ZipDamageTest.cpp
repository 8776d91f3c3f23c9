// Damaged entries of a zip file system: a flipped byte in a deflated entry or a wrong CRC is
// raised out of fopen, never served short or with wrong bytes; the intact entries of the same
// archive still read; a content package whose description entry is damaged is not mounted.
#include "FsTestSupport.h"
#include "ZipTestSupport.h"
#include "support/MessageCapture.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/ZipFileSystem.h"

#include <Poco/Zip/ZipException.h>

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// Some hundred kilobytes that deflate with real back references (not a single run).
std::string bigText(int seed)
{
    std::string text;
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
    while (text.size() < 300000) {
        state = state * 1664525u + 1013904223u;
        text += "line " + std::to_string(state % 5000) + " of the sample list, value " +
                std::to_string((state >> 8) % 97) + "\n";
    }
    return text;
}

class ZipDamage : public ::testing::Test {
protected:
    void SetUp() override
    {
        zip_ = KrvTest::zipBytes({{"intact.txt", intact_},
                                  {"presets/Flipped.krvp", flipped_},
                                  {"presets/WrongCrc.krvp", wrongCrc_},
                                  {"presets/Small.krvp", "{}"}});
        const KrvTest::ZipEntryPlace place = KrvTest::zipEntryPlace(zip_, "presets/Flipped.krvp");
        ASSERT_GT(place.compressed, 1000u);
        zip_[place.data + place.compressed / 2] = static_cast<char>(zip_[place.data + place.compressed / 2] ^ 0x10);
        KrvTest::breakZipCrc(zip_, "presets/WrongCrc.krvp");
        KrvTest::writeHostFile(dir_.file("damaged.zip"), zip_);
    }

    KrvTest::TempDir dir_{"krv-zip-damage"};
    const std::string intact_ = bigText(1);
    const std::string flipped_ = bigText(2);
    const std::string wrongCrc_ = bigText(3);
    std::string zip_;
};

TEST_F(ZipDamage, DamagedEntriesRaiseAndAreNoLongerListedWhileIntactOnesRead)
{
    Krv::ZipFileSystem fs(dir_.file("damaged.zip"));
    EXPECT_EQ(KrvTest::listing(fs, "presets", -1), (Names{"Flipped.krvp", "Small.krvp", "WrongCrc.krvp"}));

    for (const char* name : {"presets/Flipped.krvp", "presets/WrongCrc.krvp"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(fs.fopen(name, "rb"), Poco::Zip::ZipException);
        // Found damaged: from now on it is not there at all, neither listed nor served.
        EXPECT_FALSE(fs.fileExists(name));
        EXPECT_EQ(fs.fopen(name, "rb"), nullptr);
        EXPECT_EQ(fs.loadFile(name), "");
    }
    EXPECT_EQ(KrvTest::listing(fs, "presets", -1), Names{"Small.krvp"});

    // The intact entries, before and after the damaged ones, are served whole.
    EXPECT_EQ(fs.loadFile("intact.txt"), intact_);
    EXPECT_EQ(fs.loadFile("presets/Small.krvp"), "{}");

    // loadFile on a fresh file system answers for a damaged entry as for a missing one;
    // readFile passes the zip library's exception on.
    Krv::ZipFileSystem fresh(dir_.file("damaged.zip"));
    EXPECT_EQ(fresh.loadFile("presets/WrongCrc.krvp"), "");
    EXPECT_THROW(Krv::ZipFileSystem(dir_.file("damaged.zip")).readFile("presets/Flipped.krvp"), Poco::Exception);
    EXPECT_EQ(fresh.readFile("intact.txt"), intact_);
}

TEST_F(ZipDamage, APackageWithADamagedDescriptionIsNotMountedAndSaysWhyOnce)
{
    std::string zip = KrvTest::zipBytes({{"contentDescription.json", R"({"name": "Broken", "vstid": "Plk2"})"},
                                         {"presets/One.krvp", "{}"}});
    KrvTest::breakZipCrc(zip, "contentDescription.json");
    KrvTest::writeHostFile(dir_.file("Expansion.zip"), zip);
    // A description beside the package must not stand in for the damaged one.
    KrvTest::writeHostFile(dir_.file("contentDescription.json"), R"({"name": "Beside", "vstid": "Plk2"})");

    KrvTest::MessageCapture messages;
    {
        Krv::KrvExpansion content(nullptr, dir_.file("Expansion.zip"));
        EXPECT_TRUE(content.isDamaged());
        EXPECT_EQ(content.getFileSystem(), nullptr);
        EXPECT_TRUE(content.getPresets().empty());
        EXPECT_EQ(content.getName(), "");
        EXPECT_EQ(content.getVstId(), "");
        content.scanContent();
        EXPECT_EQ(content.getFileSystem(), nullptr);
        EXPECT_TRUE(content.getPresets().empty());
    }
    const auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("Expansion.zip"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("contentDescription.json"), std::string::npos) << shown[0].text;

    // The same package with only a damaged preset still mounts, with its description.
    std::string other = KrvTest::zipBytes({{"contentDescription.json", R"({"name": "Fine", "vstid": "Plk2"})"},
                                           {"presets/One.krvp", "{}"},
                                           {"presets/Two.krvp", "{\"x\": 1}"}});
    KrvTest::breakZipCrc(other, "presets/Two.krvp");
    KrvTest::writeHostFile(dir_.file("Other.zip"), other);
    Krv::KrvExpansion fine(nullptr, dir_.file("Other.zip"));
    EXPECT_FALSE(fine.isDamaged());
    ASSERT_NE(fine.getFileSystem(), nullptr);
    EXPECT_EQ(fine.getName(), "Fine");
    EXPECT_EQ(fine.getFileSystem()->loadFile("presets/Two.krvp"), "");
    EXPECT_EQ(fine.getFileSystem()->loadFile("presets/One.krvp"), "{}");
}

} // namespace

namespace {

// A zip64 directory record that states an impossible size: the zip library tries to allocate it.
// The file system raises the zip library's exception instead of std::bad_alloc, so callers that
// treat unreadable archives as such (the content scan) keep working.
TEST(ZipDamageRecord, AnImpossibleRecordSizeIsAnUnreadableArchive)
{
#if KRV_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer stops at the allocation itself";
#else
    KrvTest::TempDir dir("krv-zip-damage");
    std::string bytes = "PK\x06\x06";
    bytes += std::string(8, '\x06');
    bytes += std::string(200, '\x06');
    KrvTest::writeHostFile(dir.file("record.zip"), bytes);
    EXPECT_THROW(Krv::ZipFileSystem fs(dir.file("record.zip")), Poco::Exception);
    Krv::KrvExpansion content(nullptr, dir.file("record.zip"));
    EXPECT_EQ(content.getFileSystem(), nullptr);
#endif
}

} // namespace
