// Drawing on offscreen images, checked with pixel probes.
#include "gui/GuiTestSupport.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CFontDesc.h"
#include "gui/view/CGraphicsPath.h"
#include "gui/view/COffscreenContext.h"
#include "gui/view/PlatformFont.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>

using namespace VSTGUI;
using KrvTest::inkBounds;
using KrvTest::inked;

namespace {

// Gives a test a blank 60 by 60 image to draw on. Tests that loop over cases call SetUp() again to
// start with a new context and an empty image.
class DrawContextTest : public ::testing::Test {
protected:
    void SetUp() override { context_ = SharedPointer<COffscreenContext>(COffscreenContext::create(60, 60), true); }
    COffscreenContext& ctx() { return *context_; }
    // Ends the drawing before the pixels are read. The tests therefore finish drawing before their
    // first probe, or start again with SetUp().
    CBitmap& image()
    {
        context_->endDraw();
        return *context_->getBitmap();
    }

    SharedPointer<COffscreenContext> context_;
};

// A bitmap of vertically stacked frames, each one a solid colour.
SharedPointer<CBitmap> filmStrip(int width, int frameHeight, const std::vector<CColor>& colours)
{
    // Frame f starts at row f * frameHeight, so the offset (0, f * frameHeight) selects it when
    // the strip is drawn.
    SharedPointer<CBitmap> strip(new CBitmap(width, frameHeight * static_cast<int>(colours.size())), true);
    for (std::size_t f = 0; f < colours.size(); ++f)
        for (int y = 0; y < frameHeight; ++y)
            for (int x = 0; x < width; ++x)
                strip->setPixel(x, static_cast<int>(f) * frameHeight + y, colours[f]);
    return strip;
}

} // namespace

// Rectangles are half-open: left and top belong to them, right and bottom do not. Here columns 10
// to 19 and rows 10 to 24 are filled, and the probes just outside catch a shift by one pixel in
// any direction.
TEST_F(DrawContextTest, AliasedFillCoversExactlyThePixelsOfTheRectangle)
{
    ctx().setFillColor(kRedCColor);
    ctx().drawRect(CRect(10, 10, 20, 25), kDrawFilled);
    EXPECT_EQ(image().getPixel(10, 10), kRedCColor);
    EXPECT_EQ(image().getPixel(19, 24), kRedCColor);
    EXPECT_FALSE(inked(image(), 9, 10));
    EXPECT_FALSE(inked(image(), 20, 10));
    EXPECT_FALSE(inked(image(), 10, 9));
    EXPECT_FALSE(inked(image(), 10, 25));
    EXPECT_EQ(inkBounds(image()), CRect(10, 10, 20, 25));
}

TEST_F(DrawContextTest, AliasedOnePixelFrameFillsTheRingJustInside)
{
    ctx().setFrameColor(kBlueCColor);
    ctx().drawRect(CRect(10, 10, 20, 20), kDrawStroked);
    // The frame stays inside the rectangle, so its right and bottom sides lie on pixel 19 and not
    // on 20. A stroke centred on the edge would spill outside.
    for (int i = 10; i < 20; ++i) {
        EXPECT_EQ(image().getPixel(i, 10), kBlueCColor) << i;
        EXPECT_EQ(image().getPixel(i, 19), kBlueCColor) << i;
        EXPECT_EQ(image().getPixel(10, i), kBlueCColor) << i;
        EXPECT_EQ(image().getPixel(19, i), kBlueCColor) << i;
    }
    EXPECT_FALSE(inked(image(), 11, 11));
    EXPECT_FALSE(inked(image(), 18, 18));
    EXPECT_EQ(inkBounds(image()), CRect(10, 10, 20, 20));
}

TEST_F(DrawContextTest, FilledAndStrokedRectangleHasFrameOverFill)
{
    ctx().setFillColor(kGreenCColor);
    ctx().setFrameColor(kRedCColor);
    ctx().setLineWidth(2);
    ctx().drawRect(CRect(10, 10, 30, 30), kDrawFilledAndStroked);
    // A frame of width 2 also grows inwards: columns 10 and 11 are red and the fill shows from
    // column 12. The outer bounds stay those of the rectangle.
    EXPECT_EQ(image().getPixel(10, 10), kRedCColor);
    EXPECT_EQ(image().getPixel(11, 20), kRedCColor);
    EXPECT_EQ(image().getPixel(12, 20), kGreenCColor);
    EXPECT_EQ(image().getPixel(29, 29), kRedCColor);
    EXPECT_EQ(inkBounds(image()), CRect(10, 10, 30, 30));
}

TEST_F(DrawContextTest, ThreeNestedFramesGiveAThreePixelBorder)
{
    ctx().setFrameColor(kBlackCColor);
    CRect r(5, 5, 45, 45);
    // The rectangles start at 5, 6 and 7 and end at 45, 44 and 43. With half-open edges the
    // right-hand border is therefore columns 44, 43 and 42, which leaves 41 empty. A gap between
    // two frames would show up in the probes of columns 5 to 7.
    for (int i = 0; i < 3; ++i) {
        ctx().drawRect(r, kDrawStroked);
        r.inset(1, 1);
    }
    for (int x = 5; x < 8; ++x)
        EXPECT_EQ(image().getPixel(x, 25), kBlackCColor) << x;
    EXPECT_FALSE(inked(image(), 8, 25));
    EXPECT_FALSE(inked(image(), 4, 25));
    EXPECT_EQ(image().getPixel(44, 25), kBlackCColor);
    EXPECT_FALSE(inked(image(), 41, 25));
}

TEST_F(DrawContextTest, AliasedLineFillsThePixelsBelowAndRightOfItsCoordinates)
{
    ctx().setFrameColor(kBlackCColor);
    // A horizontal line at y = 10 fills row 10 alone instead of straddling rows 9 and 10. The end
    // point is exclusive in the same way as a rectangle's right edge, so pixel 14 is the last one
    // probed for ink.
    ctx().drawLine(CPoint(5, 10), CPoint(15, 10));
    EXPECT_TRUE(inked(image(), 5, 10));
    EXPECT_TRUE(inked(image(), 14, 10));
    EXPECT_FALSE(inked(image(), 5, 9));
    EXPECT_FALSE(inked(image(), 5, 11));
}

TEST_F(DrawContextTest, EllipseInksItsCentreAndLeavesItsCornersEmpty)
{
    ctx().setDrawMode(kAntiAliasing);
    ctx().setFillColor(kRedCColor);
    ctx().drawEllipse(CRect(10, 10, 50, 40), kDrawFilled);
    EXPECT_EQ(image().getPixel(30, 25), kRedCColor);
    EXPECT_FALSE(inked(image(), 10, 10));
    EXPECT_FALSE(inked(image(), 49, 10));
    EXPECT_FALSE(inked(image(), 10, 39));
    EXPECT_FALSE(inked(image(), 49, 39));
    // The ellipse reaches the middle of each edge.
    EXPECT_TRUE(inked(image(), 10, 25, 100));
    // Anti-aliasing covers the outermost pixels of the curve partly, so these probes ask for ink
    // and not for the exact colour.
    EXPECT_TRUE(inked(image(), 30, 10, 100));
}

namespace {

// Whether the ring of an arc is inked at the angle (degrees, clockwise from 3 o'clock).
bool arcInkedAt(const CBitmap& image, const CRect& rect, double lineWidth, double degrees)
{
    const CPoint c = rect.getCenter();
    // The stroke lies inside the rectangle, so its middle runs half a line width within the edge:
    // for a width of 60 and a line of 4, r = 30 - 2 = 28.
    const double r = rect.getWidth() / 2.0 - lineWidth / 2.0;
    const double a = degrees * M_PI / 180.0;
    // Since y grows downwards, adding the sine turns the angle clockwise. For 150 degrees with r =
    // 28 and centre (30, 30) the probe lands near (5, 44), at the lower left.
    return inked(image, static_cast<int>(c.x + std::cos(a) * r), static_cast<int>(c.y + std::sin(a) * r), 128);
}

} // namespace

TEST_F(DrawContextTest, ArcSweepsByItsClockwiseFlag)
{
    const CRect rect(0, 0, 60, 60);
    struct Case {
        bool clockwise;
        double inkedAngle;
        double emptyAngle;
    };
    // From 195 to 120 with decreasing angle passes 150 (lower left), not 300 (upper right);
    // with increasing angle it goes the long way, through 300.
    for (const Case c : {Case{false, 150.0, 300.0}, Case{true, 300.0, 150.0}}) {
        // The second case needs an empty image, or the ink of the first arc would fill the angle
        // that must now be empty.
        SetUp();
        ctx().setDrawMode(kAntiAliasing);
        ctx().setLineWidth(4);
        ctx().setFrameColor(kBlackCColor);
        // Against the clock the arc spans 75 degrees, with the clock the remaining 285. Each case
        // probes an angle that only its own arc contains, so a swapped flag fails both checks.
        ctx().drawArc(rect, 195.f, 120.f, c.clockwise, kDrawStroked);
        EXPECT_TRUE(arcInkedAt(image(), rect, 4, c.inkedAngle)) << c.clockwise;
        EXPECT_FALSE(arcInkedAt(image(), rect, 4, c.emptyAngle)) << c.clockwise;
        EXPECT_FALSE(inked(image(), 30, 30)) << "a stroked arc is no pie";
    }
}

TEST_F(DrawContextTest, RoundedRectangleLeavesItsCornerEmptyAndInksItsEdges)
{
    ctx().setDrawMode(kAntiAliasing);
    ctx().setFillColor(kBlueCColor);
    SharedPointer<CGraphicsPath> path(ctx().createRoundRectGraphicsPath(CRect(10, 10, 50, 40), 8), true);
    ctx().drawGraphicsPath(path.get(), CDrawContext::kPathFilled);
    EXPECT_FALSE(inked(image(), 10, 10));
    EXPECT_FALSE(inked(image(), 49, 39));
    // Edges on whole coordinates keep the full colour even with anti-aliasing; a half-pixel shift
    // would blend them. The probes sit mid-edge, away from the corners of radius 8.
    EXPECT_EQ(image().getPixel(30, 10), kBlueCColor);
    EXPECT_EQ(image().getPixel(10, 25), kBlueCColor);
    EXPECT_EQ(image().getPixel(30, 25), kBlueCColor);
}

TEST_F(DrawContextTest, ClipRectanglesIntersectWhenTheCallerNarrowsThem)
{
    ctx().setClipRect(CRect(0, 0, 30, 30));
    CRect clip;
    ctx().getClipRect(clip);
    // The narrowing happens here and not in the context: the current clip is read, cut down to
    // (20, 20, 30, 30), and set again.
    clip.bound(CRect(20, 20, 60, 60));
    ctx().setClipRect(clip);
    ctx().setFillColor(kRedCColor);
    ctx().drawRect(CRect(0, 0, 60, 60), kDrawFilled);
    EXPECT_EQ(inkBounds(image()), CRect(20, 20, 30, 30));
}

TEST_F(DrawContextTest, ClipIsKeptInPixelsAcrossTransforms)
{
    {
        // The translation lasts until the end of this block. Inside it the clip is given and read
        // in shifted coordinates; afterwards the same area reads as (10, 10, 20, 20).
        CDrawContext::Transform t(ctx(), CGraphicsTransform().translate(10, 10));
        ctx().setClipRect(CRect(0, 0, 10, 10));
        CRect clip;
        ctx().getClipRect(clip);
        EXPECT_EQ(clip, CRect(0, 0, 10, 10));
    }
    CRect clip;
    ctx().getClipRect(clip);
    EXPECT_EQ(clip, CRect(10, 10, 20, 20));
    ctx().setFillColor(kRedCColor);
    ctx().drawRect(CRect(0, 0, 60, 60), kDrawFilled);
    EXPECT_EQ(inkBounds(image()), CRect(10, 10, 20, 20));
}

TEST_F(DrawContextTest, SavedStateRestoresAttributesAndClip)
{
    ctx().setFillColor(kRedCColor);
    ctx().saveGlobalState();
    ctx().setFillColor(kBlueCColor);
    ctx().setClipRect(CRect(0, 0, 5, 5));
    ctx().saveGlobalState();
    ctx().setLineWidth(7);
    // Unwinds both saved states at once, back to depth 0. Red was set before the first save and so
    // survives, while the blue fill, the small clip and the line width of 7 are dropped.
    ctx().restoreGlobalStateTo(0);
    EXPECT_EQ(ctx().getFillColor(), kRedCColor);
    EXPECT_EQ(ctx().getLineWidth(), 1.0);
    EXPECT_EQ(ctx().getGlobalStateDepth(), 0u);
    // Filling the whole image proves that the 5 by 5 clip is really gone, and not just the
    // attributes.
    ctx().drawRect(CRect(0, 0, 60, 60), kDrawFilled);
    EXPECT_EQ(inkBounds(image()), CRect(0, 0, 60, 60));
}

TEST_F(DrawContextTest, FilmStripFrameIsChosenByOffset)
{
    const std::vector<CColor> colours{kRedCColor, kGreenCColor, kBlueCColor, kYellowCColor, kCyanCColor};
    SharedPointer<CBitmap> strip = filmStrip(10, 10, colours);
    // With frames 10 pixels high, the offset 30 selects frame 3, which is yellow. The destination
    // is one frame high, so no neighbouring frame shows.
    ctx().drawBitmap(strip.get(), CRect(20, 20, 30, 30), CPoint(0, 30));
    EXPECT_EQ(image().getPixel(20, 20), kYellowCColor);
    EXPECT_EQ(image().getPixel(29, 29), kYellowCColor);
    EXPECT_EQ(inkBounds(image()), CRect(20, 20, 30, 30));
}

TEST_F(DrawContextTest, BitmapAlphaBlendsOverWhatIsBelow)
{
    ctx().setFillColor(kBlackCColor);
    ctx().drawRect(CRect(0, 0, 60, 60), kDrawFilled);
    SharedPointer<CBitmap> white = filmStrip(10, 10, {kWhiteCColor});
    ctx().drawBitmap(white.get(), CRect(0, 0, 10, 10), CPoint(), 0.5f);
    // Half of white over black is 255 * 0.5 = 127.5, hence the tolerance of 1. The opaque
    // background keeps the result opaque.
    const CColor c = image().getPixel(5, 5);
    EXPECT_NEAR(c.red, 128, 1);
    EXPECT_NEAR(c.green, 128, 1);
    EXPECT_NEAR(c.blue, 128, 1);
    EXPECT_EQ(c.alpha, 255);
}

TEST_F(DrawContextTest, GlobalAlphaScalesShapes)
{
    ctx().setGlobalAlpha(0.5f);
    ctx().setFillColor(kRedCColor);
    ctx().drawRect(CRect(0, 0, 10, 10), kDrawFilled);
    EXPECT_NEAR(image().getPixel(5, 5).alpha, 128, 1);
    // getPixel() returns the colour without the alpha multiplied in: red stays 255 although the
    // pixel is half transparent.
    EXPECT_EQ(image().getPixel(5, 5).red, 255);
}

TEST_F(DrawContextTest, BitmapRotatedByNinetyDegreesTurnsClockwise)
{
    SharedPointer<CBitmap> bitmap = filmStrip(10, 10, {kBlueCColor});
    // One marked corner is needed, since a plain square looks the same after a quarter turn in
    // either direction.
    bitmap->setPixel(0, 0, kRedCColor);
    const CRect dest(20, 20, 30, 30);
    {
        // Turning about the centre (25, 25) keeps the bitmap inside dest. The centre of the marked
        // pixel, (20.5, 20.5), moves to (29.5, 20.5), which is pixel (29, 20).
        CDrawContext::Transform t(ctx(), CGraphicsTransform().rotate(90.0, dest.getCenter()));
        ctx().drawBitmap(bitmap.get(), dest);
    }
    // The top-left pixel lands top-right.
    EXPECT_EQ(image().getPixel(29, 20), kRedCColor);
    EXPECT_EQ(image().getPixel(20, 20), kBlueCColor);
    EXPECT_EQ(inkBounds(image()), dest);
}

TEST(BitmapTest, PngWrittenAndReadBackIsIdentical)
{
    KrvTest::TempDir dir("gui-png");
    SharedPointer<CBitmap> bitmap(new CBitmap(7, 5), true);
    // Red varies by column and green by row, so swapped axes, a wrong row length or swapped
    // channels would show. The largest values, 180 and 200, fit in a byte.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            bitmap->setPixel(x, y, CColor(x * 30, y * 50, 200, 255));
    // Full transparency has to survive the round trip too. Its colour is zero because a pixel with
    // no alpha may not keep any other.
    bitmap->setPixel(3, 2, CColor(0, 0, 0, 0));
    const std::string path = dir.file("a.png");
    ASSERT_TRUE(bitmap->writePng(path));

    // The image is read back on both routes, from the file and from encoded bytes in memory, and
    // each must match the source pixel for pixel.
    SharedPointer<CBitmap> fromFile(new CBitmap(path), true);
    const std::vector<std::uint8_t> bytes = bitmap->encodePng();
    SharedPointer<CBitmap> fromMemory(new CBitmap(bytes.data(), bytes.size()), true);
    for (CBitmap* read : {fromFile.get(), fromMemory.get()}) {
        ASSERT_TRUE(read->isLoaded());
        ASSERT_EQ(read->getWidth(), 7);
        ASSERT_EQ(read->getHeight(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(read->getPixel(x, y), bitmap->getPixel(x, y)) << x << "," << y;
    }
}

TEST(BitmapTest, MissingOrBrokenImagesAreNotLoaded)
{
    KrvTest::TempDir dir("gui-png");
    SharedPointer<CBitmap> missing(new CBitmap(dir.file("none.png")), true);
    EXPECT_FALSE(missing->isLoaded());
    // Starts like a PNG signature but goes wrong after four bytes, so a check of the first letters
    // alone would not be enough to refuse it.
    const char garbage[] = "\x89PNG not really";
    SharedPointer<CBitmap> broken(new CBitmap(garbage, sizeof garbage), true);
    EXPECT_FALSE(broken->isLoaded());
    SharedPointer<CBitmap> empty(new CBitmap(nullptr, 0), true);
    EXPECT_FALSE(empty->isLoaded());
    // Reading a pixel of an image that did not load is allowed and gives transparent black.
    EXPECT_EQ(broken->getPixel(0, 0), CColor(0, 0, 0, 0));
}

// ---- Text ----

class TextTest : public DrawContextTest {
protected:
    // Replaces the base set-up with a wider image and selects a black font. It can be called again
    // to get a blank image with the same text settings.
    void SetUp() override
    {
        context_ = SharedPointer<COffscreenContext>(COffscreenContext::create(120, 40), true);
        font_ = SharedPointer<CFontDesc>(new CFontDesc("arial", 12), true);
        ctx().setFont(font_.get());
        ctx().setFontColor(kBlackCColor);
    }
    SharedPointer<CFontDesc> font_;
};

TEST_F(TextTest, ArialTwelveIsDejaVuSans)
{
    PlatformFont* font = font_->getPlatformFont();
    ASSERT_NE(font, nullptr);
    // The name "arial" is resolved to this family, so the width and position checks rest on its
    // metrics.
    EXPECT_EQ(font->getFamily(), "DejaVu Sans");
    EXPECT_EQ(font->getSize(), 12);
}

TEST_F(TextTest, TextIsCentredVerticallyAndPlacedByAlignment)
{
    const CRect box(10, 0, 110, 40);
    const std::string text = "WAVE";
    const double width = ctx().getStringWidth(text);
    // Guards the positions below: with a width near zero the three alignments could not be
    // measured properly.
    ASSERT_GT(width, 20.0);

    struct Case {
        CHoriTxtAlign align;
        double expectedLeft;
    };
    // In the 100-pixel box a text 40 wide would start at 10, at 10 + 30 = 40, or at 110 - 40 = 70.
    for (const Case c : {Case{kLeftText, box.left}, Case{kCenterText, box.left + (box.getWidth() - width) / 2},
                         Case{kRightText, box.right - width}}) {
        SetUp();
        ctx().drawString(text, box, c.align);
        const CRect ink = inkBounds(image(), 40);
        ASSERT_FALSE(ink.isEmpty()) << c.align;
        EXPECT_NEAR(ink.getCenter().y, box.getCenter().y, 1.0) << c.align;
        EXPECT_NEAR(ink.left, c.expectedLeft, 1.0) << c.align;
        // Measured width and ink differ slightly because glyphs have side bearings, hence the
        // tolerance of one pixel.
        EXPECT_NEAR(ink.getWidth(), width, 1.0) << c.align;
    }
}

TEST_F(TextTest, TextWithoutAntialiasingIsBlackOrEmpty)
{
    ctx().drawString("WAVE", CRect(0, 0, 120, 40), kCenterText, false);
    int grey = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            const auto a = image().getPixel(x, y).alpha;
            // Counts pixels that are neither fully empty nor fully opaque; any such pixel means
            // that edges were smoothed.
            grey += (a != 0 && a != 255) ? 1 : 0;
        }
    EXPECT_EQ(grey, 0);
    // An empty image would also have no grey pixels, so something must have been drawn.
    EXPECT_FALSE(inkBounds(image()).isEmpty());
}

TEST_F(TextTest, SizeAndStyleOverridesMakeAnotherFont)
{
    const double normal = ctx().getStringWidth("WAVE");
    ctx().setFont(font_.get(), 24, kBoldFace);
    // Doubling the size alone gives about twice the width; exceeding it shows that bold was
    // applied as well.
    EXPECT_GT(ctx().getStringWidth("WAVE"), 2 * normal);
    ctx().setFont(font_.get());
    // The overrides leave the description itself at size 12, so selecting it again gives exactly
    // the first width.
    EXPECT_EQ(ctx().getStringWidth("WAVE"), normal);
}

// cairo stops drawing for good after some errors; the context never passes it values that
// cause them, so whatever one view draws, the next view still draws.
TEST_F(DrawContextTest, HostileValuesLeaveTheContextUsable)
{
    const double nan = std::nan("");
    SharedPointer<CFontDesc> font(new CFontDesc("arial", 12), true);
    SharedPointer<CFontDesc> zeroSize(new CFontDesc("arial", 0), true);
    ctx().setFont(font.get());
    // cairo enters an error state when given invalid UTF-8, so these bytes must be replaced before
    // they reach it.
    ctx().drawString("bad \xff\xfe text \xc0\xaf", CRect(0, 0, 60, 20));
    EXPECT_GT(ctx().getStringWidth("\xe2\x82"), 0.0) << "an invalid sequence measures as a replacement mark";
    ctx().setFont(zeroSize.get());
    ctx().drawString("zero", CRect(0, 0, 60, 20));
    EXPECT_EQ(ctx().getStringWidth("zero"), 0.0);
    ctx().setLineWidth(-3);
    ctx().drawRect(CRect(0, 0, 10, 10), kDrawFilledAndStroked);
    ctx().setLineWidth(nan);
    ctx().drawEllipse(CRect(0, 0, 10, 10), kDrawStroked);
    ctx().setLineWidth(2);
    ctx().setDrawMode(kAntiAliasing);
    ctx().drawArc(CRect(0, 0, 60, 60), 0.f, 1e30f, true); // one turn, not 1e28 of them
    ctx().drawArc(CRect(0, 0, 60, 60), nan, 10.f, false);
    {
        // A matrix with NaN cannot be inverted, and cairo refuses such matrices with a lasting
        // error. Both drawing and clipping are tried under it.
        CDrawContext::Transform t(ctx(), CGraphicsTransform().translate(nan, 0));
        ctx().drawRect(CRect(0, 0, 10, 10), kDrawFilled);
        ctx().setClipRect(CRect(0, 0, 10, 10));
    }
    {
        // Scaling by zero collapses the plane to a point, which is another matrix without an
        // inverse.
        CDrawContext::Transform t(ctx(), CGraphicsTransform().scale(0, 0));
        ctx().drawLine(CPoint(0, 0), CPoint(10, 10));
    }
    // Clears the clip left by the block above, then resets mode and alpha, so that the last
    // rectangle can be compared with an exact colour.
    ctx().resetClipRect();
    ctx().setDrawMode(kAliasing);
    ctx().setGlobalAlpha(1.0f);
    ctx().setFillColor(kGreenCColor);
    ctx().drawRect(CRect(50, 50, 60, 60), kDrawFilled);
    ctx().setFont(font.get());
    EXPECT_GT(ctx().getStringWidth("still measured"), 20.0);
    EXPECT_EQ(image().getPixel(55, 55), kGreenCColor);
    // A cairo error stays set once it has occurred, so this one check covers the calls made on
    // this context above.
    EXPECT_EQ(cairo_status(ctx().getCairo()), CAIRO_STATUS_SUCCESS);
}

TEST(PlatformFontTest, InvalidUtf8IsReplacedAndValidTextKept)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, in UTF-8. One mark stands for each rejected byte: the
    // overlong pair C0 AF gives two, the encoded surrogate ED A0 80 three, and the cut-off E2 82
    // two. Valid sequences of two and four bytes pass unchanged.
    const std::string mark = "\xef\xbf\xbd";
    for (const Case& c : {Case{"plain", "plain"}, Case{"caf\xc3\xa9", "caf\xc3\xa9"}, Case{"\xf0\x9f\x8e\xb9", "\xf0\x9f\x8e\xb9"},
                          Case{"a\xffz", "a" + mark + "z"}, Case{"\xc0\xaf", mark + mark},
                          Case{"\xed\xa0\x80", mark + mark + mark}, Case{"end\xe2\x82", "end" + mark + mark}})
        EXPECT_EQ(PlatformFont::toValidUtf8(c.in), c.out) << c.in;
}
