// Every field of every set family read from its own key: a styled fixture gives each key a
// distinct value, so a misspelt key or two fields swapped show at once.
#include "StyleTestSupport.h"

#include "gui/style/BorderProperties.h"
#include "gui/style/CurveDisplayerProperties.h"
#include "gui/style/NamedContainerProperties.h"
#include "gui/style/PanelProperties.h"
#include "gui/style/SliderProperties.h"
#include "gui/style/TextVectorBoxProperties.h"
#include "gui/style/VectorBoxProperties.h"
#include "gui/style/VectorKnobProperties.h"

using namespace Sunfold;
using VSTGUI::CColor;
using VSTGUI::CPoint;
using VSTGUI::CRect;

namespace {

// Colour number n: a distinct opaque grey-blue.
CColor c(int n)
{
    // Callers step n by three (1, 4, 7 up to 22), so no two colours of a test share a channel
    // value: c(4) is 4, 5, 6 and c(7) is 7, 8, 9. Keep n at 253 or below, or the casts wrap.
    return CColor(static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n + 1), static_cast<std::uint8_t>(n + 2), 255);
}
std::string hex(int n)
{
    // One '#', six digits and the terminating zero fill the eight bytes exactly. This holds while
    // n + 2 fits in two hex digits.
    char text[8];
    // Writes the same three channels as c(n) and no alpha: hex(10) is "#0A0B0C", which must read
    // back as the opaque c(10).
    std::snprintf(text, sizeof text, "#%02X%02X%02X", n, n + 1, n + 2);
    return text;
}

// The set templates take the address of a name variable, since a string literal cannot be a
// template argument. Each address gives a type, and so a set, of its own.
constexpr auto HOVERED = &VARIANT_HOVER;
const char* const Styled = "Styled";
constexpr auto S = &Styled;

class StyleSetKeysTest : public KrvTest::StyleTest {
protected:
    StyleSetKeysTest()
    {
        // Each bitmap is as wide as its number, so a test can tell from the width alone which file
        // a field was loaded from.
        KrvTest::writePng(skinFolder() + "b1.png", 1, 1);
        KrvTest::writePng(skinFolder() + "b2.png", 2, 2);
        KrvTest::writePng(skinFolder() + "b3.png", 3, 3);
    }
    // Every line written for the hover variant of class "Styled".
    void styleHover(const std::string& lines)
    {
        // Rewrites each line for the hover variant: "radius = 6" becomes "Styled.radius.hover =
        // 6". Each line needs an '=', and each one, the last included, must end in a newline,
        // because the next start is computed from the newline's position.
        std::string text;
        std::size_t start = 0;
        while (start < lines.size()) {
            const std::size_t end = lines.find('\n', start);
            const std::string line = lines.substr(start, end - start);
            const std::size_t eq = line.find('=');
            std::string key = line.substr(0, eq);
            // The blanks before '=' must go first, or the suffix would be separated from its key,
            // as in "radius .hover".
            while (!key.empty() && key.back() == ' ')
                key.pop_back();
            text += "Styled." + key + ".hover =" + line.substr(eq + 1) + "\n";
            start = end + 1;
        }
        // Call this before the first instance() of a set: a set that is already built does not
        // take up later keys.
        skinFile("styled.properties", text);
    }
    // A missing bitmap counts as 0, which matches none of the three files, so the check fails
    // cleanly instead of dereferencing null.
    int width(const BitmapRef& b) const { return b ? static_cast<int>(b->getWidth()) : 0; }
};

TEST_F(StyleSetKeysTest, KnobFields)
{
    // The lengths and insets run from 3 to 17 without a repeat, and the alphas, scale and drag
    // direction differ from their defaults (0.5, 1 and 2). A field whose key is never read
    // therefore fails as surely as a swapped one.
    styleHover("font = arial-9\ntextColor = " + hex(1) + "\narcColor = " + hex(4) + "\ndiscFrameColor = " + hex(7) +
               "\ndiscBackgroundColor = " + hex(10) + "\nmarkColor = " + hex(13) +
               "\nbackgroundBitmap = b1.png\ntextureBitmap = b2.png\nlightingBitmap = b3.png\n"
               "textureAlpha = 0.25\nlightingAlpha = 0.75\narcLineWidth = 3\narcInsetX = 4\narcInsetY = 5\n"
               "mouseableAreaInset = 6x7\nsecondaryArcColor = " + hex(16) + "\nsecondaryArcHandleStartColor = " +
               hex(19) + "\nsecondaryArcHandleEndColor = " + hex(22) +
               "\nsecondaryArcLineWidth = 8\nsecondaryArcHandleStartLength = 9\nsecondaryArcHandleEndLength = 10\n"
               "secondaryArcInsetX = 11\nsecondaryArcInsetY = 12\ndiscInsetX = 13\ndiscInsetY = 14\n"
               "discLineWidth = 15\nmarkLength = 16\nmarkLengthCoeff = 0.5\nmarkWidth = 17\ndragDirection = 1\n"
               "dragScale = 2.5\n");
    // The set is built here. The sheet holds no plain "Styled" keys, so a field read without the
    // hover suffix would show its default.
    const auto& k = *VectorKnobProperties<S, HOVERED>::instance();
    EXPECT_EQ(k.font->getSize(), 9);
    EXPECT_EQ(k.textColor, c(1));
    EXPECT_EQ(k.arcColor, c(4));
    EXPECT_EQ(k.discFrameColor, c(7));
    EXPECT_EQ(k.discBackgroundColor, c(10));
    EXPECT_EQ(k.markColor, c(13));
    EXPECT_EQ(width(k.backgroundBitmap), 1);
    EXPECT_EQ(width(k.textureBitmap), 2);
    EXPECT_EQ(width(k.lightingBitmap), 3);
    // The fractions in these tests are sums of powers of two, so comparing them exactly is sound.
    EXPECT_EQ(k.textureAlpha, 0.25f);
    EXPECT_EQ(k.lightingAlpha, 0.75f);
    EXPECT_EQ(k.arcLineWidth, 3);
    EXPECT_EQ(k.arcInsetX, 4);
    EXPECT_EQ(k.arcInsetY, 5);
    EXPECT_EQ(k.mouseableAreaInset, CPoint(6, 7));
    EXPECT_EQ(k.secondaryArcColor, c(16));
    EXPECT_EQ(k.secondaryArcHandleStartColor, c(19));
    EXPECT_EQ(k.secondaryArcHandleEndColor, c(22));
    EXPECT_EQ(k.secondaryArcLineWidth, 8);
    EXPECT_EQ(k.secondaryArcHandleStartLength, 9);
    EXPECT_EQ(k.secondaryArcHandleEndLength, 10);
    EXPECT_EQ(k.secondaryArcInsetX, 11);
    EXPECT_EQ(k.secondaryArcInsetY, 12);
    EXPECT_EQ(k.discInsetX, 13);
    EXPECT_EQ(k.discInsetY, 14);
    EXPECT_EQ(k.discLineWidth, 15);
    EXPECT_EQ(k.markLength, 16);
    EXPECT_EQ(k.markLengthCoeff, 0.5f);
    EXPECT_EQ(k.markWidth, 17);
    EXPECT_EQ(k.dragDirection, 1);
    EXPECT_EQ(k.dragScale, 2.5f);
}

TEST_F(StyleSetKeysTest, BoxAndTextFields)
{
    // One sheet serves both families below. The foreground needs a colour of its own, because an
    // absent one takes the border colour and a misspelt key could pass unnoticed if the two were
    // equal.
    styleHover("font = arial-9\nbackgroundBitmap = b2.png\nborderWidth = 3.5\nborderColor = " + hex(1) +
               "\nbackgroundColor = " + hex(4) + "\nforegroundColor = " + hex(7) +
               "\nradius = 6\nalign = right\ntextPosition = 10x5\nhorizontalPadding = 4\n");
    const auto& b = *VectorBoxProperties<S, HOVERED>::instance();
    EXPECT_EQ(b.font->getSize(), 9);
    EXPECT_EQ(width(b.backgroundBitmap), 2);
    EXPECT_EQ(b.borderWidth, 3.5);
    EXPECT_EQ(b.borderColor, c(1));
    EXPECT_EQ(b.backgroundColor, c(4));
    EXPECT_EQ(b.foregroundColor, c(7));
    EXPECT_EQ(b.radius, 6);
    const auto& t = *TextVectorBoxProperties<S, HOVERED>::instance();
    EXPECT_EQ(t.align, VSTGUI::kRightText);
    EXPECT_EQ(t.textPosition, CPoint(10, 5));
    EXPECT_EQ(t.horizontalPadding, 4);
}

TEST_F(StyleSetKeysTest, SliderFields)
{
    // "center" is used because left is the default alignment and would not prove that the key was
    // read.
    styleHover("handleBitmap = b1.png\nbackgroundBitmap = b2.png\nfillBitmap = b3.png\nborderColor = " + hex(1) +
               "\nbackgroundColor = " + hex(4) + "\nfillColor = " + hex(7) + "\nhandleBorderColor = " + hex(10) +
               "\nhandleBackgroundColor = " + hex(13) + "\nfont = arial-9\ntextColor = " + hex(16) +
               "\ntextAlign = center\n");
    const auto& s = *SliderProperties<S, HOVERED>::instance();
    EXPECT_EQ(width(s.handleBitmap), 1);
    EXPECT_EQ(width(s.backgroundBitmap), 2);
    EXPECT_EQ(width(s.fillBitmap), 3);
    EXPECT_EQ(s.borderColor, c(1));
    EXPECT_EQ(s.backgroundColor, c(4));
    EXPECT_EQ(s.fillColor, c(7));
    EXPECT_EQ(s.handleBorderColor, c(10));
    EXPECT_EQ(s.handleBackgroundColor, c(13));
    EXPECT_EQ(s.font->getSize(), 9);
    EXPECT_EQ(s.textColor, c(16));
    EXPECT_EQ(s.textAlign, VSTGUI::kCenterText);
}

TEST_F(StyleSetKeysTest, SliderGeometryFields)
{
    // The geometry belongs to the class and has no variant, so these keys carry no suffix and
    // styleHover is not used.
    skinFile("g.properties", "Styled.handleSize = 8x9\nStyled.handleRange.position = 1x2\nStyled.handleRange.size = 30x4\n"
                             "Styled.isHorizontal = false\nStyled.stripWidth = 5\nStyled.stripInset = 6\n"
                             "Styled.stripOffset = 7\n");
    const auto& g = *SliderGlobalProperties<S>::instance();
    EXPECT_EQ(g.handleSize, CPoint(8, 9));
    // Position and size become edges: left 1, top 2, right 1 + 30 = 31, bottom 2 + 4 = 6.
    EXPECT_EQ(g.handleRange, CRect(1, 2, 31, 6));
    EXPECT_FALSE(g.isHorizontal);
    EXPECT_EQ(g.stripWidth, 5);
    EXPECT_EQ(g.stripInset, 6);
    EXPECT_EQ(g.stripOffset, 7);
}

TEST_F(StyleSetKeysTest, CurveFields)
{
    // The half widths 2.5 and 3.5 also show that line widths keep their fraction.
    styleHover("curveColor = " + hex(1) + "\nfillColor = " + hex(4) + "\nfillColorGradientEnd = " + hex(7) +
               "\nfillWithGradient = true\ngradientRandomization = 0.25\ncurveLineWidth = 2.5\n"
               "horizontalAxisColor = " + hex(10) + "\nhorizontalAxisValue = 0.5\nverticalAxisColor = " + hex(13) +
               "\nverticalAxisValue = 0.75\naxisLineWidth = 3.5\n");
    const auto& v = *CurveDisplayerProperties<S, HOVERED>::instance();
    EXPECT_EQ(v.curveColor, c(1));
    EXPECT_EQ(v.fillColor, c(4));
    EXPECT_EQ(v.fillColorGradientEnd, c(7));
    EXPECT_TRUE(v.fillWithGradient);
    EXPECT_EQ(v.gradientRandomization, 0.25f);
    EXPECT_EQ(v.curveLineWidth, 2.5);
    EXPECT_EQ(v.horizontalAxisColor, c(10));
    EXPECT_EQ(v.horizontalAxisValue, 0.5f);
    EXPECT_EQ(v.verticalAxisColor, c(13));
    EXPECT_EQ(v.verticalAxisValue, 0.75f);
    EXPECT_EQ(v.axisLineWidth, 3.5);
}

TEST_F(StyleSetKeysTest, BorderAndContainerFields)
{
    // The three flags are each set to the opposite of their default. The polygon keys take the
    // suffix at the very end, as in "solidColorPolygon.point1.hover".
    styleHover("borderColor = " + hex(1) + "\nborder = 3\nborderMask = lr\nbackgroundBitmap = b1.png\n"
               "overlayBitmap = b2.png\nbackgroundColor = " + hex(4) + "\noverlayOverChilds = false\n"
               "borderOverChilds = true\nstretchBackgroundBitmap = false\nsolidColorPolygon.npoints = 2\n"
               "solidColorPolygon.point1 = 1x2\nsolidColorPolygon.point2 = 3x4\n");
    const auto& b = *BorderProperties<S, HOVERED>::instance();
    EXPECT_EQ(b.borderColor, c(1));
    EXPECT_EQ(b.border, 3);
    EXPECT_EQ(b.borderMask, kBorderLeft | kBorderRight);
    const auto& n = *NamedContainerProperties<S, HOVERED>::instance();
    EXPECT_EQ(width(n.backgroundBitmap), 1);
    EXPECT_EQ(width(n.overlayBitmap), 2);
    EXPECT_EQ(n.backgroundColor, c(4));
    EXPECT_FALSE(n.overlayOverChilds);
    EXPECT_TRUE(n.borderOverChilds);
    EXPECT_FALSE(n.stretchBackgroundBitmap);
    // Stops the test before the indexing below if the count was not read. Keys count from one, so
    // index 1 holds point2.
    ASSERT_EQ(n.solidColorPolygon.size(), 2u);
    EXPECT_EQ(n.solidColorPolygon[1], CPoint(3, 4));
}

TEST_F(StyleSetKeysTest, PanelFields)
{
    skinFile("p.properties", "Styled.backgroundBitmap = b3.png\nStyled.backgroundColor = " + hex(1) +
                                 "\nStyled.borderColor = " + hex(4) + "\nStyled.radius = 8\nStyled.borderWidth = 2\n");
    // A panel is read into a value of the caller's own rather than fetched through instance(), and
    // it has no variant argument.
    const PanelProperties p = readPanelProperties<S>();
    EXPECT_EQ(width(p.backgroundBitmap), 3);
    EXPECT_EQ(p.backgroundColor, c(1));
    EXPECT_EQ(p.borderColor, c(4));
    EXPECT_EQ(p.radius, 8);
    EXPECT_EQ(p.borderWidth, 2);
}

} // namespace
