// The fader: geometry of handle, strip and fill, presses, steps, fine moves and notifications.
#include "ControlTestSupport.h"

#include "gui/widgets/CustomFader.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// Places a fader from skin text, sets a value or sends presses and moves, and checks geometry,
// value and notifications. Drawing and pointing use different scales: the 10 wide handle travels
// 90 of the 100 pixels, while a press maps the 96 pixels between two margins of 2, so x = 50 gives
// (50 - 2) / 96 = 0.5. Hook calls, the begin and end of host edits, and listener events are
// recorded separately, since some actions reach only part of them. A drag is down(), any moves,
// then up().
class FaderTest : public KrvTest::ControlTest {
protected:
    // A horizontal fader "f", 100 x 20 at the origin, handle 10 x 20.
    CustomFader* fader(const std::string& style = "", std::int32_t parameter = -1)
    {
        // style comes last so that a test can override a default by repeating its key, as the
        // vertical test does with f.size.
        makeRoot("f.size = 100x20\nf.handleSize = 10x20\nf.fillColor = #00ff00\nf.backgroundColor = #000000\n"
                 "f.borderColor = #000000\nf.handleBackgroundColor = #ff0000\nf.handleBorderColor = #ff0000\n" +
                 style);
        return add(new CustomFader("f", parameter), "f");
    }
};

TEST_F(FaderTest, HorizontalGeometryAtHalf)
{
    CustomFader* f = fader();
    f->setValue(0.5f);
    EXPECT_EQ(f->getHandleRect(), CRect(45, 0, 55, 20));
    EXPECT_EQ(f->getStripRect(), CRect(0, 8, 100, 12));
    EXPECT_EQ(f->getFillRect(), CRect(0, 8, 47, 12)) << "int(0.5 x 95) from the strip's left end";
    const CBitmap& image = render();
    // The handle covers 45..55 and the fill 0..47, so x = 46 lies in both and shows that the
    // handle is drawn on top. y = 10 is inside the strip's 8..12.
    EXPECT_EQ(image.getPixel(46, 10), KrvTest::kRed) << "the handle";
    EXPECT_EQ(image.getPixel(30, 10), KrvTest::kGreen) << "the fill";
    EXPECT_EQ(image.getPixel(70, 10), CColor(0, 0, 0)) << "the background";
}

TEST_F(FaderTest, VerticalBipolarFillsFromTheMiddle)
{
    CustomFader* f = fader("f.size = 20x100\nf.handleSize = 20x10\nf.isHorizontal = false\nf.bipolar = true\n");
    EXPECT_TRUE(f->isBipolar());
    f->setValue(0.25f);
    EXPECT_EQ(f->getFillRect(), CRect(8, 50, 12, 73)) << "from the middle down to the value";
    // Values grow upwards: the handle's top is (1 - 0.25) x 90 = 67.5, placed at 68.
    EXPECT_EQ(f->getHandleRect(), CRect(0, 68, 20, 78));
    f->setValue(0.75f);
    EXPECT_EQ(f->getFillRect(), CRect(8, 28, 12, 50)) << "from the value down to the middle";
}

TEST_F(FaderTest, FirstSetAlwaysApplies)
{
    CustomFader* f = fader();
    // The starting value lies outside 0..1, so even a first 0 differs from it and places the
    // handle.
    EXPECT_EQ(f->getValue(), -1.0f);
    f->setValue(0.0f);
    EXPECT_EQ(f->getHandleRect(), CRect(0, 0, 10, 20));
    f->setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(f->getHandleRect(), CRect(0, 0, 10, 20)) << "a value that is no number places as 0";
    render();
}

TEST_F(FaderTest, StepsSnapAndShiftMovesATenth)
{
    struct Case {
        const char* style;
        std::vector<double> xs; // press at the first, then moves
        std::int32_t modifiers;
        float expected;
    };
    // The pointer position for 0.3. With five steps the values lie 0.25 apart: 0.3 x 4 = 1.2
    // rounds to step 1, so 0.25, and 0.9 x 4 = 3.6 rounds to step 4, so 1.
    const double at30 = 2 + 96 * 0.3;
    // Shift covers a tenth of the distance to the pointer on each event: from 0 towards 0.5 gives
    // 0.05, then 0.05 + 0.45 / 10 = 0.095. With steps set, Shift makes no difference. A single
    // step does not snap, and positions outside the fader clamp to 0 or 1.
    const Case cases[] = {
        {"f.numSteps = 5\n", {at30}, 0, 0.25f},
        {"f.numSteps = 5\n", {at30}, kShift, 0.25f},
        {"f.numSteps = 5\n", {2 + 96 * 0.9}, 0, 1.0f},
        {"", {50}, kShift, 0.05f},
        {"", {50, 50}, kShift, 0.095f},
        {"f.numSteps = 1\n", {50}, 0, 0.5f},
        {"", {50, 200}, 0, 1.0f},
        {"", {50, -30}, 0, 0.0f},
    };
    for (const Case& c : cases) {
        CustomFader* f = fader(c.style);
        f->setValue(0.0f);
        down(c.xs[0], 10, kLButton | c.modifiers);
        for (std::size_t i = 1; i < c.xs.size(); ++i)
            move(c.xs[i], 10, kLButton | c.modifiers);
        up(c.xs.back(), 10);
        EXPECT_NEAR(f->getValue(), c.expected, 1e-6) << c.style << " modifiers " << c.modifiers;
    }
}

TEST_F(FaderTest, PressInsideTheMarginIsRefused)
{
    CustomFader* f = fader("", 6);
    f->setValue(0.5f);
    EXPECT_NE(down(1, 10), kMouseEventHandled);
    EXPECT_FALSE(f->isEditing());
    // Even a refused press leaves a closed pair, so the host is not left with an open edit.
    EXPECT_EQ(edits_.edits, (std::vector<std::string>{"begin 6", "end 6"}));
    EXPECT_EQ(f->getValue(), 0.5f);
    EXPECT_EQ(listener_.count("changed"), 0);
}

TEST_F(FaderTest, RangeWithoutTravelKeepsTheValue)
{
    // A range 4 wide less its two margins of 2 leaves no width to map a position onto, so the
    // value has to stay.
    CustomFader* f = fader("f.handleRange.position = 10x0\nf.handleRange.size = 4x20\n");
    f->setValue(0.3f);
    down(12, 10);
    move(13, 10);
    up(13, 10);
    EXPECT_FLOAT_EQ(f->getValue(), 0.3f);
    EXPECT_FALSE(f->isEditing());
}

TEST_F(FaderTest, CtrlClickSetsTheBoundDefaultWithoutAPair)
{
    hooks_.defaults = {{3, 0.8f}};
    CustomFader* f = fader("", 3);
    f->setValue(0.1f);
    EXPECT_EQ(down(50, 10, kLButton | kControl), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_FLOAT_EQ(f->getValue(), 0.8f);
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"changed 0.8"}));
    EXPECT_TRUE(edits_.edits.empty());
    EXPECT_EQ(hooks_.of("whenChanged"), (std::vector<std::string>{"f:whenChanged(0.8)"}));
}

// A move that reaches the fader outside a drag of its own (after a Ctrl-click, with no press at
// all, after the release) changes nothing and tells no one.
TEST_F(FaderTest, OnlyItsOwnDragMovesIt)
{
    hooks_.defaults = {{2, 0.7f}};
    CustomFader* f = fader("", 2);
    // Calls the handlers directly, so they run without an accepted press before them. Each call
    // gets its own point because the handlers take it by non-const reference.
    const auto stray = [&](double x) {
        CPoint p(x, 10);
        f->onMouseMoved(p, CButtonState(kLButton));
        CPoint q(x, 10);
        f->onMouseUp(q, CButtonState(kLButton));
    };
    f->setValue(0.3f);
    stray(90);
    down(50, 10, kLButton | kControl);
    listener_.events.clear();
    stray(90);
    EXPECT_FLOAT_EQ(f->getValue(), 0.7f) << "the Ctrl-click's default";
    down(20, 10);
    up(20, 10);
    const float dragged = f->getValue();
    EXPECT_GT(dragged, 0.0f);
    listener_.events.clear();
    edits_.edits.clear();
    stray(90);
    EXPECT_FLOAT_EQ(f->getValue(), dragged);
    EXPECT_TRUE(listener_.events.empty());
    EXPECT_TRUE(edits_.edits.empty());
    EXPECT_FALSE(f->isEditing());
}

TEST_F(FaderTest, EveryMoveNotifiesInOneEdit)
{
    CustomFader* f = fader("", 2);
    f->setValue(0.0f);
    down(50, 10);
    // Neither move changes the value: the first repeats the position and the second differs only
    // in y, which a horizontal fader ignores. Both still notify.
    move(50, 10);
    move(50, 15);
    up(50, 15);
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"begin", "changed 0.5", "changed 0.5", "changed 0.5", "end"}));
    EXPECT_EQ(edits_.edits, (std::vector<std::string>{"begin 2", "end 2"}));
    EXPECT_EQ(hooks_.of("whenChanged").size(), 3u);
    (void)f;
}

TEST_F(FaderTest, HookRemovingTheFaderMidDragEndsTheEdit)
{
    fader("", 2);
    // The press itself already calls whenChanged, so the fader is gone before the move and the
    // release; the edit must be ended all the same.
    hooks_.actions["whenChanged"] = [this](CustomPanelItem& item) { root_->removeView(item.getItemView(), true); };
    down(50, 10);
    move(60, 10);
    up(60, 10);
    EXPECT_EQ(edits_.edits, (std::vector<std::string>{"begin 2", "end 2"}));
    EXPECT_EQ(root_->getNbViews(), 0u);
}

} // namespace
