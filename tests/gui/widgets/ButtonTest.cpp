// Latching and momentary buttons: frame cycles, hooks, radio groups and edit pairs.
#include "ControlTestSupport.h"

#include "gui/widgets/GenericCustomButton.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// Drives latching and momentary buttons with mouse events on an offscreen frame and checks frames,
// values, hook calls, listener events and host edits. A test first builds a frame and root through
// strips or makeRoot, then calls add, which configures a button from the style sheet and empties
// the recorded hook calls. Listener events and edits are not emptied by add, so they gather over a
// test until it clears them.
class ButtonTest : public KrvTest::ControlTest {
protected:
    // Strips of 2 and 3 frames, each frame 10 x 10; "two" and "three" templates use them.
    void strips(const std::string& style)
    {
        KrvTest::writeStrip(skinFolder() + "two.png", 10, 10, {KrvTest::kRed, KrvTest::kGreen});
        KrvTest::writeStrip(skinFolder() + "three.png", 10, 10, {KrvTest::kRed, KrvTest::kGreen, KrvTest::kBlue});
        // The templates come first and the test's own style is appended, so an item can name them.
        // Only "three" gives a frame count.
        makeRoot("two.backgroundBitmap = two.png\nthree.backgroundBitmap = three.png\nthree.numFrames = 3\n" + style);
    }
    // Both results are dropped, so tests that check them call down or the view directly.
    void click(double x, double y, std::int32_t buttons = kLButton)
    {
        down(x, y, buttons);
        up(x, y, buttons);
    }
};

TEST_F(ButtonTest, ThreeFrameButtonCyclesWithItsHooks)
{
    // One frame is 10 x 10, so the button covers 20..30 by 30..40 and the click at (25, 35) hits
    // its middle.
    strips("b.template = three\nb.position = 20x30\n");
    CustomButton* b = add(new CustomButton("b", 5), "b");
    EXPECT_EQ(b->getViewSize(), CRect(20, 30, 30, 40));
    EXPECT_EQ(b->getNumFrames(), 3);
    std::vector<float> values;
    // Four clicks go one past the wrap: frames 1, 2, 0, 1 give frame / (3 - 1), that is 0.5, 1, 0,
    // 0.5.
    for (int i = 0; i < 4; ++i) {
        hooks_.calls.clear();
        click(25, 35);
        values.push_back(b->getValue());
        // Only frame 1 counts as set. Frame 2 is expected to call whenUnset although its value is
        // 1.
        const char* state = b->getFrameIndex() == 1 ? "b:whenSet" : "b:whenUnset";
        EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"b:whenClick(25,35)", state, "b:whenChanged"})) << i;
    }
    EXPECT_EQ(values, (std::vector<float>{0.5f, 1.0f, 0.0f, 0.5f}));
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"begin", "changed 0.5", "end", "begin", "changed 1", "end",
                                                          "begin", "changed 0", "end", "begin", "changed 0.5", "end"}));
    // Four clicks, each with one begin and one end.
    EXPECT_EQ(edits_.edits.size(), 8u);
}

TEST_F(ButtonTest, ButtonWithoutStripIsOnePixel)
{
    makeRoot("plain.position = 4x4\nplain.numFrames = 0\n");
    CustomButton* b = add(new CustomButton("plain"), "plain");
    EXPECT_EQ(b->getViewSize(), CRect(4, 4, 5, 5));
}

TEST_F(ButtonTest, RadioSetClearsTheOthersAndReclickIsSilent)
{
    // a sits at the origin, b covers 20..30 and c 40..50, so a click at x = 25 reaches b alone.
    strips("a.template = two\na.radioGroup = g\nb.template = two\nb.radioGroup = g\nb.position = 20x0\n"
           "c.template = two\nc.position = 40x0\n");
    CustomButton* a = add(new CustomButton("a"), "a");
    CustomButton* b = add(new CustomButton("b"), "b");
    CustomButton* c = add(new CustomButton("c"), "c");
    a->setState(1);
    c->setState(1);
    hooks_.calls.clear();
    listener_.events.clear();

    click(25, 5);
    EXPECT_EQ(b->getFrameIndex(), 1);
    EXPECT_EQ(a->getFrameIndex(), 0);
    EXPECT_EQ(c->getFrameIndex(), 1) << "not in the group";
    // The clicked button's set hook comes before its sibling's unset hook, and no whenChanged
    // follows, unlike for an ungrouped button.
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"b:whenClick(25,5)", "b:whenSet", "a:whenUnset"}));
    // One listener serves all three buttons, so this count covers the click and the clearing of a
    // together.
    EXPECT_EQ(listener_.count("changed"), 1);

    hooks_.calls.clear();
    listener_.events.clear();
    click(25, 5);
    EXPECT_EQ(b->getFrameIndex(), 1) << "a grouped button is not cleared by its own click";
    EXPECT_EQ(listener_.count("changed"), 0);
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"b:whenClick(25,5)"})) << "the wrap to frame 0 is ignored";
}

TEST_F(ButtonTest, RadioDepthOneSpansSiblingPanelsOnly)
{
    // All items share one style and group, so only their place and type can tell them apart. One
    // container up from left is panel; b lies two levels below it and c three.
    strips("r.template = two\nr.radioGroup = g\nr.radioDepth = 1\n");
    // root > panel > {left > a, right > {b, deep > c}}
    auto* panel = new CViewContainer(CRect(0, 0, 200, 200));
    auto* left = new CViewContainer(CRect(0, 0, 50, 50));
    auto* right = new CViewContainer(CRect(100, 0, 150, 50));
    auto* deep = new CViewContainer(CRect(20, 20, 50, 50));
    root_->addView(panel);
    panel->addView(left);
    panel->addView(right);
    right->addView(deep);
    CustomButton* a = add(new CustomButton("r"), "r", left);
    CustomButton* b = add(new CustomButton("r"), "r", right);
    CustomButton* c = add(new CustomButton("r"), "r", deep);
    CustomKickButton* k = add(new CustomKickButton("r"), "r", right);
    b->setState(1);
    c->setState(1);
    k->setFrame(1);
    hooks_.calls.clear();

    click(5, 5); // a
    EXPECT_EQ(a->getFrameIndex(), 1);
    EXPECT_EQ(b->getFrameIndex(), 0) << "in a sibling panel";
    EXPECT_EQ(c->getFrameIndex(), 1) << "three levels down";
    EXPECT_EQ(k->getFrameIndex(), 1) << "a momentary button is of another kind";
}

TEST_F(ButtonTest, MomentaryPressAndReleaseIsOneEdit)
{
    strips("k.template = two\n");
    CustomKickButton* k = add(new CustomKickButton("k", 7), "k");
    // A handled press is what makes the frame send the following move and release to this button.
    EXPECT_EQ(down(5, 5), kMouseEventHandled);
    EXPECT_EQ(k->getFrameIndex(), 1);
    move(6, 6);
    up(6, 6);
    EXPECT_EQ(k->getFrameIndex(), 0);
    // Press opens the edit and release closes it, so both value changes fall inside one begin and
    // end.
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"begin", "changed 1", "changed 0", "end"}));
    EXPECT_EQ(edits_.edits, (std::vector<std::string>{"begin 7", "end 7"}));
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"k:whenClick(5,5)", "k:whenSet", "k:whenChanged", "k:whenDrag(6,6)",
                                                      "k:whenRelease(6,6)", "k:whenUnset", "k:whenChanged"}));
}

TEST_F(ButtonTest, MomentaryRightPressCallsOnlyTheRightClickHook)
{
    strips("k.template = two\n");
    CustomKickButton* k = add(new CustomKickButton("k", 7), "k");
    // The call bypasses the frame to see the button's own answer. The unique_ptr supplies a
    // modifiable point that lives until the statement ends.
    EXPECT_NE(k->onMouseDown(*std::make_unique<CPoint>(5, 5), kRButton), kMouseEventHandled);
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"k:whenRightClick(5,5)"}));
    EXPECT_FALSE(k->isEditing());
    EXPECT_NE(k->onMouseDown(*std::make_unique<CPoint>(5, 5), kRButton | kLButton), kMouseEventHandled)
        << "the left button must be alone";
    EXPECT_EQ(k->getFrameIndex(), 0);
    EXPECT_TRUE(listener_.events.empty());
}

TEST_F(ButtonTest, GroupedMomentaryButtonStaysSetAfterRelease)
{
    strips("k.template = two\nk.radioGroup = g\n");
    CustomKickButton* k = add(new CustomKickButton("k"), "k");
    // Without a group the release would put frame 0 back, as in the test of one press and release.
    click(5, 5);
    EXPECT_EQ(k->getFrameIndex(), 1);
}

TEST_F(ButtonTest, HookMayRemoveItsOwnButton)
{
    struct Case {
        const char* hook;
        bool momentary;
    };
    for (const Case& c : {Case{"whenSet", false}, Case{"whenChanged", false}, Case{"whenClick", false},
                          Case{"whenSet", true}, Case{"whenRelease", true}, Case{"whenUnset", true}}) {
        strips("b.template = two\n");
        // Edits and actions belong to the fixture and outlive each pass, so leftovers would mix
        // with the next case.
        edits_.edits.clear();
        hooks_.actions.clear();
        // The removal gives up the container's reference while the button's mouse handler is still
        // running. root_ is read when the hook runs, so it is the current pass's root.
        hooks_.actions[c.hook] = [this](CustomPanelItem& item) { root_->removeView(item.getItemView(), true); };
        if (c.momentary)
            add(new CustomKickButton("b", 2), "b");
        else
            add(new CustomButton("b", 2), "b");
        click(5, 5);
        EXPECT_EQ(root_->getNbViews(), 0u) << c.hook;
        EXPECT_TRUE(edits_.edits.empty() || edits_.edits == (std::vector<std::string>{"begin 2", "end 2"}))
            << c.hook << " left the host an unbalanced gesture";
    }
}

TEST_F(ButtonTest, UnsetHookRemovingASiblingDuringRadioClear)
{
    // s and t take the strip and group through r and differ only in position.
    strips("r.template = two\nr.radioGroup = g\ns.template = r\ns.position = 20x0\nt.template = r\nt.position = 40x0\n");
    add(new CustomButton("r"), "r");
    CustomButton* s = add(new CustomButton("s"), "s");
    CustomButton* t = add(new CustomButton("t"), "t");
    s->setState(1);
    // The first cleared sibling takes the other one out; the other is still held and cleared.
    hooks_.actions["whenUnset"] = [this, t](CustomPanelItem& item) {
        // s is the only button set beforehand, so its clearing triggers this. The isChild test
        // keeps a further unset from removing t twice.
        if (item.getItemView() != t && root_->isChild(t))
            root_->removeView(t, true);
    };
    click(5, 5);
    EXPECT_EQ(s->getFrameIndex(), 0);
}

} // namespace
