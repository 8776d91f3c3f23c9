// Fonts: system faces through fontconfig, and registered font files reached by "@" names.
#include "gui/GuiTestSupport.h"

#include "gui/view/CFontDesc.h"
#include "gui/view/COffscreenContext.h"
#include "gui/view/FontFileSet.h"
#include "gui/view/PlatformFont.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace VSTGUI;

namespace {

// Binary mode keeps the font bytes unaltered. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A second face besides the sans file; the test that registers it needs this font installed at
// this path.
const std::string kSerifFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

} // namespace

TEST(FontTest, StyleBitsChooseBoldAndItalicSystemFaces)
{
    SharedPointer<CFontDesc> bold(new CFontDesc("arial", 12, kBoldFace), true);
    SharedPointer<CFontDesc> plain(new CFontDesc("arial", 12), true);
    ASSERT_NE(bold->getPlatformFont(), nullptr);
    EXPECT_GT(bold->getPlatformFont()->getStringWidth("WAVE"), plain->getPlatformFont()->getStringWidth("WAVE"));
    // Changing the description makes a new platform font.
    ASSERT_EQ(plain->getPlatformFont()->getSize(), 12);
    plain->setSize(24);
    // The platform font is fetched again after setSize(), since the one obtained before belongs to
    // size 12.
    EXPECT_EQ(plain->getPlatformFont()->getSize(), 24);
}

TEST(FontTest, AtFacesComeFromRegisteredFilesAndBytes)
{
    // The set is shared by the whole process and keeps what earlier tests registered, so file
    // counts are compared with a value read here and never with a fixed number.
    FontFileSet& set = FontFileSet::instance();
    SharedPointer<CFontDesc> missing(new CFontDesc("@No Such Face", 12), true);
    // An unknown "@" name gives null; it does not fall back to a system face as a plain name may.
    EXPECT_EQ(missing->getPlatformFont(), nullptr);

    ASSERT_TRUE(set.addFile(KrvTest::kDejaVuSansFile));
    const std::size_t files = set.fileCount();
    SharedPointer<CFontDesc> sans(new CFontDesc("@DejaVu Sans", 12), true);
    ASSERT_NE(sans->getPlatformFont(), nullptr);
    EXPECT_EQ(sans->getPlatformFont()->getFamily(), "DejaVu Sans");

    // The same bytes again add nothing; another face registered after the first "@" font is
    // reachable too, and the earlier one stays.
    const std::vector<char> bytes = readFile(KrvTest::kDejaVuSansFile);
    // Registering known bytes still reports success, so true means that the face is available and
    // not that the set has grown.
    EXPECT_TRUE(set.addData(bytes.data(), bytes.size()));
    EXPECT_EQ(set.fileCount(), files);
    const std::vector<char> serif = readFile(kSerifFile);
    ASSERT_TRUE(set.addData(serif.data(), serif.size()));
    EXPECT_EQ(set.fileCount(), files + 1);
    // The lower-case name finds "DejaVu Serif", so letter case does not matter in "@" names.
    SharedPointer<CFontDesc> serifFont(new CFontDesc("@dejavu serif", 12), true);
    ASSERT_NE(serifFont->getPlatformFont(), nullptr);
    EXPECT_EQ(serifFont->getPlatformFont()->getFamily(), "DejaVu Serif");
    // A new description in another size makes the face be looked up again after the set has
    // changed.
    SharedPointer<CFontDesc> sansAgain(new CFontDesc("@DejaVu Sans", 14), true);
    EXPECT_NE(sansAgain->getPlatformFont(), nullptr);
}

TEST(FontTest, BytesThatAreNoFontAreRefused)
{
    const char notAFont[] = "certainly not a font";
    // Refusal is reported by the return value, for bytes that are no font, for empty input and for
    // a file that does not exist alike.
    EXPECT_FALSE(FontFileSet::instance().addData(notAFont, sizeof notAFont));
    EXPECT_FALSE(FontFileSet::instance().addData(nullptr, 0));
    EXPECT_FALSE(FontFileSet::instance().addFile("/nonexistent/font.ttf"));
}

TEST(FontTest, RegisteredFaceDrawsText)
{
    // Registers the file itself so that the test also works when run alone; after the other tests
    // this is a repeat and must still succeed.
    ASSERT_TRUE(FontFileSet::instance().addFile(KrvTest::kDejaVuSansFile));
    SharedPointer<CFontDesc> font(new CFontDesc("@DejaVu Sans", 12), true);
    SharedPointer<COffscreenContext> context(COffscreenContext::create(80, 20), true);
    context->setFont(font.get());
    context->setFontColor(kBlackCColor);
    context->drawString("WAVE", CRect(0, 0, 80, 20));
    // Drawing has to end before the bitmap's pixels are counted.
    context->endDraw();
    // More than 20 inked pixels show that glyphs were really drawn; a font that loads but draws
    // nothing would fail here.
    EXPECT_GT(KrvTest::inkCount(*context->getBitmap(), 40), 20);
}
