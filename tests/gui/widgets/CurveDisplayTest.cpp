// Curve displays drawn on an offscreen frame: the pixel mapping, the curve, fill and gradient,
// channel bands and peak envelopes, the drawing cache, and dragging the active area.
#include "WidgetTestSupport.h"

#include "framework/display/SampleChannelProvider.h"
#include "framework/dsp/ProcessRandom.h"
#include "gui/widgets/CurveDisplayer.h"
#include "gui/widgets/CurveDisplayerWithActiveArea.h"
#include "gui/widgets/SampleDisplayer.h"
#include "support/DisplayFixtures.h"

#include <cmath>
#include <functional>
#include <vector>

using namespace Sunfold;
using namespace VSTGUI;
using KrvTest::inkCount;
using KrvTest::kBlue;
using KrvTest::kGreen;
using KrvTest::kRed;
using KrvTest::VectorSampleProvider;

namespace {

// A curve of any function; counts its draws of the content.
class FunctionCurve : public CurveDisplayer<&CustomClassName> {
public:
    // An unset function gives 0, so a view can be drawn before its test assigns a curve.
    float getValueAt(double x) override { return function ? function(x) : 0.0f; }
    void drawContent(CDrawContext* context) override
    {
        // A render served from the cache does not get here, so the counter tells redrawn content
        // from reused content.
        ++contentDraws;
        CurveDisplayer<&CustomClassName>::drawContent(context);
    }
    std::function<float(double)> function;
    int contentDraws = 0;
};

class PolaritySamples : public SampleDisplayer<&CustomClassName> {
public:
    // Lets the provider's polarity decide which peaks are drawn; the test of both envelopes
    // depends on it.
    bool usesPeakPolarity() override { return true; }
};

using AreaDisplay = CurveDisplayerWithActiveArea<SampleDisplayer<&CustomClassName>>;

// Each addView call starts over with its own sheet, frame and view, so a test can try several
// styles in turn. Drawing is judged by the alpha of the rendered pixels, where 0 means that
// nothing was drawn.
class CurveDisplayTest : public KrvTest::WidgetTest {
protected:
    // A view of the class's style at (0, 0, width, height) in a frame of the same size.
    template <class V>
    V* addView(int width, int height, const std::string& style)
    {
        // Styles already read would hide the new sheet, so they go before the file is written and
        // the view is made.
        destroyExecutionners();
        skinFile("curve.properties", "CustomClass.position = 0x0\nCustomClass.size = " + std::to_string(width) + "x" +
                                         std::to_string(height) + "\n" + style);
        openFrame(width, height);
        auto* view = new V();
        // An ASSERT macro needs a function returning void, so a failed add is only reported here
        // and the view is still returned.
        EXPECT_TRUE(frame_->addView(view));
        return view;
    }

    // The inked rows of one column.
    static std::vector<int> inkedRows(const CBitmap& image, int x)
    {
        // Rows are gathered from the top down, so front() is the highest inked row and back() the
        // lowest.
        std::vector<int> rows;
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixel(x, y).alpha > 0)
                rows.push_back(y);
        return rows;
    }
};

TEST_F(CurveDisplayTest, MarginsSetThePointsAndTheMapping)
{
    auto* curve = addView<FunctionCurve>(200, 50, "CustomClass.offset = 10x5\n");
    // The horizontal margin counts on both sides: 200 - 2 x 10 = 180 points. Position 0.5 is then
    // 10 + 0.5 x 179 = 99.5.
    EXPECT_EQ(curve->getNumPoints(), 180);
    EXPECT_DOUBLE_EQ(curve->positionToPixel(0.5), 99.5);
    EXPECT_DOUBLE_EQ(curve->valueToPixel(1.0), 5.0) << "the top margin";
    EXPECT_DOUBLE_EQ(curve->valueToPixel(-1.0), 44.0) << "height - 1 - marginY";

    struct RoundTrip {
        double pixel;
        double position;
        double value;
    };
    // The last case is 10 + 0.25 x 179 = 54.75. Values run downwards, so 0.5 lies a quarter of the
    // way from row 5 to row 44, at 14.75.
    for (const RoundTrip c : {RoundTrip{10.0, 0.0, 1.0}, RoundTrip{189.0, 1.0, -1.0}, RoundTrip{99.5, 0.5, 0.0},
                              RoundTrip{54.75, 0.25, 0.5}}) {
        EXPECT_NEAR(curve->pixelToPosition(c.pixel), c.position, 1e-12) << c.pixel;
        EXPECT_NEAR(curve->positionToPixel(c.position), c.pixel, 1e-12);
        const double py = curve->valueToPixel(c.value);
        EXPECT_NEAR(curve->pixelToValue(py), c.value, 1e-12) << c.value;
    }
    // Outside the curve the answers are clamped to the range.
    EXPECT_EQ(curve->pixelToPosition(0.0), 0.0);
    EXPECT_EQ(curve->pixelToPosition(500.0), 1.0);
    EXPECT_EQ(curve->pixelToValue(-20.0), 1.0);
    EXPECT_EQ(curve->pixelToValue(90.0), -1.0);
}

TEST_F(CurveDisplayTest, DegenerateViewsMapToTheLowerEndAndDrawNoCurve)
{
    // 2 × 10 margin + 1: a single point, no curve.
    auto* curve = addView<FunctionCurve>(21, 11, "CustomClass.offset = 10x5\nCustomClass.curveColor = #FF0000\n"
                                                 "CustomClass.fillColor = #00FF00\n");
    curve->function = [](double) { return 0.5f; };
    // 21 - 20 leaves one point, so there is no span to divide by: any pixel gives position 0 and
    // any position gives the margin, 10.
    EXPECT_EQ(curve->getNumPoints(), 1);
    EXPECT_EQ(curve->pixelToPosition(15.0), 0.0);
    EXPECT_EQ(curve->positionToPixel(0.7), 10.0);
    // Top and bottom coincide at row 5, since 11 - 1 - 5 = 5, so the lower end of the range is the
    // answer.
    EXPECT_EQ(curve->pixelToValue(3.0), -1.0) << "no room between the margins";
    // Curve and fill colours are both set and the value is not 0, so no ink means that drawing was
    // skipped.
    EXPECT_EQ(inkCount(render()), 0);

    auto* narrow = addView<FunctionCurve>(10, 11, "CustomClass.offset = 10x0\nCustomClass.curveColor = #FF0000\n");
    // 10 - 20 would be -10; the count is held at 0.
    EXPECT_EQ(narrow->getNumPoints(), 0) << "never negative";
    EXPECT_EQ(inkCount(render()), 0);
}

TEST_F(CurveDisplayTest, FillWithoutGradientIsOneLinePerColumn)
{
    // Only a fill colour is given, so all ink comes from the fill. With 21 rows, the value 0.5
    // lies at (1 - 0.5) / 2 x 20 = row 5.
    auto* curve = addView<FunctionCurve>(40, 21, "CustomClass.fillColor = #FF0000\n");
    curve->function = [](double) { return 0.5f; };
    CBitmap& image = render();
    // Zero line at row 10, the curve at row 5: every column is red from the curve to the line.
    for (int x = 1; x < 39; ++x) {
        EXPECT_GT(image.getPixel(x, 7).alpha, 0) << x;
        EXPECT_EQ(image.getPixel(x, 7).red, 255) << x;
        EXPECT_EQ(image.getPixel(x, 14).alpha, 0) << x << ": nothing below the zero line";
    }
    // Row 2 is above the curve's row 5.
    EXPECT_EQ(image.getPixel(20, 2).alpha, 0) << "nothing above the curve";
}

TEST_F(CurveDisplayTest, GradientOfAFlatCurveIsOnePointPerColumn)
{
    auto* curve = addView<FunctionCurve>(40, 21,
                                         "CustomClass.fillColor = #FF0000\nCustomClass.fillWithGradient = true\n"
                                         "CustomClass.fillColorGradientEnd = #0000FF\n");
    curve->function = [](double) { return 0.0f; };
    CBitmap& image = render();
    // The curve lies on the zero line, so the gradient has no length, yet each of the 40 columns
    // still gets one pixel of the start colour.
    EXPECT_EQ(inkCount(image), 40);
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(image.getPixel(x, 10), kRed) << x;
}

TEST_F(CurveDisplayTest, GradientRunsFromTheZeroLineToTheCurve)
{
    auto* curve = addView<FunctionCurve>(10, 21,
                                         "CustomClass.fillColor = #FF0000\nCustomClass.fillWithGradient = true\n"
                                         "CustomClass.fillColorGradientEnd = #0000FF\n");
    // The value 1 puts the curve at row 0, so each column is filled over rows 9 down to 0.
    curve->function = [](double) { return 1.0f; };
    CBitmap& image = render();
    // Ten points above the zero line (row 10): the first red, then towards blue.
    EXPECT_EQ(image.getPixel(4, 9), kRed);
    // Row 4 is five steps above row 9, so t = 5 / 10 and 255 x 0.5 = 127.5 is cut to 127.
    EXPECT_EQ(image.getPixel(4, 4), CColor(127, 0, 127)) << "t = 0.5, channels truncated";
    EXPECT_EQ(image.getPixel(4, 10).alpha, 0) << "the zero line itself is not filled";
}

TEST_F(CurveDisplayTest, GradientRandomization)
{
    const std::string style = "CustomClass.fillColor = #FF0000\nCustomClass.fillWithGradient = true\n"
                              "CustomClass.fillColorGradientEnd = #0000FF\n";
    // Each call makes a new view, so no cached drawing carries over. The curve is 0 at the first
    // position alone and 1 elsewhere, which gives one single-point column and 29 full ones.
    auto renderCurve = [&](const std::string& extra) {
        auto* curve = addView<FunctionCurve>(30, 21, style + extra);
        curve->function = [](double x) { return x == 0.0 ? 0.0f : 1.0f; };
        std::vector<CColor> pixels;
        CBitmap& image = render();
        for (int x = 0; x < 30; ++x)
            for (int y = 0; y < 21; ++y)
                pixels.push_back(image.getPixel(x, y));
        return pixels;
    };
    // The generator is shared by the whole process, so its state must be set before it can be
    // compared.
    Dsp::ProcessRandom::reseed();
    EXPECT_EQ(renderCurve(""), renderCurve("")) << "randomization 0 renders identically";
    EXPECT_EQ(Dsp::ProcessRandom::current(), Dsp::ProcessRandom::kSeed) << "and draws nothing";

    const auto first = renderCurve("CustomClass.gradientRandomization = 1\n");
    // Column 0 is on the zero line (one draw); the other 29 columns take a draw and a double step.
    std::uint32_t expected = Dsp::ProcessRandom::kSeed;
    // Column 0 takes one step and each other column 1 + 2, so the state moves on by 1 + 29 x 3 =
    // 88 steps.
    for (int i = 0; i < 1 + 29 * 3; ++i)
        expected = Dsp::ProcessRandom::step(expected);
    EXPECT_EQ(Dsp::ProcessRandom::current(), expected);
    // The generator is not reseeded in between, so the second render goes on from the advanced
    // state.
    EXPECT_NE(first, renderCurve("CustomClass.gradientRandomization = 1\n")) << "changes per redraw";
}

TEST(CurveRandom, DrawsArePinned)
{
    // The generator's first states from 568731, and the combined double step.
    std::uint32_t x = 568731u;
    x = Dsp::ProcessRandom::step(x);
    // Unsigned arithmetic wraps at 32 bits, and that wrap is part of the pinned sequence.
    EXPECT_EQ(x, 568731u * 1664525u + 1013904223u);
    // Two steps of s x a + c make s x a x a + c x (a + 1), which modulo 2^32 gives the two
    // constants below. The states 0 and 0xFFFFFFFF test both ends of the range.
    for (std::uint32_t s : {0u, 568731u, 0xFFFFFFFFu, 123456789u})
        EXPECT_EQ(Dsp::ProcessRandom::step(Dsp::ProcessRandom::step(s)), s * 389569705u + 1196435762u) << s;
}

TEST_F(CurveDisplayTest, PeakPolarityTwoDrawsBothEnvelopes)
{
    auto* view = addView<PolaritySamples>(20, 21, "CustomClass.curveColor = #FF0000\n");
    VectorSampleProvider provider(std::vector<float>(20, 0.5f), 1, 2);
    // The view is given a plain pointer, so the provider has to outlive the renders that read it.
    view->provider = &provider;
    render();
    // The view is 20 wide without margins, so there are 20 columns, each read once for the upper
    // and once for the lower envelope.
    EXPECT_EQ(provider.reads, 40) << "one value per column and envelope";
    EXPECT_EQ(provider.peakMode, SampleProvider::kNegative) << "the lower envelope last";

    VectorSampleProvider positiveOnly(std::vector<float>(20, 0.5f), 1, 0);
    view->provider = &positiveOnly;
    // Assigning the provider does not drop the cached drawing. Without this call the render could
    // reuse it and the new provider would see no reads.
    view->dropCache();
    render();
    EXPECT_EQ(positiveOnly.reads, 20);
}

TEST_F(CurveDisplayTest, StereoChannelsAreStackedChannelZeroOnTop)
{
    auto* view = addView<SampleDisplayer<&CustomClassName>>(20, 41, "CustomClass.curveColor = #FF0000\n");
    // Left at +1, right at -1 (interleaved).
    std::vector<float> values;
    for (int i = 0; i < 20; ++i) {
        values.push_back(1.0f);
        values.push_back(-1.0f);
    }
    VectorSampleProvider stereo(values);
    // This provider sits between the view and the interleaved samples and presents them as two
    // channels; both objects must live through the render.
    SampleChannelProvider channels;
    channels.source = &stereo;
    channels.channelCount = 2;
    view->provider = &channels;
    const std::vector<int> rows = inkedRows(render(), 10);
    // Band 1 (top) spans rows 0..20, band 0 rows 20..40: +1 of channel 0 at the very top, -1 of
    // channel 1 at the very bottom.
    ASSERT_FALSE(rows.empty());
    // With the channels swapped, -1 would fall at the bottom of the top band and +1 at the top of
    // the lower one, so the ink would gather around row 20 instead.
    EXPECT_EQ(rows.front(), 0);
    EXPECT_EQ(rows.back(), 40);
    // One row next to each edge is allowed for the width of the line.
    for (int y : rows)
        EXPECT_TRUE(y <= 1 || y >= 39) << y;
}

TEST_F(CurveDisplayTest, CacheIsDrawnOnceAndDroppedByAScroll)
{
    auto* curve = addView<FunctionCurve>(20, 20, "CustomClass.curveColor = #FF0000\n");
    render();
    render();
    // Two renders and one content draw: the second came from the cache.
    EXPECT_EQ(curve->contentDraws, 1);
    EXPECT_TRUE(curve->hasCache());

    auto* area = addView<AreaDisplay>(20, 20, "CustomClass.curveColor = #FF0000\n");
    render();
    ASSERT_TRUE(area->hasCache());
    // Scrolling changes what the curve shows, so the old drawing must go and the view must also be
    // marked for redraw.
    area->setScrollPosition(0.5);
    EXPECT_FALSE(area->hasCache());
    EXPECT_TRUE(area->isDirty());
}

TEST_F(CurveDisplayTest, AFailingSourceDrawsNothingAndIsTriedAgain)
{
    auto* view = addView<SampleDisplayer<&CustomClassName>>(20, 20, "CustomClass.curveColor = #FF0000\n");
    VectorSampleProvider provider(std::vector<float>(20, 0.5f));
    provider.throwOnRead = true;
    view->provider = &provider;
    EXPECT_EQ(inkCount(render()), 0);
    // The failed drawing must not be kept as a cache, or the render below would show an empty view
    // although the source works again.
    EXPECT_FALSE(view->hasCache());
    provider.throwOnRead = false;
    EXPECT_GT(inkCount(render()), 0);

    // A style value that cannot be read: nothing of the item is drawn.
    auto* bad = addView<FunctionCurve>(20, 20, "CustomClass.curveColor = #FF0000\nCustomClass.curveLineWidth = wide\n");
    (void)bad;
    // The curve colour is valid and an unset function would draw along the zero line, so the lack
    // of ink comes from the unreadable width.
    EXPECT_EQ(inkCount(render()), 0);
}

TEST_F(CurveDisplayTest, ActiveAreaIsPaintedOverTheCache)
{
    // A width of 101 puts position p at pixel p x 100, so the area 0.2 to 0.6 covers columns 20 to
    // 60. Column 40 is inside, 10 and 70 outside.
    auto* view = addView<AreaDisplay>(101, 20, "");
    view->activeAreaColor = kGreen;
    view->activeAreaStart = 0.2f;
    view->activeAreaEnd = 0.6f;
    CBitmap& image = render();
    EXPECT_EQ(image.getPixel(40, 10), kGreen);
    EXPECT_EQ(image.getPixel(10, 10).alpha, 0);
    EXPECT_EQ(image.getPixel(70, 10).alpha, 0);
    // The flag is a plain field and the cache is not dropped, so the area can only vanish if it is
    // painted apart from the cached drawing.
    view->activeAreaShown = false;
    EXPECT_EQ(inkCount(render()), 0);
}

TEST_F(CurveDisplayTest, DraggingTheActiveArea)
{
    // As the view is 101 wide, the helpers below can take positions and turn them into pixels with
    // x x 100.
    auto* view = addView<AreaDisplay>(101, 20, "");
    const CButtonState left(kLButton);
    auto press = [&](double x) {
        CPoint where(x * 100.0, 10);
        return view->onMouseDown(where, left);
    };
    auto move = [&](double x) {
        CPoint where(x * 100.0, 10);
        return view->onMouseMoved(where, left);
    };
    // Sets the area directly, so each case starts from known ends whatever the last drag did.
    auto area = [&](float start, float end) {
        view->activeAreaStart = start;
        view->activeAreaEnd = end;
    };

    area(0.2f, 0.6f);
    // 0.22 is only 0.02 from the start, so the press grabs that end and moves it to the pointer at
    // once.
    EXPECT_EQ(press(0.22), kMouseEventHandled);
    EXPECT_EQ(view->dragMode, AreaDisplay::kDragStart);
    EXPECT_NEAR(view->activeAreaStart, 0.22f, 1e-6f);
    // The pointer passes the end at 0.6; the start is held there and the two do not change places.
    move(0.8);
    EXPECT_NEAR(view->activeAreaStart, 0.6f, 1e-6f) << "the start stops at the end";

    area(0.2f, 0.6f);
    press(0.58);
    EXPECT_EQ(view->dragMode, AreaDisplay::kDragEnd);

    area(0.2f, 0.6f);
    // 0.4 is 0.2 away from either end, so the whole area is grabbed and the press itself moves
    // nothing.
    press(0.4);
    EXPECT_EQ(view->dragMode, AreaDisplay::kDragArea);
    EXPECT_NEAR(view->activeAreaStart, 0.2f, 1e-6f);
    EXPECT_NEAR(view->activeAreaEnd, 0.6f, 1e-6f);

    area(0.6f, 0.9f);
    // The mode is set by hand, so the move is tested without a press before it.
    view->dragMode = AreaDisplay::kDragArea;
    move(0.95);
    // The area keeps its width of 0.3 at the right end, stopping at 0.7 to 1.0 instead of
    // shrinking.
    EXPECT_NEAR(view->activeAreaStart, 0.7f, 1e-6f);
    EXPECT_NEAR(view->activeAreaEnd, 1.0f, 1e-6f);

    // Another button, or a hidden area: no drag.
    CPoint where(40, 10);
    EXPECT_EQ(view->onMouseDown(where, CButtonState(kRButton)), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    // The mode was still kDragArea from the move above, so the right press has to reset it.
    EXPECT_EQ(view->dragMode, AreaDisplay::kDragNone);
    view->activeAreaShown = false;
    EXPECT_EQ(press(0.4), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    // No drag is under way, so the release is left to others.
    EXPECT_EQ(view->onMouseUp(where, left), kMouseEventNotHandled);
}

} // namespace
