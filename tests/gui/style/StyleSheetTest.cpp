// The sheet's layers and the lookup rules: first layer wins, the one-level template, the two
// variant forms and the class rectangles.
#include "StyleTestSupport.h"

#include "gui/style/NamedObject.h"

#include <Poco/Exception.h>

using namespace Sunfold;
using VSTGUI::CColor;
using VSTGUI::CPoint;
using VSTGUI::CRect;

namespace {

// NamedObject takes the address of the pointer as its template argument, so each name is a
// namespace-scope constant; a string literal could not be passed directly.
const char* const AName = "A";
const char* const XName = "X";
const char* const Knob1 = "knob1";
using A = NamedObject<&AName>;
using X = NamedObject<&XName>;
using K = NamedObject<&Knob1>;

class StyleSheetTest : public KrvTest::StyleTest {};

TEST_F(StyleSheetTest, FirstLayerAddedWins)
{
    // addLayer appends, so this layer is searched before the next one. A.k stops at "first", while
    // A.only is missing here and is found in the second layer. The caller's default is returned
    // only when no layer has the key.
    addLayer("A.k = first\n");
    addLayer("A.k = second\nA.only = later\n");
    EXPECT_EQ(sheet().getString("A", "k", ""), "first");
    EXPECT_EQ(sheet().getString("A", "only", ""), "later");
    EXPECT_EQ(sheet().getString("A", "absent", "dflt"), "dflt");
}

TEST_F(StyleSheetTest, SkinFolderFilesMergeInByteOrderOfTheirNames)
{
    // The files must exist before the first sheet() call, which makes the sheet from the folder's
    // content. In byte order "B" (0x42) comes before "b" (0x62), so B.properties becomes the first
    // layer and wins. The extension is compared with case, so a.PROPERTIES is left out along with
    // c.txt, which leaves two layers.
    skinFile("b.properties", "A.k = b\n");
    skinFile("B.properties", "A.k = B\n");
    skinFile("a.PROPERTIES", "A.k = upper extension\n");
    skinFile("c.txt", "A.k = text\n");
    EXPECT_EQ(sheet().getString("A", "k", ""), "B");
    EXPECT_EQ(sheet().layerCount(), 2u);
}

TEST_F(StyleSheetTest, WorkedExampleOfTheTwoVariantForms)
{
    // knob1 has no plain arcColor, so the plain lookup goes through the template and gives red.
    // Its own hover key gives green. For the selected variant there is no key at all: without a
    // default the lookup falls back on the plain value, red, but with a default it returns that
    // default, black, even though a plain value exists.
    addLayer("knob1.template = bigKnob\nbigKnob.arcColor = #FF0000\nknob1.arcColor.hover = #00FF00\n");
    EXPECT_EQ((K::getVariantProperty<CColor, &VARIANT_NONE>("arcColor")), CColor(255, 0, 0));
    EXPECT_EQ((K::getVariantProperty<CColor, &VARIANT_HOVER>("arcColor")), CColor(0, 255, 0));
    EXPECT_EQ((K::getVariantProperty<CColor, &VARIANT_SELECTED>("arcColor")), CColor(255, 0, 0));
    EXPECT_EQ((K::getVariantProperty<CColor, &VARIANT_SELECTED>("arcColor", VSTGUI::kBlackCColor)),
              VSTGUI::kBlackCColor);
}

TEST_F(StyleSheetTest, TemplateIsFollowedOneLevelOnly)
{
    // A reaches B but not B's own template C, so C.k = 7 is not seen and the default 1 comes back.
    // For the hover lookup the template's B.h.hover = 3 is found, and the class's plain A.h = 4
    // does not replace it.
    addLayer("A.template = B\nB.template = C\nC.k = 7\nB.h.hover = 3\nA.h = 4\n");
    EXPECT_EQ(A::getProperty<std::int32_t>("k", 1), 1);
    EXPECT_EQ((A::getVariantProperty<std::int32_t, &VARIANT_HOVER>("h", 1)), 3);
    EXPECT_EQ(A::getProperty<std::int32_t>("h", 1), 4);
}

TEST_F(StyleSheetTest, FormAIgnoresThePlainKeyFormBFallsBackOnIt)
{
    addLayer("A.k = 5\n");
    // With a default, only the variant key counts, so 9 is returned although A.k is 5.
    EXPECT_EQ((A::getVariantProperty<std::int32_t, &VARIANT_HOVER>("k", 9)), 9);
    EXPECT_EQ((A::getVariantProperty<std::int32_t, &VARIANT_HOVER>("k")), 5);
    // X has no keys in the sheet. Without a default the result then depends on the type: magenta
    // for a colour, 0 for an integer and the sheet's default font for a font.
    EXPECT_EQ((X::getVariantProperty<CColor, &VARIANT_HOVER>("k")), VSTGUI::kMagentaCColor);
    EXPECT_EQ((X::getVariantProperty<std::int32_t, &VARIANT_HOVER>("k")), 0);
    const FontRef font = X::getVariantProperty<FontRef, &VARIANT_HOVER>("font");
    EXPECT_EQ(font.get(), sheet().getDefaultFont().get());
}

TEST_F(StyleSheetTest, PlainVariantNeverReadsTheDefaultSuffix)
{
    // The plain variant reads the key "color" with no suffix, so a ".default" key is just another
    // name and the caller's blue is returned.
    addLayer("X.color.default = #FF0000\n");
    EXPECT_EQ((X::getVariantProperty<CColor, &VARIANT_NONE>("color", VSTGUI::kBlueCColor)), VSTGUI::kBlueCColor);
}

TEST_F(StyleSheetTest, EmptyValuesFollowTheirTypesRule)
{
    // An empty string is a real value and hides the template's "tb". An empty integer counts as
    // absent, so the radius comes from B as 6. An empty boolean is neither, and raises.
    addLayer("A.template = B\nB.borderMask = tb\nA.borderMask =\nB.radius = 6\nA.radius =\nA.hasHover =\n"
             "X.template =\nX.k = 2\n");
    EXPECT_EQ(A::getProperty<std::string>("borderMask", "l"), "");
    EXPECT_EQ(A::getProperty<std::int32_t>("radius", 0), 6);
    EXPECT_THROW(A::getProperty<bool>("hasHover", false), Poco::SyntaxException);
    EXPECT_EQ(X::getProperty<std::int32_t>("k", 0), 2); // an empty template is no template
}

TEST_F(StyleSheetTest, BadTemplateValueRaisesEvenWhenTheClassValueIsGood)
{
    // The template's value is parsed even though the class has a valid radius of 4, so "wide"
    // raises instead of being ignored.
    addLayer("A.template = B\nB.radius = wide\nA.radius = 4\n");
    EXPECT_THROW(A::getProperty<std::int32_t>("radius", 0), Poco::SyntaxException);
}

TEST_F(StyleSheetTest, DottedClassNamesDoNotFallBackOnTheirPrefix)
{
    addLayer("ioConfigPanel.backgroundColor = #FF0000\n");
    EXPECT_EQ(NamedObject<&Krv::ioAudioTempoClassName>::getProperty<CColor>("backgroundColor", VSTGUI::kBlueCColor),
              VSTGUI::kBlueCColor);
}

TEST_F(StyleSheetTest, ClassRectanglesFallBackPerPoint)
{
    // Position and size are looked up separately. A has no size and gets 1x1, giving (10, 20, 11,
    // 21). X takes its own position and the template's 100x50, giving (5, 5, 105, 55).
    addLayer("A.position = 10x20\nX.template = T\nT.size = 100x50\nX.position = 5x5\n");
    EXPECT_EQ(A::getRect(), CRect(10, 20, 11, 21));
    EXPECT_EQ(X::getRect(), CRect(5, 5, 105, 55));
    EXPECT_EQ(K::getRect(), CRect(0, 0, 1, 1));
    // This layer is added after K was already looked up, and the next lookup must still see it.
    addLayer("knob1.template = Y\nY.size = 40x20\n");
    EXPECT_EQ(K::getProperty<CPoint>("size", CPoint()), CPoint(40, 20));
}

TEST_F(StyleSheetTest, NoneBeatsATemplateBitmap)
{
    KrvTest::writePng(skinFolder() + "t.png", 4, 4);
    addLayer("A.template = B\nB.backgroundBitmap = t.png\nA.backgroundBitmap = none\n");
    // Checks that the image really loads, so the null below can only come from "none", which beats
    // both the template's bitmap and the default passed in.
    ASSERT_NE(sheet().loadBitmap("t.png"), nullptr);
    EXPECT_EQ(A::getProperty<VSTGUI::CBitmap*>("backgroundBitmap", sheet().loadBitmap("t.png")), nullptr);
}

TEST_F(StyleSheetTest, FolderPathsNeedTheirFinalSlash)
{
    // dataFolder() has no final slash, so this path has none either; the calls below differ only
    // in adding it.
    const std::string folder = dataFolder() + "/more";
    KrvTest::writeText(folder + "/m.properties", "M.k = 1\n");
    const std::size_t before = sheet().layerCount();
    sheet().mergeProperties(folder, false); // read as a file named "more": nothing
    EXPECT_EQ(sheet().layerCount(), before);
    sheet().mergeProperties(folder + "/", false);
    EXPECT_EQ(sheet().layerCount(), before + 1);
    sheet().mergeProperties(folder + "/", false); // again: more layers, same values
    EXPECT_EQ(sheet().layerCount(), before + 2);
    EXPECT_EQ(sheet().getInt("M", "k", 0), 1);
    sheet().mergeProperties(folder + "/missing.properties", false); // skipped silently
    EXPECT_EQ(sheet().layerCount(), before + 2);
}

TEST_F(StyleSheetTest, FolderNamedLikeAStyleFileIsSkipped)
{
    skinFile("good.properties", "A.k = 1\n");
    // The folder's name ends like a style file's, and it is made before the sheet is, so the scan
    // of the skin folder has to pass over it.
    std::filesystem::create_directories(skinFolder() + "dir.properties"); // a folder: not a file, skipped
    EXPECT_EQ(sheet().getInt("A", "k", 0), 1);
}

TEST_F(StyleSheetTest, SheetMadeBeforeTheSkinFolderHasNoSkinLayers)
{
    skinFile("a.properties", "A.k = 1\n");
    // The fixture has already torn down any earlier sheet, so the path must be cleared before the
    // first sheet() call below, which makes the new one. A hexadecimal colour needs no layer,
    // while the word "red" is not understood and gives magenta.
    GuiProperties::setResourcesFolder("");
    EXPECT_EQ(sheet().getInt("A", "k", 0), 0);
    EXPECT_EQ(sheet().parseColor("red"), VSTGUI::kMagentaCColor);
    EXPECT_EQ(sheet().parseColor("#00FF00"), VSTGUI::kGreenCColor);
}

} // namespace
