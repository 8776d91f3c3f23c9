// The panel items' mouse, attach and drag hooks as a recorded script context hears them.
#include "RootTestSupport.h"

#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/FileSelector.h"
#include "gui/widgets/ItemHooks.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace KrvTest {
namespace {

using PanelHooksTest = RootTest;

// The recorder keeps the address of the item base. A view with several bases may have that part at
// another address, so pointers are converted here before they are compared.
const void* itemOf(CustomPanelItem* item) { return item; }

TEST_F(PanelHooksTest, ButtonsChooseTheClickHook)
{
    CustomPluginUI& ui = openRoot();
    const CRect at(100, 0, 200, 100);
    auto* panel = add(new CustomContainer(), "panel", nullptr, &at);
    // Shift, control and alt leave the choice alone, and the double-click flag turns the left
    // click into another hook. A second button held with the first, or a middle or extra button,
    // gives no hook on press or on release.
    const struct {
        std::int32_t buttons;
        const char* hook; // null: none
    } cases[] = {
        {kLButton, "whenClick"},
        {kLButton | kShift, "whenClick"},
        {kLButton | kControl | kAlt, "whenClick"},
        {kLButton | kDoubleClick, "whenDoubleClick"},
        {kRButton, "whenRightClick"},
        {kLButton | kRButton, nullptr},
        {kMButton, nullptr},
        {kButton4, nullptr},
        {kRButton | kButton5, nullptr},
    };
    for (const auto& c : cases) {
        hooks_.calls.clear();
        press(150, 40, c.buttons);
        release(150, 40, c.buttons);
        if (c.hook) {
            // Stops the test here, since front() on an empty list is undefined.
            ASSERT_FALSE(hooks_.calls.empty()) << c.buttons;
            // The position is where the panel received the press: in its parent's coordinates.
            EXPECT_EQ(hooks_.calls.front(), (HookCall{itemOf(panel), c.hook, "150,40"})) << c.buttons;
        } else {
            EXPECT_TRUE(hooks_.calls.empty()) << c.buttons;
        }
    }
    (void)ui;
}

TEST_F(PanelHooksTest, APanelHearsClicksOnlyOnItsEmptyArea)
{
    openRoot();
    const CRect at(100, 0, 200, 100);
    auto* panel = add(new CustomContainer(), "panel", nullptr, &at);
    // In the panel's coordinates: with the panel at x = 100 the knob covers 110 to 130 by 10 to 20
    // in the frame, so the first press below hits it.
    const CRect knobAt(10, 10, 30, 20);
    add(new ProbeControl(), "knob", panel, &knobAt);
    hooks_.calls.clear();

    press(115, 15, kLButton); // on the knob
    release(115, 15, kLButton);
    // The child took the press, so neither the panel nor the root behind it hears a click.
    EXPECT_TRUE(hooks_.calls.empty());

    press(160, 60, kLButton); // beside it
    move(170, 70, kLButton);
    release(170, 70, kLButton);
    EXPECT_EQ(hooks_.calls, (std::vector<HookCall>{{itemOf(panel), "whenClick", "160,60"},
                                                   {itemOf(panel), "whenRelease", "170,70"}}))
        << "a move keeps the panel's press; a panel has no drag hook";

    // The root's own empty area: the root hears it.
    hooks_.calls.clear();
    // x = 50 is left of the panel, so no child lies under the press.
    press(50, 50, kRButton);
    release(50, 50, kRButton);
    EXPECT_EQ(hooks_.calls, (std::vector<HookCall>{{itemOf(root_), "whenRightClick", "50,50"},
                                                   {itemOf(root_), "whenRightRelease", "50,50"}}));
}

TEST_F(PanelHooksTest, ControlsReachTheRootsScriptContextWithoutARecorderInstalled)
{
    // With no recorder installed, whatever is heard below must have come through the root's script
    // context.
    ASSERT_EQ(ItemHooks::sink(), nullptr);
    openRoot();
    const CRect at(10, 10, 70, 70);
    auto* knob = add(new CustomKnob("knob", -1), "knob", nullptr, &at);
    hooks_.calls.clear();

    press(40, 40, kLButton);
    // Dragging the knob up changes its value. How many change calls that makes is left open; the
    // single release call is not.
    move(40, 20, kLButton);
    release(40, 20, kLButton);
    EXPECT_FALSE(hooks_.named("whenChanged").empty());
    ASSERT_EQ(hooks_.named("whenRelease").size(), 1u);
    EXPECT_EQ(hooks_.named("whenRelease").front().item, itemOf(knob));
    EXPECT_TRUE(hooks_.named("whenClick").empty()) << "the knob took the press: the root hears nothing";
}

TEST_F(PanelHooksTest, ItemsThatWantIdleHearWhenIdleAtEachFrameIdleUntilTheyLeave)
{
    openRoot();
    const CRect at(0, 0, 50, 50);
    const CRect beside(60, 0, 110, 50);
    auto* a = add(new CustomContainer(), "a", nullptr, &at);
    auto* b = add(new CustomContainer(), "b", nullptr, &beside);
    a->setWantIdle(true);
    b->setWantIdle(true);
    hooks_.calls.clear();

    frame_->idle();
    frame_->idle();
    // Two items over two idle passes make four calls.
    EXPECT_EQ(hooks_.named("whenIdle").size(), 4u);

    // A hook that removes its own item and its neighbour in the same pass: the neighbour is
    // skipped, nothing is touched after removal, and neither hears idle again.
    hooks_.calls.clear();
    // Whichever of the two is called first removes both, so the result does not depend on the
    // order of the pass: exactly one call is heard.
    hooks_.action = [&](void* object, const std::string& hook) {
        if (hook == "whenIdle" && (object == itemOf(a) || object == itemOf(b))) {
            root_->removeView(a, true);
            root_->removeView(b, true);
        }
    };
    frame_->idle();
    EXPECT_EQ(hooks_.named("whenIdle").size(), 1u);
    // The action goes because its items are gone. The list of calls is kept, so a count still at
    // one after the next pass means that nobody was called.
    hooks_.action = nullptr;
    frame_->idle();
    EXPECT_EQ(hooks_.named("whenIdle").size(), 1u);
}

TEST_F(PanelHooksTest, AnItemThatStopsWantingIdleHearsNoMore)
{
    openRoot();
    const CRect at(0, 0, 50, 50);
    auto* a = add(new CustomContainer(), "a", nullptr, &at);
    a->setWantIdle(true);
    EXPECT_TRUE(a->getWantIdle());
    frame_->idle();
    a->setWantIdle(false);
    frame_->idle();
    // Only the pass made while idle was wanted counts.
    EXPECT_EQ(hooks_.named("whenIdle").size(), 1u);
}

TEST_F(PanelHooksTest, AReleaseEndsAnItemDrag)
{
    CustomPluginUI& ui = openRoot();
    const CRect sourceAt(0, 0, 50, 50);
    const CRect targetAt(100, 0, 200, 100);
    auto* source = add(new CustomContainer(), "source", nullptr, &sourceAt);
    auto* target = add(new ProbeControl(), "target", nullptr, &targetAt);
    target->acceptDrop = true;
    // The drag is started by call, not by a mouse move, so the gesture below has only a press and
    // a release.
    ui.startDrag(source);
    hooks_.calls.clear();

    press(10, 10, kRButton);
    // The release point lies over the target, but the source took the press and so hears the
    // release. Its own hook comes first and the drop on the target after it; the right button ends
    // the drag as well.
    release(150, 50, kRButton);
    EXPECT_EQ(
        hooks_.calls,
        (std::vector<HookCall>{{itemOf(source), "whenRightClick", "10,10"},
                               {itemOf(source), "whenRightRelease", "150,50"},
                               {itemOf(target), "whenItemDropped", ScriptHookRecorder::address(itemOf(source))}}));
    EXPECT_EQ(ui.getDraggedView(), nullptr);
    EXPECT_EQ(ui.getDraggedItem(), nullptr);

    // Without a drag nothing is dropped.
    hooks_.calls.clear();
    // The same path without startDrag(): a release over a view that takes drops is not enough to
    // make a drop.
    press(10, 10, kLButton);
    release(150, 50, kLButton);
    EXPECT_TRUE(hooks_.named("whenItemDropped").empty());
}

TEST_F(PanelHooksTest, DragHookMovesTheDragBetweenTargets)
{
    CustomPluginUI& ui = openRoot();
    const CRect sourceAt(0, 0, 20, 10);
    const CRect aAt(100, 0, 150, 100);
    const CRect bAt(150, 0, 200, 100);
    auto* source = add(new ProbeControl(), "source", nullptr, &sourceAt);
    auto* a = add(new ProbeControl(), "a", nullptr, &aAt);
    auto* b = add(new ProbeControl(), "b", nullptr, &bAt);
    a->acceptDrop = b->acceptDrop = true;
    ui.startDrag(source);
    const std::string dragged = ScriptHookRecorder::address(itemOf(source));
    hooks_.calls.clear();

    // The refused call leaves no trace: the list compared below starts with the left button's
    // drag.
    EXPECT_FALSE(source->callDragHook(kRButton, CPoint(120, 5))) << "the left button alone drags";
    EXPECT_TRUE(source->callDragHook(kLButton, CPoint(120, 5)));
    EXPECT_TRUE(source->callDragHook(kLButton | kShift, CPoint(160, 5)));
    // Each step calls the source's own hook first. On the way from a to b the old target is left
    // before the new one is entered, and each of them is told which item is being dragged.
    EXPECT_EQ(hooks_.calls, (std::vector<HookCall>{{itemOf(source), "whenDrag", "120,5"},
                                                   {itemOf(a), "whenDragEnter", dragged},
                                                   {itemOf(source), "whenDrag", "160,5"},
                                                   {itemOf(a), "whenDragLeave", dragged},
                                                   {itemOf(b), "whenDragEnter", dragged}}));
    hooks_.calls.clear();
    EXPECT_TRUE(source->callReleaseHooks(kLButton, CPoint(160, 5)));
    // The drop follows the release hook, and b gets no whenDragLeave before it.
    EXPECT_EQ(hooks_.calls, (std::vector<HookCall>{{itemOf(source), "whenRelease", "160,5"},
                                                   {itemOf(b), "whenItemDropped", dragged}}));
    EXPECT_EQ(ui.getDraggedView(), nullptr);
}

// A panel that takes drops, in the frame at (40, 0, 200, 100): a child that takes none at (40, 0,
// 80, 40), one that takes them at (100, 0, 140, 40), and a panel that takes none at (40, 50,
// 120, 100), empty. The dragged item takes drops too.
class DropPanelTest : public RootTest {
protected:
    void SetUp() override
    {
        openRoot();
        const CRect sourceAt(0, 0, 20, 10);
        const CRect panelAt(40, 0, 200, 100);
        // The children's rectangles are in the panel's coordinates; add 40 to x for the frame.
        const CRect plainAt(0, 0, 40, 40);
        const CRect takingAt(60, 0, 100, 40);
        const CRect innerAt(0, 50, 80, 100);
        source_ = add(new ProbeControl(), "source", nullptr, &sourceAt);
        panel_ = add(new CustomContainer(), "panel", nullptr, &panelAt);
        plain_ = add(new ProbeControl(), "plain", panel_, &plainAt);
        taking_ = add(new ProbeControl(), "taking", panel_, &takingAt);
        inner_ = add(new CustomContainer(), "inner", panel_, &innerAt);
        // The source takes drops too, so a test can show that an item is never its own target. The
        // plain child and the inner panel keep the default and take none.
        source_->acceptDrop = panel_->acceptDrop = taking_->acceptDrop = true;
        dragged_ = ScriptHookRecorder::address(itemOf(source_));
    }
    // The drop hooks heard, as "item hook".
    std::vector<std::string> dropHooks() const
    {
        const std::pair<const void*, const char*> names[] = {{itemOf(source_), "source"},
                                                             {itemOf(panel_), "panel"},
                                                             {itemOf(plain_), "plain"},
                                                             {itemOf(taking_), "taking"},
                                                             {itemOf(inner_), "inner"},
                                                             {itemOf(root_), "root"}};
        std::vector<std::string> heard;
        for (const HookCall& c : hooks_.calls) {
            // The source's own drag and release hooks are left out, so that the lists hold just
            // what the targets heard.
            if (c.hook != "whenDragEnter" && c.hook != "whenDragLeave" && c.hook != "whenItemDropped")
                continue;
            // Checked here once for every drop hook, so the tests need only compare who heard
            // what.
            EXPECT_EQ(c.argument, dragged_) << c.hook;
            // An item outside the table shows up as "?" and fails the comparison instead of
            // vanishing.
            std::string who = "?";
            for (const auto& [item, name] : names)
                if (item == c.item)
                    who = name;
            heard.push_back(who + " " + c.hook);
        }
        return heard;
    }

    ProbeControl* source_ = nullptr;
    CustomContainer* panel_ = nullptr;
    ProbeControl* plain_ = nullptr;
    ProbeControl* taking_ = nullptr;
    CustomContainer* inner_ = nullptr;
    std::string dragged_;
};

TEST_F(DropPanelTest, ADropReachesTheViewUnderItThatTakesDropsOrItsNearestParentThatDoes)
{
    using Heard = std::vector<std::string>;
    const Heard onPanel{"panel whenDragEnter", "panel whenItemDropped"};
    // The search starts at the view under the point and climbs to the nearest parent that takes
    // drops. At (60, 20) that is the plain child and then the panel; at (60, 70) the inner panel
    // and then the outer one. At (30, 50) there is just the root, which takes none.
    const struct {
        const char* where;
        CCoord x, y;
        Heard heard;
    } cases[] = {
        {"the child that takes none", 60, 20, onPanel},
        {"the panel's empty part", 170, 20, onPanel},
        {"the child that takes drops", 120, 20, {"taking whenDragEnter", "taking whenItemDropped"}},
        {"the empty part of a panel inside that takes none", 60, 70, onPanel},
        {"the root's empty part", 30, 50, {}},
        {"the dragged item itself", 10, 5, {}},
    };
    for (const auto& c : cases) {
        // Each case needs a drag of its own, as the release of the case before ended the last one.
        root_->startDrag(source_);
        hooks_.calls.clear();
        source_->callDragHook(kLButton, CPoint(c.x, c.y));
        source_->callReleaseHooks(kLButton, CPoint(c.x, c.y));
        EXPECT_EQ(dropHooks(), c.heard) << c.where;
        // The target is forgotten after the release, whether or not there was a drop.
        EXPECT_EQ(root_->getCurrentTarget(), nullptr) << c.where;
    }
}

TEST_F(DropPanelTest, MovesBetweenAChildThatTakesDropsAndItsPanelLeaveOneAndEnterTheOther)
{
    root_->startDrag(source_);
    hooks_.calls.clear();
    // The five points resolve to panel, panel, taking, taking, panel. Only the changes are
    // announced, so the second and fourth moves are silent even though the view under the pointer
    // changed between the first two.
    for (const CPoint& p : {CPoint(60, 20), CPoint(170, 20), CPoint(120, 20), CPoint(125, 25), CPoint(60, 70)})
        source_->callDragHook(kLButton, p);
    source_->callReleaseHooks(kLButton, CPoint(60, 70));
    EXPECT_EQ(dropHooks(),
              (std::vector<std::string>{"panel whenDragEnter",
                                        "panel whenDragLeave",
                                        "taking whenDragEnter",
                                        "taking whenDragLeave",
                                        "panel whenDragEnter",
                                        "panel whenItemDropped"}))
        << "moves within one target stay quiet";
}

TEST_F(PanelHooksTest, WithoutARootNoHooks)
{
    openRoot();
    auto* loose = new CustomContainer();
    loose->setViewSize(CRect(100, 0, 200, 100));
    // VSTGUI matches a press against this area, so it is set along with the size on a view that is
    // placed by hand.
    loose->setMouseableArea(CRect(100, 0, 200, 100));
    root_->addView(loose); // never configured: no root
    hooks_.calls.clear();
    press(150, 50, kLButton);
    release(150, 50, kLButton);
    // Empty also means that the root did not hear the press in the panel's place.
    EXPECT_TRUE(hooks_.calls.empty());
    // The answer tells that the buttons match a hook, not that a script ran.
    EXPECT_TRUE(loose->callClickHooks(kLButton, CPoint(1, 1))) << "the hook is chosen, nothing is called";
    EXPECT_TRUE(hooks_.calls.empty());
}

TEST_F(PanelHooksTest, AttachAndRemoveHooks)
{
    openRoot();
    hooks_.calls.clear();
    auto* panel = add(new CustomContainer(), "panel");
    EXPECT_EQ(hooks_.calls, (std::vector<HookCall>{{itemOf(panel), "whenAttached", ""}}));
    hooks_.calls.clear();
    // The pointer may dangle after this; below it is compared as an address and not followed.
    root_->removeView(panel);
    EXPECT_EQ(hooks_.calls, (std::vector<HookCall>{{itemOf(panel), "whenRemoved", ""}}));
}

TEST_F(PanelHooksTest, AHookMayRemoveItsOwnItem)
{
    CustomPluginUI& ui = openRoot();
    const CRect at(100, 0, 200, 100);
    auto* panel = add(new CustomContainer(), "panel", nullptr, &at);
    // Being dragged as well, the panel is held by the root in two ways when its hook removes it.
    ui.startDrag(panel);
    hooks_.action = [&](void* item, const std::string& hook) {
        if (item == itemOf(panel) && (hook == "whenClick" || hook == "whenRelease"))
            ui.removeView(panel);
    };
    press(150, 50, kLButton);
    // The panel went during the press, so this release must cope with its absence; the one click
    // call shows that the hook did run.
    release(150, 50, kLButton);
    EXPECT_EQ(ui.getNbViews(), 0u);
    EXPECT_EQ(hooks_.named("whenClick").size(), 1u);

    // Removed inside its release, while it is being dragged.
    auto* again = add(new CustomContainer(), "again", nullptr, &at);
    ui.startDrag(again);
    // Replaced before the next press, so that the earlier action cannot act on an item that no
    // longer exists.
    hooks_.action = [&](void* item, const std::string& hook) {
        if (item == itemOf(again) && hook == "whenRelease")
            ui.removeView(again);
    };
    // This time the item lives through the press and goes in the middle of its release, between
    // its own hook and the end of the drag. The drag must not keep a pointer to it.
    press(150, 50, kLButton);
    release(150, 50, kLButton);
    EXPECT_EQ(ui.getNbViews(), 0u);
    EXPECT_EQ(ui.getDraggedView(), nullptr);

    // A hook that closes the editor.
    auto* closer = add(new CustomContainer(), "closer", nullptr, &at);
    // The strongest case: the hook takes down the frame, the root and the item while the press is
    // still being delivered. No release follows, as there is no frame left to send it to.
    hooks_.action = [&](void* item, const std::string& hook) {
        if (item == itemOf(closer) && hook == "whenClick")
            closeFrame();
    };
    press(150, 50, kLButton);
    EXPECT_EQ(frame_, nullptr);
}

} // namespace
} // namespace KrvTest

namespace KrvTest {
namespace {

using ScriptAddTest = RootTest;

TEST_F(ScriptAddTest, AddingConfiguresAnItemWithoutARoot)
{
    CustomPluginUI& ui = openRoot();
    auto* panel = new CustomContainer("panel");
    ASSERT_TRUE(ui.addItem(panel));
    // The test never calls configure(): addItem() did, and gave the panel its root.
    EXPECT_EQ(panel->getRoot(), &ui);

    // Switches a script set before the add are reset by it.
    auto* knob = new ProbeControl(4);
    // Both switches are set against the values that configuring gives them, so the reset shows on
    // each.
    knob->wantAutomationNotifications = true;
    knob->wantChangesNotifications = false;
    ASSERT_TRUE(panel->addItem(knob));
    EXPECT_EQ(knob->getRoot(), &ui);
    EXPECT_FALSE(knob->wantAutomationNotifications);
    EXPECT_TRUE(knob->wantChangesNotifications);
    // The knob is found through the panel that holds it, while the panel itself is not listed as a
    // control.
    EXPECT_EQ(ui.getControls(""), (std::vector<CustomPanelItem*>{knob}));

    // An item with a root keeps its switches when it moves.
    knob->wantAutomationNotifications = true;
    // With false the knob is not released on removal, so it is still alive to be added elsewhere.
    panel->removeView(knob, false);
    ASSERT_TRUE(ui.addItem(knob));
    // The knob already had a root, so the second add did not configure it again and the script's
    // choice survives the move.
    EXPECT_TRUE(knob->wantAutomationNotifications);

    // A panel outside any root UI adds its items unconfigured.
    SharedPointer<CustomContainer> loose(new CustomContainer("loose"), true);
    auto* orphan = new ProbeControl();
    ASSERT_TRUE(loose->addItem(orphan));
    // Without a root of its own the container has none to pass on, but the item is still added.
    EXPECT_EQ(orphan->getRoot(), nullptr);
}

TEST_F(ScriptAddTest, AScriptErrorInAHookStopsNothing)
{
    openRoot();
    const CRect at(100, 0, 200, 100);
    auto* panel = add(new CustomContainer(), "panel", nullptr, &at);
    // Throws from each hook called after this, so the click hook fails before the release is sent.
    hooks_.action = [](void*, const std::string&) { throw std::runtime_error("TypeError: x is undefined"); };
    EXPECT_EQ(press(150, 50, kLButton), kMouseEventHandled);
    release(150, 50, kLButton);
    // Reached although the click hook had thrown: an error ends its own hook call and not the
    // mouse handling around it.
    EXPECT_EQ(hooks_.named("whenRelease").size(), 1u);
    (void)panel;
}

TEST_F(ScriptAddTest, TheFileSelectorEndsAPressFirst)
{
    class Dialog : public IFileDialogBackend {
    public:
        // Keeps the request for the checks below and answers at once with two files, whatever the
        // filters say, so any filtering of the answer has to happen in the caller.
        Result run(const Request& r) override
        {
            request = r;
            return {Outcome::Chosen, {"/s/a.wav", "/s/b.txt"}, {}};
        }
        Request request;
    } dialog;
    // The backend is a local object, so the former one is put back at the end of the test.
    IFileDialogBackend* previous = FileSelector::setDialogBackend(&dialog);

    CustomPluginUI& ui = openRoot();
    class Tracker : public ProbeControl {
    public:
        CMouseEventResult onMouseUp(CPoint&, const CButtonState&) override
        {
            // Counts the releases; the test sends none itself, so any that arrives was made by the
            // file selector.
            ++ups;
            return kMouseEventHandled;
        }
        int ups = 0;
    };
    const CRect at(0, 0, 40, 40);
    auto* knob = add(new Tracker(), "knob", nullptr, &at);
    press(10, 10, kLButton);
    // Opened while the button is still down on the knob. The filters hold wav and mp3, so
    // "/s/b.txt" is dropped from the answer although the backend reported it as chosen.
    const auto paths = ui.showFileSelector("Load", "/s/", FileSelector::kSelectFile, {{"Wave", ".wav"}, {"Text", ".mp3"}}, true);
    EXPECT_EQ(knob->ups, 1) << "the press ended before the dialog opened";
    EXPECT_EQ(paths, std::vector<std::string>{"/s/a.wav"});
    EXPECT_EQ(dialog.request.folder, "/s/");
    EXPECT_TRUE(dialog.request.multiple);
    ASSERT_EQ(dialog.request.filters.size(), 2u);
    // Given as ".mp3": the leading dot is removed before the backend sees the filter.
    EXPECT_EQ(dialog.request.filters[1].extension, "mp3");
    FileSelector::setDialogBackend(previous);
}

} // namespace
} // namespace KrvTest
