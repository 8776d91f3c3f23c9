// Vector boxes, text boxes, bitmap boxes and borders drawn on an offscreen frame.
#include "WidgetTestSupport.h"

#include "gui/view/COffscreenContext.h"
#include "gui/widgets/BitmapBox.h"
#include "gui/widgets/IBorderDrawer.h"
#include "gui/widgets/TextVectorBox.h"
#include "gui/widgets/VectorBox.h"

using namespace Sunfold;
using namespace VSTGUI;
using KrvTest::inkCount;
using KrvTest::kBlue;
using KrvTest::kGreen;
using KrvTest::kRed;

namespace {

using Box = VectorBox<&CustomClassName>;
using TextBox = TextVectorBox<&CustomClassName>;
using Strip = BitmapBox<&CustomClassName>;

// Each test writes its style into the skin folder first, then opens a frame and makes the widget,
// because the widget takes its look from the sheet.
class BoxesTest : public KrvTest::WidgetTest {
protected:
    // A box of the class's style at (10, 10, 50, 40) in a fresh 60 × 50 frame.
    template <class B>
    B* addBox(const std::string& style)
    {
        // A sheet that already exists would not see the rewritten box.properties, so the
        // singletons are torn down before each new style. This lets one test call addBox several
        // times with different styles.
        destroyExecutionners();
        // Position 10x10 and size 40x30 give the rectangle (10, 10, 50, 40) that the pixel checks
        // rely on: its centre is (30, 25), and x = 50 is the first column outside.
        skinFile("box.properties", "CustomClass.position = 10x10\nCustomClass.size = 40x30\n" + style);
        openFrame(60, 50);
        // The box is not deleted in the tests: addView hands it to the frame. A test that calls
        // addBox again should use only the newest pointer.
        auto* box = new B();
        EXPECT_TRUE(frame_->addView(box));
        return box;
    }
};

TEST_F(BoxesTest, ShapesFollowTheRadius)
{
    struct Case {
        const char* radius;
        bool cornerInked; // the box's own top-left pixel
        bool cornerExact; // drawn without antialiasing: fully opaque red
    };
    // Radius 0 gives a plain rectangle with a fully red corner pixel, -1 an ellipse and 4 a
    // rounded rectangle; both of the latter leave the corner pixel empty.
    for (const Case c : {Case{"0", true, true}, Case{"-1", false, false}, Case{"4", false, false}}) {
        SCOPED_TRACE(c.radius);
        addBox<Box>(std::string("CustomClass.backgroundColor = #FF0000\nCustomClass.radius = ") + c.radius + "\n");
        CBitmap& image = render();
        EXPECT_EQ(image.getPixel(30, 25), kRed) << "the centre is filled";
        EXPECT_EQ(image.getPixel(10, 10).alpha > 0, c.cornerInked);
        EXPECT_EQ(image.getPixel(10, 10) == kRed, c.cornerExact);
        EXPECT_EQ(image.getPixel(9, 25).alpha, 0) << "nothing outside the view";
        EXPECT_EQ(image.getPixel(50, 25).alpha, 0);
    }
    // The rounded rectangle keeps most of its edge, unlike the ellipse.
    addBox<Box>("CustomClass.backgroundColor = #FF0000\nCustomClass.radius = 4\n");
    // The middle of the top edge is far from the corners, so a radius of 4 leaves it fully red.
    EXPECT_EQ(render().getPixel(30, 10), kRed);
    addBox<Box>("CustomClass.backgroundColor = #FF0000\nCustomClass.radius = -1\n");
    // Pixel (12, 12) is inside the view but outside the ellipse with half-axes 20 and 15: from the
    // centre, (17.5/20)² + (12.5/15)² is about 1.46, more than 1.
    EXPECT_EQ(render().getPixel(12, 12).alpha, 0);
}

TEST_F(BoxesTest, StrokeOnlyWhenTheFrameColourIsVisibleWideAndNotTheFill)
{
    // The filled box alone, as the measure of a box drawn without a frame.
    addBox<Box>("CustomClass.backgroundColor = #FF0000\n");
    const int fillOnly = inkCount(render());
    ASSERT_GT(fillOnly, 0);

    // Half-transparent, so that a stroke over the fill would show as a darker edge.
    addBox<Box>("CustomClass.backgroundColor = #FF000080\nCustomClass.borderColor = #FF000080\nCustomClass.borderWidth = 6\n");
    // A half-transparent stroke over the same fill would raise the alpha from about one half to
    // three quarters. The samples from y = 10 to 16 cross the 6 pixel edge zone and must match the
    // centre, and the equal ink count shows that nothing was drawn outside the fill.
    CBitmap& same = render();
    EXPECT_EQ(inkCount(same), fillOnly);
    for (int y : {10, 12, 14, 16})
        EXPECT_EQ(same.getPixel(30, y), same.getPixel(30, 25)) << "a frame of the fill colour is not stroked";

    // No fill colour is given here, so any ink could only come from the frame.
    addBox<Box>("CustomClass.borderColor = #0000FF\nCustomClass.borderWidth = 0\n");
    EXPECT_EQ(inkCount(render()), 0) << "width 0 strokes nothing";

    addBox<Box>("CustomClass.backgroundColor = #FF0000\nCustomClass.borderColor = #0000FF\nCustomClass.borderWidth = 2\n");
    CBitmap& image = render();
    // Fill and frame both cover this edge pixel, so pure blue means that the frame is drawn last.
    EXPECT_EQ(image.getPixel(30, 10), kBlue) << "the frame is over the fill";
    EXPECT_EQ(image.getPixel(30, 25), kRed);

    addBox<Box>("CustomClass.borderColor = #0000FF\nCustomClass.borderWidth = 2\n");
    CBitmap& strokeOnly = render();
    EXPECT_EQ(strokeOnly.getPixel(30, 10), kBlue);
    EXPECT_EQ(strokeOnly.getPixel(30, 25).alpha, 0) << "no fill when the fill colour is transparent";
}

TEST_F(BoxesTest, HoverSwitchesTheSetAndInvalidates)
{
    Box* box = addBox<Box>("CustomClass.backgroundColor = #FF0000\nCustomClass.backgroundColor.hover = #00FF00\n");
    EXPECT_EQ(render().getPixel(30, 25), kRed);
    // The pointer goes to the centre of the box, which must switch it to the hover colours; moving
    // to (1, 1), inside the frame but outside the box, must switch it back.
    platform_->mouseMoved(CPoint(30, 25), 0);
    EXPECT_TRUE(box->isHovered());
    platform_->render();
    EXPECT_EQ(platform_->getImage()->getPixel(30, 25), kGreen);
    platform_->mouseMoved(CPoint(1, 1), 0);
    EXPECT_FALSE(box->isHovered());
    platform_->render();
    EXPECT_EQ(platform_->getImage()->getPixel(30, 25), kRed);

    // The hover colour is present on purpose: hasHover = false must keep the box out of the hover
    // state even when a hover key exists.
    box = addBox<Box>("CustomClass.hasHover = false\nCustomClass.backgroundColor.hover = #00FF00\n");
    platform_->mouseMoved(CPoint(30, 25), 0);
    EXPECT_FALSE(box->isHovered());
    EXPECT_EQ(box->getProperties(VARIANT_SELECTED), nullptr) << "a plain box has no selected set";
}

TEST_F(BoxesTest, SetValueKeepsTheValueUnclamped)
{
    Box* box = addBox<Box>("");
    // 3.5 is past the top of the 0 to 1 range used by the other controls here. It must come back
    // unchanged and leave the view rectangle as the style set it.
    box->setValue(3.5f);
    EXPECT_EQ(box->getValue(), 3.5f);
    EXPECT_EQ(box->getViewSize(), CRect(10, 10, 50, 40));
}

TEST_F(BoxesTest, TextBoxSelectedOnlyAtExactlyOne)
{
    // The combined state has its own key with the suffixes in the order selected, then hover. Each
    // state has a different colour, so the drawn pixel tells which set was used.
    TextBox* box = addBox<TextBox>("CustomClass.backgroundColor = #FF0000\nCustomClass.backgroundColor.selected = #00FF00\n"
                                   "CustomClass.backgroundColor.selected.hover = #0000FF\n");
    box->setValue(1.0f);
    EXPECT_EQ(box->getVariant(), VARIANT_SELECTED);
    EXPECT_EQ(render().getPixel(30, 25), kGreen);
    // Selection is an exact comparison with 1, not a threshold, so even 0.999 gives the plain set.
    box->setValue(0.999f);
    EXPECT_EQ(box->getVariant(), VARIANT_NONE);
    EXPECT_EQ(render().getPixel(30, 25), kRed);
    box->setValue(1.0f);
    // The value is still 1 when the pointer enters, so both conditions hold and the combined
    // variant is chosen.
    platform_->mouseMoved(CPoint(30, 25), 0);
    EXPECT_EQ(box->getVariant(), VARIANT_SELECTED_HOVER);
    EXPECT_EQ(render().getPixel(30, 25), kBlue);
}

TEST_F(BoxesTest, TextTakesTextAlphaUnlessTransparent)
{
    // Ink of the text alone: the box has no fill and no frame.
    TextBox* box = addBox<TextBox>("CustomClass.foregroundColor = #0000FF\n");
    box->setText("HHHH");
    // The text colour is opaque blue, so the alpha of the ink comes from this call. The strongest
    // pixel must stay near 128: the upper bound of 129 leaves one step for rounding, and the lower
    // one shows that text was really drawn.
    box->setTextAlpha(128);
    CBitmap& image = render();
    int maxAlpha = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            maxAlpha = std::max<int>(maxAlpha, image.getPixel(x, y).alpha);
    EXPECT_GT(maxAlpha, 100);
    EXPECT_LE(maxAlpha, 129);

    box = addBox<TextBox>(""); // foreground defaults to the transparent border colour
    box->setText("HHHH");
    // Full text alpha must not make a transparent colour visible, so no ink is expected.
    box->setTextAlpha(255);
    EXPECT_EQ(inkCount(render()), 0);

    box = addBox<TextBox>("CustomClass.foregroundColor = #0000FF\n");
    // A null pointer is accepted and stored as an empty string.
    box->setText(nullptr);
    EXPECT_EQ(box->getText(), "");
    EXPECT_EQ(inkCount(render()), 0);
}

TEST_F(BoxesTest, TextAlignmentAndPaddingPlaceTheText)
{
    TextBox* box = addBox<TextBox>("CustomClass.foregroundColor = #0000FF\nCustomClass.align = left\n"
                                   "CustomClass.horizontalPadding = 5\n");
    box->setText("I");
    CRect ink = KrvTest::inkBounds(render());
    ASSERT_FALSE(ink.isEmpty());
    // The box starts at x = 10 and the padding adds 5, so ink cannot begin before 15. The upper
    // limit leaves room for the blank space beside the glyph.
    EXPECT_GE(ink.left, 15);
    EXPECT_LT(ink.left, 20);

    box = addBox<TextBox>("CustomClass.foregroundColor = #0000FF\nCustomClass.align = right\n");
    box->setText("I");
    ink = KrvTest::inkBounds(render());
    // With right alignment the ink has to end close to the box's right edge at 50 without crossing
    // it.
    EXPECT_GT(ink.right, 44);
    EXPECT_LE(ink.right, 50);
}

// A text box that clips its text to the text rectangle.
class ClippedTextBox : public TextBox {
public:
    // The only difference from TextBox, so the test below can compare the same style and text with
    // and without clipping.
    bool clipText() const override { return true; }
};

TEST_F(BoxesTest, ClippedTextStaysInsideItsRectangle)
{
    // A padding of 6 on both sides shrinks the text rectangle from 10..50 to 16..44. The twelve
    // letters are wider than these 28 pixels, so only clipping can keep the ink inside.
    TextBox* box = addBox<ClippedTextBox>("CustomClass.foregroundColor = #0000FF\nCustomClass.horizontalPadding = 6\n");
    box->setText("WWWWWWWWWWWW");
    const CRect ink = KrvTest::inkBounds(render());
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left, 16);
    EXPECT_LE(ink.right, 44);

    box = addBox<TextBox>("CustomClass.foregroundColor = #0000FF\nCustomClass.horizontalPadding = 6\n");
    box->setText("WWWWWWWWWWWW");
    EXPECT_LT(KrvTest::inkBounds(render()).left, 16) << "unclipped text runs over the padding";
}

// A strip of five bands: red, green, blue, white, black.
const std::vector<CColor> kBands = {kRed, kGreen, kBlue, kWhiteCColor, kBlackCColor};

TEST_F(BoxesTest, BitmapBoxMapsValuesToFiveFrames)
{
    // Five bands of 8 x 10 pixels make a strip 50 high. The style gives no size, so the view takes
    // one frame's size, 50 / 5 = 10 high, and lies at (5, 5, 13, 15).
    KrvTest::writeStrip(skinFolder() + "strip.png", 8, 10, kBands);
    destroyExecutionners();
    skinFile("box.properties", "CustomClass.backgroundBitmap = strip.png\nCustomClass.position = 5x5\n");
    openFrame(30, 30);
    auto* box = new Strip(5);
    ASSERT_TRUE(frame_->addView(box));
    EXPECT_EQ(box->getViewSize(), CRect(5, 5, 13, 15));
    EXPECT_EQ(box->getNumFrames(), 5);

    struct Case {
        float value;
        int frame;
    };
    // The value is scaled by the last index, 4, and rounded: 0.125 gives 0.5 and moves up to frame
    // 1, while 0.124 gives 0.496 and stays at 0. The case 0.0 comes last, so the check after the
    // loop starts from frame 0.
    for (const Case c : {Case{0.5f, 2}, Case{0.124f, 0}, Case{0.125f, 1}, Case{1.0f, 4}, Case{0.0f, 0}}) {
        SCOPED_TRACE(c.value);
        box->setValue(c.value);
        EXPECT_EQ(box->getFrameIndex(), c.frame);
        EXPECT_EQ(render().getPixel(8, 10), kBands[c.frame]);
    }
    box->setValue(2.0f);
    EXPECT_EQ(box->getFrameIndex(), 0) << "a value past the strip keeps the frame";

    // Unlike setValue, setFrame clamps to the strip and sets the value to match: 7 becomes frame 4
    // with value 1, and -3 becomes frame 0 with value 0.
    box->setFrame(7);
    EXPECT_EQ(box->getFrameIndex(), 4);
    EXPECT_EQ(box->getValue(), 1.0f);
    EXPECT_EQ(render().getPixel(8, 10), kBlackCColor);
    box->setFrame(-3);
    EXPECT_EQ(box->getFrameIndex(), 0);
    EXPECT_EQ(box->getValue(), 0.0f);
}

// A bitmap box of any size over one strip, to count frames of views the style does not size.
class SizedStrip : public AbstractBitmapBox {
public:
    // The frames are counted here and not left to the base constructor, because a virtual call
    // made there would not reach this class's getBitmap, and strip_ would not be set yet. The
    // strip is only borrowed and must outlive the view.
    SizedStrip(const CRect& r, CBitmap* strip) : AbstractBitmapBox(r, 0), strip_(strip) { updateFrameCount(); }
    CBitmap* getBitmap() const override { return strip_; }

private:
    CBitmap* strip_;
};

TEST_F(BoxesTest, FrameCountTruncates)
{
    CBitmap strip(10, 100);
    // 100 / 30 is 3.33, and the partial frame is dropped. The count never falls below 1 in these
    // cases: a zero height must not be divided by, and 100 / 300 would truncate to 0.
    EXPECT_EQ(SizedStrip(CRect(0, 0, 10, 30), &strip).getNumFrames(), 3);
    EXPECT_EQ(SizedStrip(CRect(0, 0, 10, 0), &strip).getNumFrames(), 1) << "a view of no height";
    EXPECT_EQ(SizedStrip(CRect(0, 0, 10, 30), nullptr).getNumFrames(), 1) << "no strip";
    EXPECT_EQ(SizedStrip(CRect(0, 0, 10, 300), &strip).getNumFrames(), 1) << "a strip shorter than the view";
    SizedStrip box(CRect(0, 0, 10, 30), &strip);
    // SizedStrip declares no class name of its own, so the base's name is reported, and the type
    // check also accepts an ancestor.
    EXPECT_STREQ(box.getClassName(), "AbstractBitmapBox");
    EXPECT_TRUE(box.isTypeOf("CControl"));
}

TEST_F(BoxesTest, BitmapBoxWithoutStripIsOnePixel)
{
    skinFile("box.properties", "CustomClass.position = 3x4\n");
    // Five frames are asked for, but there is no strip to divide, so the count is 1 and the size
    // falls back to 1x1 at the styled position.
    Strip box(5);
    EXPECT_EQ(box.getViewSize(), CRect(3, 4, 4, 5));
    EXPECT_EQ(box.getNumFrames(), 1);
}

// Draws the border of one record into a 20 × 20 bitmap.
class BorderProbe : public IBorderDrawer {
public:
    // Hands out the probe's own record, so a test sets up a border by writing to its fields, with
    // no style sheet involved.
    const IBorderProperties* getBorderProperties() const override { return &record; }
    IBorderProperties record;
};

TEST(BorderDrawer, MasksSelectTheSides)
{
    struct Case {
        const char* mask;
        std::int32_t width;
        bool top, right, bottom, left;
        bool thirdRing; // the pixel (2, 10), three rings in from the left
    };
    // An empty mask selects all four sides, while a mask of unknown letters such as "q" selects
    // none. With width 3 the full border reaches the third ring at x = 2, but a single side chosen
    // by "l" does not.
    for (const Case c : {Case{"tb", 1, true, false, true, false, false}, Case{"", 1, true, true, true, true, false},
                         Case{"q", 1, false, false, false, false, false}, Case{"", 3, true, true, true, true, true},
                         Case{"l", 3, false, false, false, true, false}}) {
        SCOPED_TRACE(std::string(c.mask) + " " + std::to_string(c.width));
        BorderProbe probe;
        probe.record.borderColor = kRed;
        probe.record.border = c.width;
        probe.record.borderMask = IBorderDrawer::parseBorderMask(c.mask);
        SharedPointer<COffscreenContext> context(COffscreenContext::create(20, 20), true);
        probe.drawBorder(context.get(), CRect(0, 0, 20, 20));
        // Drawing is ended before the bitmap is read, so the pixels checked below are complete.
        context->endDraw();
        const CBitmap& image = *context->getBitmap();
        EXPECT_EQ(image.getPixel(10, 0).alpha > 0, c.top);
        // The right and bottom sides accept either of two pixels, since the line may lie a little
        // inside the edge there.
        EXPECT_EQ(image.getPixel(19, 10).alpha > 0 || image.getPixel(17, 10).alpha > 0, c.right);
        EXPECT_EQ(image.getPixel(10, 19).alpha > 0 || image.getPixel(10, 17).alpha > 0, c.bottom);
        EXPECT_EQ(image.getPixel(0, 10).alpha > 0, c.left);
        EXPECT_EQ(image.getPixel(2, 10).alpha > 0, c.thirdRing);
        EXPECT_EQ(image.getPixel(10, 10).alpha, 0) << "the inside stays empty";
    }
}

TEST(BorderDrawer, NothingWithoutWidthRecordOrWish)
{
    class NoWish : public BorderProbe {
        bool wantsBorder() const override { return false; }
    };
    // This probe has a visible colour and leaves the width at its default, so the missing width
    // alone must stop the drawing. The other one has colour and width, and only wantsBorder stops
    // it.
    BorderProbe zero;
    zero.record.borderColor = kRed;
    NoWish refusing;
    refusing.record.borderColor = kRed;
    refusing.record.border = 2;
    // The cast gives both list elements the same pointer type, which the loop's braced list needs
    // to deduce its element type.
    for (BorderProbe* probe : {&zero, static_cast<BorderProbe*>(&refusing)}) {
        SharedPointer<COffscreenContext> context(COffscreenContext::create(20, 20), true);
        probe->drawBorder(context.get(), CRect(0, 0, 20, 20));
        context->endDraw();
        EXPECT_EQ(inkCount(*context->getBitmap()), 0);
    }
}

} // namespace
