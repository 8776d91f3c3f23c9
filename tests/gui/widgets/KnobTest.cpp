// The knob: arc angles per mode, drags, Ctrl-click defaults, handle drags, hooks and film strips;
// the attach and remove hooks every control calls.
#include "ControlTestSupport.h"

#include "gui/view/CDrawContext.h"
#include "gui/widgets/CustomEditableVectorBox.h"
#include "gui/widgets/CustomFader.h"
#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/GenericCustomButton.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// Drives knobs with simulated mouse input and checks the values, edit brackets, listener calls and
// hooks that result. A test builds a root from style text, adds a knob, sends presses and moves
// through the fixture, and reads the recorders listener_, edits_ and hooks_, which it clears where
// earlier calls would blur an exact list. Handle positions come from drawing, so tests that grab a
// handle render first. The last two tests cover hooks common to several controls and widths shared
// by knobs of one name.
class KnobTest : public KrvTest::ControlTest {
protected:
    // A 40 x 40 knob "knob" at (10, 10) under the extra style text.
    CustomKnob* knob(const std::string& style = "", std::int32_t parameter = -1)
    {
        // This puts the centre on (30, 30), where the tests press for a plain value drag.
        makeRoot("knob.position = 10x10\nknob.size = 40x40\n" + style);
        return add(new CustomKnob("knob", parameter), "knob");
    }
};

TEST_F(KnobTest, ArcAnglesFollowTheValuePerMode)
{
    struct Case {
        int mode;
        float value;
        float start, end;
    };
    // The value's range covers 300 degrees from 120, so 0.25 gives 120 + 75 = 195. Mode 0 moves
    // the start and holds the end at 120; mode 1 spans between the value's angle and the middle,
    // 270; mode 2 puts start and end 2 degrees either side of the value's angle.
    const Case cases[] = {
        {0, 0.0f, 120, 120}, {0, 0.25f, 195, 120}, {0, 0.5f, 270, 120}, {0, 1.0f, 420, 120},
        {1, 0.0f, 270, 120}, {1, 0.25f, 270, 195}, {1, 0.5f, 270, 270}, {1, 1.0f, 420, 270},
        {2, 0.0f, 122, 118}, {2, 0.25f, 197, 193}, {2, 0.5f, 272, 268}, {2, 1.0f, 422, 418},
    };
    CustomKnob* k = knob();
    for (const Case& c : cases) {
        k->setKnobMode(c.mode);
        k->setValue(c.value);
        EXPECT_FLOAT_EQ(k->getArcStart(), c.start) << "mode " << c.mode << " value " << c.value;
        EXPECT_FLOAT_EQ(k->getArcEnd(), c.end) << "mode " << c.mode << " value " << c.value;
    }
    // The angles left over are those of the last case, mode 2 at value 1: 120 + 300 + 2 = 422.
    k->setKnobMode(7);
    EXPECT_EQ(k->getKnobMode(), 7);
    EXPECT_FLOAT_EQ(k->getArcStart(), 422) << "an unknown mode keeps the angles";
}

TEST_F(KnobTest, BipolarStyleSetsModeOne)
{
    CustomKnob* k = knob("knob.bipolar = true\n");
    EXPECT_EQ(k->getKnobMode(), 1);
    k->setValue(0.25f);
    EXPECT_FLOAT_EQ(k->getArcStart(), 270);
    EXPECT_FLOAT_EQ(k->getArcEnd(), 195);
}

TEST_F(KnobTest, NonFiniteValueDrawsAtZero)
{
    CustomKnob* k = knob("knob.arcColor = #00ff00\nknob.arcLineWidth = 3\nknob.markWidth = 2\nknob.markLength = 15\n");
    k->setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(k->getArcStart(), 120);
    // Infinity is not clamped to the upper end: it gives 120, the angle of 0, not 420.
    k->setValue(std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(k->getArcStart(), 120);
    render(); // must not feed cairo a NaN point (it would stop drawing the surface)
    k->setValue(1.0f);
    EXPECT_GT(KrvTest::inkCount(render()), 0);
}

// One drag from (30, 30) by (dx, dy). As y grows downward, a negative dy is a move up.
struct DragCase {
    const char* name;
    std::string style;
    double dx, dy;
    std::int32_t modifiers;
    float expected;
};

class KnobDragTest : public KnobTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(KnobDragTest, DragDistanceSetsTheValue)
{
    const DragCase& c = GetParam();
    CustomKnob* k = knob(c.style);
    k->setValue(0.0f);
    EXPECT_EQ(down(30, 30, kLButton | c.modifiers), kMouseEventHandled);
    move(30 + c.dx, 30 + c.dy, kLButton | c.modifiers);
    up(30 + c.dx, 30 + c.dy, kLButton | c.modifiers);
    EXPECT_NEAR(k->getValue(), c.expected, 1e-6f);
    EXPECT_FALSE(k->isEditing());
}

// The expected value is (right + up) * dragScale / numSteps, clamped to 0..1: 30 right and 10 up
// give 40 / 200 = 0.2, and 50 up at scale 2 gives 100 / 200 = 0.5. Shift takes a tenth of the
// distance. 900 up would be 4.5 and 300 down -1.5, hence the two clamped cases. A dragDirection of
// 1 drops the sideways part.
INSTANTIATE_TEST_SUITE_P(
    Drags, KnobDragTest,
    ::testing::Values(DragCase{"up100", "", 0, -100, 0, 0.5f}, DragCase{"right100", "", 100, 0, 0, 0.5f},
                      DragCase{"shiftUp100", "", 0, -100, kShift, 0.05f},
                      DragCase{"rightAndUp", "", 30, -10, 0, 0.2f},
                      DragCase{"verticalOnlyIgnoresSideways", "knob.dragDirection = 1\n", 60, 0, 0, 0.0f},
                      DragCase{"dragScaleTwo", "knob.dragScale = 2\n", 0, -50, 0, 0.5f},
                      DragCase{"clampedAtOne", "", 0, -900, 0, 1.0f},
                      DragCase{"clampedAtZero", "", 0, 300, 0, 0.0f},
                      DragCase{"zeroStepsCountAs200", "knob.numSteps = 0\n", 0, -100, 0, 0.5f},
                      DragCase{"negativeStepsCountAs200", "knob.numSteps = -5\n", 0, -100, 0, 0.5f},
                      DragCase{"fiftySteps", "knob.numSteps = 50\n", 0, -10, 0, 0.2f}),
    [](const ::testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

// Distance counts from the press at y = 30: 10 up gives 0.05 and 20 up gives 0.1. The third move
// leaves the value as it is, so neither listener nor hook hears of it. The release hook gets the
// point as sent, (30,10), not one relative to the knob's corner.
TEST_F(KnobTest, DragIsOneEditWithAChangePerStep)
{
    CustomKnob* k = knob("", 4);
    down(30, 30);
    move(30, 20);
    move(30, 10);
    move(30, 10); // the same point changes nothing
    up(30, 10);
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"begin", "changed 0.05", "changed 0.1", "end"}));
    EXPECT_EQ(edits_.edits, (std::vector<std::string>{"begin 4", "end 4"}));
    EXPECT_EQ(hooks_.of("whenChanged"), (std::vector<std::string>{"knob:whenChanged(0.05)", "knob:whenChanged(0.1)"}));
    EXPECT_EQ(hooks_.of("whenRelease"), (std::vector<std::string>{"knob:whenRelease(30,10)"}));
    (void)k;
}

TEST_F(KnobTest, RightPressIsNotTaken)
{
    CustomKnob* k = knob();
    EXPECT_NE(down(30, 30, kRButton), kMouseEventHandled);
    EXPECT_FALSE(k->isEditing());
    EXPECT_TRUE(listener_.events.empty());
}

TEST_F(KnobTest, CtrlClickSetsTheDefaultInItsOwnEdit)
{
    struct Case {
        std::int32_t parameter;
        float scriptDefault; // < 0: none set
        float expected;
    };
    // The parameter's default wins over the script's, and the script's over 0.5: parameter 2 gives
    // 0.75 with or without a script default, while the knob with -1 gives 0.3 or 0.5.
    for (const Case& c : {Case{-1, -1.0f, 0.5f}, Case{-1, 0.3f, 0.3f}, Case{2, -1.0f, 0.75f}, Case{2, 0.3f, 0.75f}}) {
        listener_.events.clear();
        hooks_.defaults = {{2, 0.75f}};
        CustomKnob* k = knob("", c.parameter);
        if (c.scriptDefault >= 0)
            k->setDefaultValue(c.scriptDefault);
        // 0.1 differs from each expected default, so the click must really change the value.
        k->setValue(0.1f);
        // The whole edit happens inside the press. The result code asks for no moves or release,
        // so the edit must already be closed when down returns.
        EXPECT_EQ(down(30, 30, kLButton | kControl), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
        EXPECT_FLOAT_EQ(k->getValue(), c.expected) << "parameter " << c.parameter;
        EXPECT_EQ(listener_.events,
                  (std::vector<std::string>{"begin", "changed " + KrvTest::HookRecorder::number(c.expected), "end"}));
        EXPECT_FALSE(k->isEditing());
    }
}

// A move that reaches the knob outside a drag of its own (after a Ctrl-click, which wants no
// moves, or after the release) turns neither its value nor a secondary-arc end, and a release then
// ends no edit.
TEST_F(KnobTest, OnlyItsOwnDragMovesIt)
{
    CustomKnob* k = knob("knob.secondaryArcLineWidth = 2\nknob.secondaryArcHandleStartLength = 6\n"
                         "knob.secondaryArcInsetX = 4\nknob.secondaryArcInsetY = 4\n",
                         3);
    hooks_.defaults = {{3, 0.6f}};
    k->setValue(0.2f);
    k->setSecondaryArcStart(0.1f);
    render(); // places the handle
    const CPoint handle = k->getStartHandleMidpoint();
    // The calls go straight to the knob, past the frame's routing, so they arrive although no drag
    // is on. Taken for a drag, five steps of 1 right and 1 up would add 10 / 200 = 0.05 to the
    // value.
    const auto stray = [&](double x, double y) {
        for (int step = 1; step <= 5; ++step) {
            CPoint p(x + step, y - step);
            k->onMouseMoved(p, CButtonState(kLButton));
        }
        CPoint q(x + 5, y - 5);
        k->onMouseUp(q, CButtonState(kLButton));
    };
    struct Press {
        const char* what;
        CPoint at;
        std::int32_t buttons;
    };
    // The Ctrl-click sets 0.6, and the other two presses are released where they began, so the
    // check after the loop still finds 0.6.
    for (const Press& press : {Press{"Ctrl-click", CPoint(30, 30), kLButton | kControl},
                               Press{"a drag released", CPoint(30, 30), kLButton},
                               Press{"a handle's drag released", handle, kLButton}}) {
        SCOPED_TRACE(press.what);
        down(press.at.x, press.at.y, press.buttons);
        up(press.at.x, press.at.y, press.buttons);
        const float value = k->getValue();
        const float start = k->getSecondaryArcStart();
        listener_.events.clear();
        edits_.edits.clear();
        hooks_.calls.clear();
        stray(press.at.x, press.at.y);
        stray(2, 58);
        EXPECT_FLOAT_EQ(k->getValue(), value);
        EXPECT_FLOAT_EQ(k->getSecondaryArcStart(), start);
        EXPECT_EQ(listener_.events, std::vector<std::string>{});
        EXPECT_EQ(edits_.edits, std::vector<std::string>{});
        EXPECT_EQ(hooks_.of("whenChanged"), std::vector<std::string>{});
        EXPECT_EQ(hooks_.of("whenSecondaryArcStartChanged"), std::vector<std::string>{});
        EXPECT_FALSE(k->isEditing());
    }
    EXPECT_FLOAT_EQ(k->getValue(), 0.6f) << "the Ctrl-click's default";
}

TEST_F(KnobTest, NotifyOnEndEditOnlyTellsTheListenerOnceAtRelease)
{
    CustomKnob* k = knob();
    k->notifyOnEndEditOnly = true;
    down(30, 30);
    move(30, 20);
    move(30, 10);
    EXPECT_EQ(listener_.count("changed"), 0);
    up(30, 10);
    // The single change carries the final value, 20 / 200 = 0.1, and comes before the edit ends.
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"begin", "changed 0.1", "end"}));
    EXPECT_EQ(hooks_.of("whenChanged").size(), 2u) << "the hook still hears every step";
}

TEST_F(KnobTest, PressNearAHandleDragsThatEnd)
{
    // Half the 40-pixel size less the inset of 4 gives a radius of 16, and half the handle length
    // of 6 adds 3, so both handle midpoints lie 19 pixels from the centre.
    const std::string style =
        "knob.secondaryArcLineWidth = 2\nknob.secondaryArcHandleStartLength = 6\nknob.secondaryArcHandleEndLength = 6\n"
        "knob.secondaryArcInsetX = 4\nknob.secondaryArcInsetY = 4\n";
    CustomKnob* k = knob(style);
    k->setSecondaryArcStart(0.0f);
    k->setSecondaryArcEnd(1.0f);
    k->setValue(0.5f);
    render(); // drawing places the handles
    const CPoint start = k->getStartHandleMidpoint();
    const CPoint end = k->getEndHandleMidpoint();
    // Value 0 at 120 degrees: lower left of the centre (30, 30), 16 + 3 pixels out.
    EXPECT_NEAR(start.x, 30 + std::cos(120 * M_PI / 180) * 19, 0.01);
    EXPECT_NEAR(start.y, 30 + std::sin(120 * M_PI / 180) * 19, 0.01);
    hooks_.calls.clear();

    // A press 3 pixels off the midpoint still takes the handle. Distance counts from the press,
    // not the midpoint, so 20 and 40 up turn the start from 0 to 0.1 and 0.2.
    down(start.x + 3, start.y);
    EXPECT_EQ(k->getDragTarget(), VectorKnobBase::kDragSecondaryStart);
    move(start.x + 3, start.y - 20);
    move(start.x + 3, start.y - 40);
    up(start.x + 3, start.y - 40);
    EXPECT_FLOAT_EQ(k->getSecondaryArcStart(), 0.2f);
    EXPECT_FLOAT_EQ(k->getValue(), 0.5f) << "the value stays";
    EXPECT_EQ(hooks_.of("whenSecondaryArcStartChanged"),
              (std::vector<std::string>{"knob:whenSecondaryArcStartChanged(0.1)",
                                        "knob:whenSecondaryArcStartChanged(0.2)"}));

    down(end.x, end.y + 2);
    EXPECT_EQ(k->getDragTarget(), VectorKnobBase::kDragSecondaryEnd);
    // 40 pixels below the press take 40 / 200 off the end's 1.0.
    move(end.x, end.y + 42);
    up(end.x, end.y + 42);
    EXPECT_FLOAT_EQ(k->getSecondaryArcEnd(), 0.8f);

    down(30, 30);
    EXPECT_EQ(k->getDragTarget(), VectorKnobBase::kDragValue) << "the centre is far from both handles";
    up(30, 30);
}

TEST_F(KnobTest, StripFixesTheViewSize)
{
    KrvTest::writeStrip(skinFolder() + "strip.png", 40, 40,
                        std::vector<CColor>(40, KrvTest::kRed));
    makeRoot("knob.position = 5x6\nknob.backgroundBitmap = strip.png\nknob.numFrames = 40\n");
    CustomKnob* k = add(new CustomKnob("knob"), "knob");
    EXPECT_EQ(k->getViewSize(), CRect(5, 6, 45, 46));
    EXPECT_EQ(k->getNumFrames(), 40);

    // Fewer than one frame counts as one.
    KrvTest::writeStrip(skinFolder() + "one.png", 10, 30, {KrvTest::kBlue});
    addLayer("zero.backgroundBitmap = one.png\nzero.numFrames = 0\n");
    // With 0 frames read as one, the whole 10 x 30 image is the view's size.
    CustomKnob* z = add(new CustomKnob("zero"), "zero");
    EXPECT_EQ(z->getViewSize(), CRect(0, 0, 10, 30));
}

TEST_F(KnobTest, HookRemovingTheKnobMidDragEndsTheEdit)
{
    CustomKnob* k = knob("", 3);
    // The hook runs while the knob is still handling the move, and the removal frees it. From then
    // on k dangles, so the checks below read the recorders and not the knob. The edit must close
    // exactly once, although the mouse-up finds no knob.
    hooks_.actions["whenChanged"] = [this](CustomPanelItem& item) {
        root_->removeView(item.getItemView(), true);
    };
    down(30, 30);
    move(30, 20); // the hook frees the knob
    up(30, 20);
    EXPECT_EQ(edits_.edits, (std::vector<std::string>{"begin 3", "end 3"}));
    EXPECT_EQ(listener_.count("begin"), 1);
    EXPECT_EQ(listener_.count("end"), 1);
    (void)k;
}

TEST_F(KnobTest, StyleErrorEndsTheGestureAndDrawsNothing)
{
    CustomKnob* k = knob("knob.arcColor = #00ff00\nknob.dragDirection.broken = sideways\n", 1);
    k->variant = "broken"; // a set that cannot be read
    // No edit may open here: nothing later in this step would end it.
    down(30, 30);
    EXPECT_FALSE(k->isEditing());
    EXPECT_TRUE(edits_.edits.empty());
    EXPECT_EQ(KrvTest::inkCount(render()), 0) << "the knob draws nothing of a set it cannot read";

    // Failing in the middle of a drag: no mouse-up will come, so the edit ends at once.
    k->variant.clear();
    down(30, 30);
    move(30, 20);
    k->variant = "broken";
    // The failing move is dropped, so the value stays at the 0.05 reached by the move before.
    EXPECT_EQ(move(30, 10), kMouseEventNotHandled);
    EXPECT_FALSE(k->isEditing());
    EXPECT_EQ(edits_.edits, (std::vector<std::string>{"begin 1", "end 1"}));
    EXPECT_FLOAT_EQ(k->getValue(), 0.05f);
    k->variant.clear();
    EXPECT_GT(KrvTest::inkCount(render()), 0) << "and draws again once its set reads";
}

TEST_F(KnobTest, HugeStyleNumbersNeverGiveANaN)
{
    // 1e39 is above the largest float, about 3.4e38, so it becomes infinite as a float.
    CustomKnob* k = knob("knob.dragScale = 1e39\nknob.markWidth = 2\nknob.markLength = 10\n"
                         "knob.markLengthCoeff = 1e39\nknob.markColor = #00ff00\n");
    k->setValue(0.3f);
    down(30, 30);
    move(40, 40); // right 10 and down 10: no distance, times an infinite scale
    // 10 right less 10 down is 0, and 0 times infinity is NaN; the value has to stay at 0.3
    // instead.
    EXPECT_FLOAT_EQ(k->getValue(), 0.3f);
    move(40, 20);
    EXPECT_FLOAT_EQ(k->getValue(), 1.0f) << "an infinite step is clamped";
    up(40, 20);
    for (const std::string& e : listener_.events)
        EXPECT_EQ(e.find("nan"), std::string::npos) << e;
    render();
}

TEST_F(KnobTest, ValueAsText)
{
    CustomKnob* k = knob();
    char text[16];
    k->setValue(0.257f);
    // The text is the percentage cut, not rounded: 25.7 gives 25, not 26.
    k->valueToText(text, sizeof text);
    EXPECT_STREQ(text, "25");
}

} // namespace

namespace {

TEST_F(KnobTest, ControlsCallTheAttachAndRemoveHooks)
{
    makeRoot("");
    const std::vector<CustomPanelItem*> items = {new CustomKnob("knob"), new CustomFader("fader"),
                                                 new CustomButton("button"), new CustomKickButton("kick"),
                                                 new CustomEditableVectorBox("text")};
    // The root takes each item over and the removal with true frees it, so an item must not be
    // touched after its turn.
    for (CustomPanelItem* item : items) {
        hooks_.calls.clear();
        item->configure(picojson::value(picojson::object()), "", item->getStyleName(), root_);
        root_->addView(item->getItemView());
        root_->removeView(item->getItemView(), true);
        EXPECT_EQ(hooks_.calls.size(), 2u);
        if (hooks_.calls.size() == 2u) {
            EXPECT_NE(hooks_.calls[0].find(":whenAttached"), std::string::npos) << hooks_.calls[0];
            EXPECT_NE(hooks_.calls[1].find(":whenRemoved"), std::string::npos) << hooks_.calls[1];
        }
    }
}

TEST_F(KnobTest, ScriptWidthsChangeEveryKnobOfTheName)
{
    CustomKnob* a = knob("knob.arcLineWidth = 3\n");
    auto* b = add(new CustomKnob("knob"), "knob");
    EXPECT_EQ(b->getArcLineWidth(), 3);
    // Widths go by the style name and not by the single knob, so what is set through a shows in b,
    // the secondary arc included.
    a->setArcLineWidth(5);
    a->setSecondaryArcLineWidth(2);
    EXPECT_EQ(b->getArcLineWidth(), 5);
    EXPECT_TRUE(b->hasSecondaryArc());
}

} // namespace
