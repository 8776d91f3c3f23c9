// UI assets: zip and folder assets merged once per sheet behind every other layer, their images
// resolved beside their style files, and zip entries that would escape skipped.
#include "StyleTestSupport.h"

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <sstream>

using namespace Sunfold;

namespace {

class StyleAssetsTest : public KrvTest::StyleTest {
protected:
    std::string assets() const { return dataFolder() + "/UiAssets/"; }

    // A zip file made with the zip library, one entry per (name, bytes). The library refuses to
    // write a name with "..", so an entry named "aa/evil" is renamed "../evil" in the bytes (the
    // same length; the checksums cover the contents only).
    void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ostringstream out;
        {
            Poco::Zip::Compress zip(out, true);
            for (const auto& [name, bytes] : entries) {
                std::istringstream in(bytes);
                zip.addFile(in, Poco::DateTime(), Poco::Path(name, Poco::Path::PATH_UNIX));
            }
            zip.close();
        }
        std::string bytes = out.str();
        for (std::size_t at = bytes.find("aa/evil"); at != std::string::npos; at = bytes.find("aa/evil", at))
            bytes.replace(at, 2, "..");
        KrvTest::writeText(path, bytes);
    }
};

TEST_F(StyleAssetsTest, ZipAssetMergesOnceWithItsImagesInTheUnpackedFolder)
{
    makeZip(assets() + "pack.zip", {{"look.properties", "Z.backgroundBitmap = img/a.png\nZ.k = zip\n"},
                                    {"img/a.png", KrvTest::pngBytes(6, 2)},
                                    {"aa/evil", "escaped"}});
    skinFile("skin.properties", "Z.k = skin\n");
    const std::size_t before = sheet().layerCount();
    sheet().loadAsset("pack");
    EXPECT_EQ(sheet().layerCount(), before + 1);
    sheet().loadAsset("pack");
    EXPECT_EQ(sheet().layerCount(), before + 1);

    EXPECT_EQ(sheet().getString("Z", "k", ""), "skin"); // the skin overrides its assets
    const std::string image = sheet().getString("Z", "backgroundBitmap", "");
    EXPECT_EQ(image.rfind("/img/a.png"), image.size() - 10);
    EXPECT_EQ(image.find(dataFolder()), std::string::npos); // inside the unpacked folder
    VSTGUI::CBitmap* bitmap = sheet().getBitmap("Z", "backgroundBitmap", nullptr);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->getWidth(), 6);

    // "../evil" was not written beside the unpacked folder.
    const std::string unpacked = image.substr(0, image.size() - 10);
    const std::string parent = std::filesystem::path(unpacked).parent_path().string();
    EXPECT_FALSE(std::filesystem::exists(parent + "/evil"));
    EXPECT_FALSE(std::filesystem::exists(unpacked + "/evil"));
}

TEST_F(StyleAssetsTest, FolderAssetMergesItsTopLevelStyleFiles)
{
    KrvTest::writeText(assets() + "dir/b.properties", "F.k = b\nF.bitmap = img/f.png\n");
    KrvTest::writeText(assets() + "dir/a.properties", "F.k = a\n");
    KrvTest::writeText(assets() + "dir/sub/c.properties", "F.sub = c\n");
    KrvTest::writePng(assets() + "dir/img/f.png", 3, 5);
    sheet().loadAsset("dir");
    EXPECT_EQ(sheet().getString("F", "k", ""), "a"); // byte order of names
    EXPECT_EQ(sheet().getString("F", "sub", "none"), "none");
    VSTGUI::CBitmap* bitmap = sheet().getBitmap("F", "bitmap", nullptr);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->getHeight(), 5);
}

TEST_F(StyleAssetsTest, SingleFileAssetResolvesImagesBesideIt)
{
    KrvTest::writeText(assets() + "one.properties", "O.bitmap = o.png\n");
    KrvTest::writePng(assets() + "o.png", 2, 2);
    sheet().loadAsset("one.properties");
    EXPECT_EQ(sheet().getString("O", "bitmap", ""), assets() + "o.png");
    EXPECT_NE(sheet().getBitmap("O", "bitmap", nullptr), nullptr);
}

TEST_F(StyleAssetsTest, MissingAssetIsLookedUpAgain)
{
    sheet().loadAsset("late");
    EXPECT_EQ(sheet().getString("L", "k", ""), "");
    KrvTest::writeText(assets() + "late/l.properties", "L.k = here\n");
    sheet().loadAsset("late");
    EXPECT_EQ(sheet().getString("L", "k", ""), "here");
}

TEST_F(StyleAssetsTest, AssetNamesThatEscapeTheAssetsFolderAreRefused)
{
    KrvTest::writeText(dataFolder() + "/outside/o.properties", "E.k = escaped\n");
    const std::size_t before = sheet().layerCount();
    sheet().loadAsset("../outside");
    sheet().loadAsset(dataFolder() + "/outside");
    sheet().loadAsset("..\\outside");
    EXPECT_EQ(sheet().layerCount(), before);
}

TEST_F(StyleAssetsTest, TeardownForgetsMergedAssets)
{
    KrvTest::writeText(assets() + "dir/a.properties", "T.k = 1\n");
    sheet().loadAsset("dir");
    EXPECT_EQ(sheet().getInt("T", "k", 0), 1);
    destroyExecutionners();
    EXPECT_EQ(sheet().getInt("T", "k", 0), 0);
    sheet().loadAsset("dir"); // a fresh sheet merges it again
    EXPECT_EQ(sheet().getInt("T", "k", 0), 1);
}

} // namespace
