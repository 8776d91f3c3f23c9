// View trees in an offscreen frame: mouse routing, lifetimes, failures, timers.
#include "gui/GuiTestSupport.h"

#include "framework/ManualMainThread.h"
#include "gui/view/CControl.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CFrame.h"
#include "gui/view/CVSTGUITimer.h"
#include "gui/view/IDataPackage.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/view/ViewFailure.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace VSTGUI;
using KrvTest::inked;

namespace {

using Log = std::vector<std::string>;

// The casts cut off fractions, so 15.7 is logged as 15. Tests that compare logs use whole
// coordinates.
std::string at(const char* what, const std::string& name, const CPoint& p)
{
    return name + " " + what + " " + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
}

// A view that logs its events, fills itself with a colour and runs optional hooks.
class ProbeView : public CView {
public:
    ProbeView(const CRect& r, std::string name, Log& log, CColor colour = kRedCColor)
        : CView(r), name_(std::move(name)), log_(log), colour_(colour) {}
    ~ProbeView() override
    {
        // The flag belongs to the test body, which ends before TearDown closes the frame. A test
        // that sets it must therefore see the view destroyed before it returns, or this writes to
        // a dead variable.
        if (deleted)
            *deleted = true;
    }

    // Fills before it runs the hook, so a hook that throws leaves a view that has already drawn
    // something; the test of failing draws depends on this order.
    void draw(CDrawContext* context) override
    {
        context->setFillColor(colour_);
        context->drawRect(getViewSize(), kDrawFilled);
        if (onDraw)
            onDraw();
    }
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState&) override
    {
        // Logged before the hook runs, so the press is on record even when the hook throws or
        // removes the view.
        log_.push_back(at("down", name_, where));
        if (onDown)
            onDown();
        // Reads a member after the hook, which may have removed this view from its parent. That
        // works only while the caller holds the view until the handler returns.
        return downAnswer;
    }
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState&) override
    {
        log_.push_back(at("up", name_, where));
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState&) override
    {
        log_.push_back(at("moved", name_, where));
        return movedAnswer;
    }
    CMouseEventResult onMouseEntered(CPoint&, const CButtonState&) override
    {
        log_.push_back(name_ + " enter");
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint&, const CButtonState&) override
    {
        log_.push_back(name_ + " exit");
        return kMouseEventHandled;
    }
    std::int32_t onKeyDown(KeyCode& key) override
    {
        log_.push_back(name_ + " key " + std::to_string(key.character));
        return 1;
    }
    bool onDrop(IDataPackage* drag, const CPoint& where) override
    {
        const void* data = nullptr;
        IDataPackage::Type type;
        const auto size = drag->getData(0, data, type);
        // The text is built from the pointer and the returned size, so the data needs no
        // terminating zero.
        log_.push_back(at("drop", name_, where) + " " + std::string(static_cast<const char*>(data), size));
        return true;
    }

    CMouseEventResult downAnswer = kMouseEventHandled;
    CMouseEventResult movedAnswer = kMouseEventHandled;
    std::function<void()> onDown;
    std::function<void()> onDraw;
    bool* deleted = nullptr;

private:
    std::string name_;
    // Refers to the fixture's log. TearDown closes the frame before the fixture's members are
    // destroyed, so views released there can still write to it.
    Log& log_;
    CColor colour_;
};

// Logs only the mouse coming and going and the resizing of children. Moves and presses stay with
// the base class, which passes them on to the children, so in the logs those lines carry a child's
// name.
class ProbeContainer : public CViewContainer {
public:
    ProbeContainer(const CRect& r, std::string name, Log& log) : CViewContainer(r), name_(std::move(name)), log_(log)
    {
        setTransparency(true);
    }
    CMouseEventResult onMouseEntered(CPoint&, const CButtonState&) override
    {
        log_.push_back(name_ + " enter");
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseExited(CPoint&, const CButtonState&) override
    {
        log_.push_back(name_ + " exit");
        return kMouseEventHandled;
    }
    CMessageResult notify(CBaseObject* sender, const char* message) override
    {
        // Compares the text of the message, not its address. Each message, this one included,
        // still goes on to the base class.
        if (std::strcmp(message, kMsgViewSizeChanged) == 0)
            log_.push_back(name_ + " child resized " + static_cast<CView*>(sender)->getClassName());
        return CViewContainer::notify(sender, message);
    }

private:
    std::string name_;
    Log& log_;
};

class RecordingEditor : public VSTGUIEditorInterface {
public:
    void beginEdit(std::int32_t index) override { log.push_back("begin " + std::to_string(index)); }
    void endEdit(std::int32_t index) override { log.push_back("end " + std::to_string(index)); }
    // Logs before it answers, so a refused resize leaves a line too. Only the new width is
    // recorded.
    bool beforeSizeChange(const CRect& newSize, const CRect&) override
    {
        log.push_back("size " + std::to_string(static_cast<int>(newSize.getWidth())));
        return allowResize;
    }
    Log log;
    bool allowResize = true;
};

// A 100 × 100 frame open on an offscreen platform frame.
class ViewTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Errors already reported are remembered beyond a single test, and a repeated one is not
        // shown again. Without the reset, an earlier test could swallow the message a later one
        // waits for.
        resetStyleErrorReports();
        frame_ = new CFrame(CRect(0, 0, 100, 100), &editor_);
        frame_->setBackgroundColor(kWhiteCColor);
        ASSERT_TRUE(frame_->open(nullptr, PlatformType::kOffscreen));
        // Borrowed from the frame and not to be used once the frame is closed.
        platform_ = static_cast<OffscreenPlatformFrame*>(frame_->getPlatformFrame());
    }
    void TearDown() override
    {
        // The test that closes the frame itself sets frame_ to null, which keeps it from being
        // closed a second time here.
        if (frame_)
            frame_->close();
    }

    // The parent takes over the new view's reference, so the returned pointer holds only while the
    // view stays in its parent. A test that takes it out without releasing it has to look after
    // it.
    ProbeView* probe(CViewContainer* parent, const CRect& r, const std::string& name, CColor colour = kRedCColor)
    {
        auto* view = new ProbeView(r, name, log_, colour);
        EXPECT_TRUE(parent->addView(view));
        return view;
    }
    // Drops the platform frame's answer, which tells whether there was anything to draw. The test
    // that checks the answer calls the platform frame itself.
    CBitmap& render()
    {
        platform_->render();
        return *platform_->getImage();
    }

    Log log_;
    RecordingEditor editor_;
    CFrame* frame_ = nullptr;
    OffscreenPlatformFrame* platform_ = nullptr;
};

} // namespace

// A sits at 20 to 40 in the frame, since its container starts at 10: a press at 25 arrives as 15,
// and the drag to 95 as 85, far outside A. The exits wait for the release. The last move, at 96,
// is outside the container as well and adds no line.
TEST_F(ViewTreeTest, PressedViewCapturesMovesAndTheReleaseWherePointerGoes)
{
    auto* container = new ProbeContainer(CRect(10, 10, 90, 90), "C", log_);
    frame_->addView(container);
    probe(container, CRect(10, 10, 30, 30), "A");
    log_.clear();

    platform_->mouseMoved(CPoint(25, 25), 0);
    EXPECT_EQ(platform_->mouseDown(CPoint(25, 25), kLButton), kMouseEventHandled);
    platform_->mouseMoved(CPoint(95, 95), kLButton);
    platform_->mouseUp(CPoint(95, 95), kLButton);
    platform_->mouseMoved(CPoint(96, 96), 0);
    // Points arrive in the container's coordinates. The drag leaves nothing while the button is
    // down; the release updates the views under the mouse; then nothing is captured.
    EXPECT_EQ(log_, (Log{"C enter", "A enter", "A moved 15,15", "A down 15,15", "A moved 85,85", "A up 85,85",
                         "A exit", "C exit"}));
}

// A press that no view tracks (one that wants no moves, one no view took, one whose view gave up
// the moves): the moves with the button held reach no view, not even to tell it the mouse came,
// until the release, after which the views under the mouse hear of it as usual.
TEST_F(ViewTreeTest, MovesWithTheButtonHeldReachOnlyTheViewThatTookThePress)
{
    struct Case {
        const char* name;
        // What A answers the press and each move, and what it hears of the press and a first move.
        CMouseEventResult down;
        CMouseEventResult moved;
        Log pressed;
    };
    // The first two presses end the tracking at once, so the move to 6,5 is not heard. In the
    // third, A hears that move and declines it, which ends the tracking there.
    const Case cases[] = {
        {"wants no moves", kMouseDownEventHandledButDontNeedMovedOrUpEvents, kMouseEventHandled, {"A down 5,5"}},
        {"not taken", kMouseEventNotHandled, kMouseEventHandled, {"A down 5,5"}},
        {"moves given up", kMouseEventHandled, kMouseEventNotHandled, {"A down 5,5", "A moved 6,5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the views of the previous case; they would otherwise lie under the new ones at
        // the same places.
        frame_->removeAll();
        ProbeView* a = probe(frame_, CRect(0, 0, 20, 20), "A");
        probe(frame_, CRect(40, 0, 60, 20), "B");
        a->downAnswer = c.down;
        a->movedAnswer = c.moved;
        platform_->mouseMoved(CPoint(5, 5), 0);
        // Clears the lines of the move that brought the mouse over A. The mouse has to be there
        // beforehand, or the "A exit" expected after the release could not come.
        log_.clear();
        platform_->mouseDown(CPoint(5, 5), kLButton);
        platform_->mouseMoved(CPoint(6, 5), kLButton);
        EXPECT_EQ(log_, c.pressed);
        log_.clear();
        // Runs from A across the gap and onto B, which begins at 40. The Shift flag is set along
        // with the button, so the held button has to be recognised among other flags.
        for (int x = 7; x <= 55; x += 2)
            platform_->mouseMoved(CPoint(x, 5), kLButton | kShift);
        EXPECT_EQ(log_, Log{}) << "a move over B with the button held";
        platform_->mouseUp(CPoint(55, 5), kLButton);
        platform_->mouseMoved(CPoint(56, 5), 0);
        EXPECT_EQ(log_, (Log{"A exit", "B enter", "B moved 56,5"})) << "after the release";
    }
}

// The point 15,15 is in the container but not yet in A, which starts at 20 in the frame. The
// container's own move is not in the log because ProbeContainer does not record moves.
TEST_F(ViewTreeTest, MouseEntersOuterViewsFirstAndLeavesInnerViewsFirst)
{
    auto* container = new ProbeContainer(CRect(10, 10, 90, 90), "C", log_);
    frame_->addView(container);
    probe(container, CRect(10, 10, 30, 30), "A");
    log_.clear();

    platform_->mouseMoved(CPoint(5, 5), 0);
    EXPECT_TRUE(log_.empty());
    platform_->mouseMoved(CPoint(15, 15), 0);
    platform_->mouseMoved(CPoint(25, 25), 0);
    platform_->mouseMoved(CPoint(26, 25), 0);
    platform_->mouseMoved(CPoint(5, 5), 0);
    EXPECT_EQ(log_, (Log{"C enter", "A enter", "A moved 15,15", "A moved 16,15", "A exit", "C exit"}));
    EXPECT_TRUE(frame_->getMouseViews().empty());
}

// Leaving is reported with a point outside the frame, and A must hear of it although no further
// move follows.
TEST_F(ViewTreeTest, LeavingTheWindowExitsEveryViewUnderTheMouse)
{
    probe(frame_, CRect(0, 0, 50, 50), "A");
    platform_->mouseMoved(CPoint(10, 10), 0);
    log_.clear();
    platform_->mouseExited(CPoint(-1, -1));
    EXPECT_EQ(log_, (Log{"A exit"}));
}

TEST_F(ViewTreeTest, ViewAtAPointIsFoundByMouseableArea)
{
    auto* container = new CViewContainer(CRect(50, 50, 100, 100));
    frame_->addView(container);
    ProbeView* a = probe(container, CRect(0, 0, 40, 40), "A");
    // The area is given in the same coordinates as A's rectangle, those of the container, and is
    // smaller than the rectangle.
    a->setMouseableArea(CRect(0, 0, 10, 10));
    ProbeView* b = probe(frame_, CRect(0, 0, 20, 20), "B");
    b->setMouseEnabled(false);

    // The plain search looks at the frame's direct children and stops at the container; with the
    // second argument true it goes down to A. At 70,70 the point is 20,20 in the container, beyond
    // the area's edge at 10, so the deep search finds no view there. The third argument leaves out
    // views with the mouse disabled, as B is.
    EXPECT_EQ(frame_->getViewAt(CPoint(55, 55)), container);
    EXPECT_EQ(frame_->getViewAt(CPoint(55, 55), true), a);
    EXPECT_EQ(frame_->getViewAt(CPoint(70, 70), true), nullptr); // inside A's rectangle, outside its area
    EXPECT_EQ(frame_->getViewAt(CPoint(70, 70)), container);
    EXPECT_EQ(frame_->getViewAt(CPoint(5, 5)), b);
    EXPECT_EQ(frame_->getViewAt(CPoint(5, 5), false, true), nullptr);
}

// The view added last lies on top. It declines both presses: while it is opaque the press ends
// there, and once it is transparent the view beneath gets its turn.
TEST_F(ViewTreeTest, MousePressGoesToTheTopmostViewAndStopsAtOpaqueViews)
{
    ProbeView* below = probe(frame_, CRect(0, 0, 50, 50), "below");
    ProbeView* above = probe(frame_, CRect(0, 0, 50, 50), "above");
    above->downAnswer = kMouseEventNotHandled;
    platform_->mouseDown(CPoint(5, 5), kLButton);
    EXPECT_EQ(log_, (Log{"above down 5,5"}));

    log_.clear();
    above->setTransparency(true);
    platform_->mouseDown(CPoint(5, 5), kLButton);
    EXPECT_EQ(log_, (Log{"above down 5,5", "below down 5,5"}));
    (void)below;
}

// The frame has to hold the view for the length of the call, since the handler goes on after the
// removal and onMouseDown then still reads downAnswer. The view goes when the press returns, and
// the later release finds nothing to report to.
TEST_F(ViewTreeTest, HandlerThatRemovesItsOwnViewRunsToTheEnd)
{
    bool deleted = false;
    ProbeView* a = probe(frame_, CRect(0, 0, 50, 50), "A");
    a->deleted = &deleted;
    a->onDown = [&] {
        frame_->removeView(a, true);
        // Still alive while the handler runs.
        EXPECT_FALSE(deleted);
        log_.push_back("after removal");
    };
    EXPECT_EQ(platform_->mouseDown(CPoint(5, 5), kLButton), kMouseEventHandled);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(frame_->getNbViews(), 0u);
    EXPECT_EQ(frame_->getMouseDownView(), nullptr);
    platform_->mouseUp(CPoint(5, 5), kLButton);
    EXPECT_EQ(log_, (Log{"A down 5,5", "after removal"}));
}

// Removing the container takes A with it while A's own handler is running. The frame must forget
// both as views under the mouse, because the move and release that follow would otherwise reach
// destroyed views.
TEST_F(ViewTreeTest, HandlerThatRemovesItsParentLeavesNothingBehind)
{
    bool viewDeleted = false;
    auto* container = new ProbeContainer(CRect(0, 0, 100, 100), "C", log_);
    frame_->addView(container);
    ProbeView* a = probe(container, CRect(0, 0, 50, 50), "A");
    a->deleted = &viewDeleted;
    platform_->mouseMoved(CPoint(5, 5), 0); // both under the mouse
    a->onDown = [&] { frame_->removeView(container, true); };
    platform_->mouseDown(CPoint(5, 5), kLButton);
    EXPECT_TRUE(viewDeleted);
    EXPECT_TRUE(frame_->getMouseViews().empty());
    platform_->mouseMoved(CPoint(6, 6), kLButton);
    platform_->mouseUp(CPoint(6, 6), kLButton);
}

// Adding hands the creation reference over without a new one, so the count stays at 1. Removing
// with false hands it back to the test, which passes it on to the first container. The second
// container and the modal slot must refuse the view while it has that parent.
TEST_F(ViewTreeTest, ContainerOwnsTheCreationReference)
{
    auto* view = new ProbeView(CRect(0, 0, 10, 10), "A", log_);
    EXPECT_EQ(view->getNbReference(), 1);
    ASSERT_TRUE(frame_->addView(view));
    EXPECT_EQ(view->getNbReference(), 1);
    EXPECT_TRUE(view->isAttached());
    EXPECT_EQ(view->getFrame(), frame_);
    EXPECT_FALSE(frame_->addView(view)) << "a view has one parent";

    ASSERT_TRUE(frame_->removeView(view, false));
    EXPECT_FALSE(view->isAttached());
    EXPECT_EQ(view->getNbReference(), 1);

    // Containers not yet in a frame still give a view one parent only.
    SharedPointer<CViewContainer> first(new CViewContainer(CRect(0, 0, 10, 10)), true);
    SharedPointer<CViewContainer> second(new CViewContainer(CRect(0, 0, 10, 10)), true);
    ASSERT_TRUE(first->addView(view));
    EXPECT_FALSE(second->addView(view));
    EXPECT_FALSE(frame_->setModalView(view));
    EXPECT_EQ(view->getOwningContainer(), first.get());
}

// The plain question covers direct children only; with true it covers every level below. For the
// leaf, the inner container answers yes to both, while the outer one and the frame answer yes only
// to the deep question.
TEST_F(ViewTreeTest, AChildIsKnownByItsContainerAndItsAncestorsOnly)
{
    auto* outer = new ProbeContainer(CRect(0, 0, 50, 50), "outer", log_);
    auto* inner = new ProbeContainer(CRect(0, 0, 20, 20), "inner", log_);
    ASSERT_TRUE(frame_->addView(outer));
    ASSERT_TRUE(outer->addView(inner));
    ProbeView* leaf = probe(inner, CRect(0, 0, 5, 5), "leaf");
    struct Case {
        const CViewContainer* container;
        bool child;
        bool descendant;
    };
    const Case cases[] = {{inner, true, true}, {outer, false, true}, {frame_, false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.container->isChild(leaf), c.child);
        EXPECT_EQ(c.container->isChild(leaf, true), c.descendant);
    }
    EXPECT_TRUE(frame_->isChild(outer));
    EXPECT_FALSE(inner->isChild(outer, true)) << "an ancestor is no descendant";
    EXPECT_FALSE(frame_->isChild(nullptr, true));

    // Taken out with false, so the leaf survives and can be added to the outer container next.
    ASSERT_TRUE(inner->removeView(leaf, false));
    for (const Case& c : cases)
        EXPECT_FALSE(c.container->isChild(leaf, true));
    ASSERT_TRUE(outer->addView(leaf));
    EXPECT_TRUE(outer->isChild(leaf));
    EXPECT_FALSE(inner->isChild(leaf, true));
}

// A view that logs its removal and may act in it.
class RemovalLog : public CView {
public:
    RemovalLog(std::string name, Log& log) : CView(CRect(0, 0, 5, 5)), name_(std::move(name)), log_(log) {}
    // Logs and runs the hook before the base class handles the removal, so the hook sees the
    // container while it is still being emptied.
    bool removed(CView* parent) override
    {
        log_.push_back(name_ + " removed");
        if (onRemoved)
            onRemoved();
        return CView::removed(parent);
    }
    std::function<void()> onRemoved;

private:
    std::string name_;
    Log& log_;
};

// Emptying an attached container takes its children front first; each has left it when it hears
// of its removal, and one added meanwhile goes too.
TEST_F(ViewTreeTest, EmptyingAContainerTakesItsChildrenFrontFirst)
{
    auto* box = new ProbeContainer(CRect(0, 0, 50, 50), "box", log_);
    ASSERT_TRUE(frame_->addView(box));
    std::vector<RemovalLog*> views;
    for (const char* name : {"a", "b", "c"}) {
        views.push_back(new RemovalLog(name, log_));
        ASSERT_TRUE(box->addView(views.back()));
    }
    views[0]->onRemoved = [&] {
        log_.push_back(std::to_string(box->getNbViews()) + " left");
        EXPECT_FALSE(box->isChild(views[0]));
        EXPECT_TRUE(box->isChild(views[1]));
        box->addView(new RemovalLog("late", log_));
    };
    box->removeAll();
    EXPECT_EQ(log_, (Log{"a removed", "2 left", "b removed", "c removed", "late removed"}));
    EXPECT_EQ(box->getNbViews(), 0u);
}

TEST_F(ViewTreeTest, ThrowingDrawLeavesItsSiblingsDrawnAndReportsOnce)
{
    KrvTest::MessageCapture messages;
    probe(frame_, CRect(0, 0, 30, 30), "left", kRedCColor);
    ProbeView* bad = probe(frame_, CRect(35, 0, 65, 30), "bad", kGreenCColor);
    probe(frame_, CRect(70, 0, 100, 30), "right", kBlueCColor);
    // The hook runs after the view has filled itself with green, so the white pixel expected below
    // shows that this fill was discarded too.
    bad->onDraw = [] { throw Poco::SyntaxException("CustomClass.radius"); };

    CBitmap& image = render();
    EXPECT_EQ(image.getPixel(10, 10), kRedCColor);
    EXPECT_EQ(image.getPixel(80, 10), kBlueCColor);
    EXPECT_EQ(image.getPixel(50, 10), kWhiteCColor) << "the failing view leaves nothing of what it drew";

    // Invalidates the frame so that the failing view draws and throws again. The count must still
    // be one message, not one per render.
    frame_->invalid();
    render();
    const auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Style Error");
    EXPECT_NE(shown[0].text.find("CustomClass.radius"), std::string::npos);
}

// The exception must not get out of the frame. It becomes the answer "not handled", and no view is
// left as the pressed one. The second press throws the same error, yet just one message is shown.
TEST_F(ViewTreeTest, ThrowingMouseHandlerAnswersNotHandled)
{
    KrvTest::MessageCapture messages;
    ProbeView* a = probe(frame_, CRect(0, 0, 50, 50), "A");
    a->onDown = [] { throw std::runtime_error("bad style"); };
    EXPECT_EQ(platform_->mouseDown(CPoint(5, 5), kLButton), kMouseEventNotHandled);
    EXPECT_EQ(frame_->getMouseDownView(), nullptr);
    EXPECT_EQ(platform_->mouseDown(CPoint(6, 5), kLButton), kMouseEventNotHandled);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, "bad style");
}

// The view beneath covers the whole frame and still hears nothing. The enter line comes last
// because the views under the mouse are brought up to date at the release.
TEST_F(ViewTreeTest, ModalViewAloneReceivesTheMouse)
{
    probe(frame_, CRect(0, 0, 100, 100), "under");
    auto* modal = new ProbeView(CRect(40, 40, 60, 60), "modal", log_);
    ASSERT_TRUE(frame_->setModalView(modal));
    EXPECT_EQ(frame_->getModalView(), modal);
    // Even a press beside it: the modal view decides what a click outside means.
    platform_->mouseDown(CPoint(5, 5), kLButton);
    platform_->mouseDown(CPoint(45, 45), kLButton);
    platform_->mouseUp(CPoint(45, 45), kLButton);
    EXPECT_EQ(log_, (Log{"modal down 5,5", "modal down 45,45", "modal up 45,45", "modal enter"}));

    ASSERT_TRUE(frame_->setModalView(nullptr));
    EXPECT_FALSE(modal->isAttached());
    EXPECT_FALSE(frame_->setModalView(frame_->getView(0))) << "an attached view cannot become modal";
    // The frame gave the view back when the modal view was cleared, so the test has to release it.
    modal->forget();
}

// The release is made up at the last known point, 7,7, since no real one will come. No move came
// before the press, so A hears of the mouse entering only once the press has ended.
TEST_F(ViewTreeTest, LostPointerEndsThePressWithASyntheticRelease)
{
    probe(frame_, CRect(0, 0, 50, 50), "A");
    platform_->mouseDown(CPoint(5, 5), kLButton);
    platform_->mouseMoved(CPoint(7, 7), kLButton);
    platform_->activate(false);
    EXPECT_EQ(frame_->getMouseDownView(), nullptr);
    platform_->mouseCancel(); // nothing left to end
    EXPECT_EQ(log_, (Log{"A down 5,5", "A moved 7,7", "A up 7,7", "A enter"}));
}

TEST_F(ViewTreeTest, ClosingTheFrameEndsThePressAndReleasesEveryView)
{
    bool deleted = false;
    ProbeView* a = probe(frame_, CRect(0, 0, 50, 50), "A");
    a->deleted = &deleted;
    platform_->mouseMoved(CPoint(5, 5), 0);
    platform_->mouseDown(CPoint(5, 5), kLButton);
    frame_->close();
    // Keeps TearDown from closing the frame again.
    frame_ = nullptr;
    EXPECT_TRUE(deleted);
    EXPECT_EQ(log_, (Log{"A enter", "A moved 5,5", "A down 5,5", "A up 5,5"}));
}

// With no focus view the first key is not taken and leaves no log line. The Tab passes A, whose
// input is disabled, and the frame uses it to move the focus to B. That leaves a single line, the
// x with its code 120. Removing the focused view must clear the focus as well.
TEST_F(ViewTreeTest, KeysGoToTheFocusViewAndTabMovesFocus)
{
    ProbeView* a = probe(frame_, CRect(0, 0, 10, 10), "A");
    ProbeView* b = probe(frame_, CRect(20, 0, 30, 10), "B");
    a->setWantsFocus(true);
    b->setWantsFocus(true);
    KeyCode key{'x', 0, 0};
    EXPECT_FALSE(platform_->keyDown(key)) << "no focus view yet";
    frame_->setFocusView(a);
    EXPECT_TRUE(platform_->keyDown(key));
    KeyCode tab{0, VKEY_TAB, 0};
    a->setMouseEnabled(false); // a focus view that takes no input lets the key pass
    EXPECT_TRUE(platform_->keyDown(tab));
    EXPECT_EQ(frame_->getFocusView(), b);
    frame_->removeView(b);
    EXPECT_EQ(frame_->getFocusView(), nullptr);
    EXPECT_EQ(log_, (Log{"A key 120"}));
}

// The container starts at 50, so the drop at 55,56 reaches A as 5,6. At 5,5 there is no view, and
// the drop is refused.
TEST_F(ViewTreeTest, DropReachesTheViewUnderThePoint)
{
    auto* container = new CViewContainer(CRect(50, 50, 100, 100));
    frame_->addView(container);
    probe(container, CRect(0, 0, 20, 20), "A");
    SharedPointer<CDropSource> drag(new CDropSource, true);
    drag->addFilePath("/tmp/x.wav");
    EXPECT_TRUE(platform_->drop(drag.get(), CPoint(55, 56)));
    EXPECT_FALSE(platform_->drop(drag.get(), CPoint(5, 5)));
    EXPECT_EQ(log_, (Log{"A drop 5,6 /tmp/x.wav"}));
}

// The first call sets the size the view already has and must not count as a change, so the parent
// hears once. The log names CView because ProbeView does not override the class name.
TEST_F(ViewTreeTest, ResizedChildTellsItsParent)
{
    auto* container = new ProbeContainer(CRect(0, 0, 100, 100), "C", log_);
    frame_->addView(container);
    ProbeView* a = probe(container, CRect(0, 0, 10, 10), "A");
    a->setViewSize(CRect(0, 0, 10, 10));
    a->setViewSize(CRect(0, 0, 20, 10));
    EXPECT_EQ(log_, (Log{"C child resized CView"}));
    EXPECT_EQ(a->getMouseableArea(), CRect(0, 0, 10, 10)) << "the mouseable area is separate";
}

TEST_F(ViewTreeTest, SizeToFitWrapsTheChildrenWithEvenMargins)
{
    auto* container = new CViewContainer(CRect(10, 10, 20, 20));
    frame_->addView(container);
    EXPECT_FALSE(container->sizeToFit());
    probe(container, CRect(5, 5, 30, 20), "A");
    probe(container, CRect(10, 15, 40, 50), "B");
    // The children span 5,5 to 40,50, so the margin at the left and top is 5. The same margin at
    // the right and bottom gives a size of 45 by 55, which from the corner at 10,10 ends at 55,65.
    EXPECT_TRUE(container->sizeToFit());
    EXPECT_EQ(container->getViewSize(), CRect(10, 10, 55, 65));
}

// A view's local points are in its parent's coordinates, so A's own corner at 1,1 does not count:
// x is 2 + 5 + 10 = 17 and y is 3 + 5 + 20 = 28.
TEST_F(ViewTreeTest, PointsConvertBetweenFrameAndNestedViews)
{
    auto* outer = new CViewContainer(CRect(10, 20, 90, 90));
    frame_->addView(outer);
    auto* inner = new CViewContainer(CRect(5, 5, 50, 50));
    outer->addView(inner);
    ProbeView* a = probe(inner, CRect(1, 1, 5, 5), "A");
    CPoint p(2, 3);
    a->localToFrame(p);
    EXPECT_EQ(p, CPoint(17, 28));
    a->frameToLocal(p);
    EXPECT_EQ(p, CPoint(2, 3));
}

TEST_F(ViewTreeTest, ControlEditsReachTheEditorAndControlClickRestoresTheDefault)
{
    struct Listener : CControlListener {
        void valueChanged(CControl* c) override { values.push_back(c->getValue()); }
        std::vector<float> values;
    } listener;
    auto* control = new CControl(CRect(0, 0, 10, 10), &listener, 7);
    frame_->addView(control);
    control->setDefaultValue(0.25f);
    control->setValue(0.9f);
    EXPECT_TRUE(listener.values.empty()) << "setValue tells nobody";
    // Two begins need two ends. The editor hears of the outermost pair only, the first "begin 7"
    // and "end 7". The second pair comes from checkDefaultValue, which wraps its change in an edit
    // of its own.
    control->beginEdit();
    control->beginEdit();
    control->endEdit();
    EXPECT_TRUE(control->isEditing());
    control->endEdit();
    EXPECT_TRUE(control->checkDefaultValue(kLButton | kControl));
    EXPECT_FALSE(control->checkDefaultValue(kLButton));
    EXPECT_EQ(control->getValue(), 0.25f);
    EXPECT_EQ(listener.values, (std::vector<float>{0.25f}));
    EXPECT_EQ(editor_.log, (Log{"begin 7", "end 7", "begin 7", "end 7"}));
}

// A refusal leaves the frame as it was, and after consent the platform image takes the new size as
// well. The editor logs both requests, the refused one included.
TEST_F(ViewTreeTest, FrameResizeAsksTheEditorFirst)
{
    editor_.allowResize = false;
    EXPECT_FALSE(frame_->setSize(200, 150));
    EXPECT_EQ(frame_->getWidth(), 100);
    editor_.allowResize = true;
    EXPECT_TRUE(frame_->setSize(200, 150));
    EXPECT_EQ(platform_->getImage()->getWidth(), 200);
    EXPECT_EQ(platform_->getImage()->getHeight(), 150);
    EXPECT_EQ(editor_.log, (Log{"size 200", "size 200"}));
}

TEST_F(ViewTreeTest, RenderDrawsOnlyWhatWasInvalidated)
{
    ProbeView* a = probe(frame_, CRect(0, 0, 10, 10), "A", kRedCColor);
    EXPECT_EQ(render().getPixel(5, 5), kRedCColor);
    EXPECT_FALSE(platform_->render()) << "nothing invalid";
    a->setDirty(true);
    EXPECT_EQ(platform_->getInvalidRect(), CRect(0, 0, 10, 10));
    // Hiding the view has to invalidate its place too; otherwise the render below would skip it
    // and leave the red there.
    a->setVisible(false);
    EXPECT_EQ(render().getPixel(5, 5), kWhiteCColor);
}

TEST_F(ViewTreeTest, FrameRendersToPng)
{
    KrvTest::TempDir dir("gui-frame");
    probe(frame_, CRect(10, 10, 40, 40), "A", kBlueCColor);
    ASSERT_TRUE(platform_->renderToPng(dir.file("frame.png")));
    SharedPointer<CBitmap> read(new CBitmap(dir.file("frame.png")), true);
    ASSERT_TRUE(read->isLoaded());
    EXPECT_EQ(read->getPixel(20, 20), kBlueCColor);
    EXPECT_EQ(read->getPixel(50, 50), kWhiteCColor);
}

TEST_F(ViewTreeTest, CursorReachesThePlatform)
{
    frame_->setCursor(kCursorWait);
    EXPECT_EQ(platform_->getCursor(), kCursorWait);
}

// The hooks are function pointers, so each is asserted to be set before one is called; calling a
// null one would crash the test program. Removal through the hook also destroys the view, so it
// must not be used after the call.
TEST_F(ViewTreeTest, ViewOperationsHooksAreInstalled)
{
    struct Watcher : IViewListener {
        void viewRemoved(CView*) override { ++removed; }
        int removed = 0;
    } watcher;
    bool deleted = false;
    ProbeView* a = probe(frame_, CRect(0, 0, 10, 10), "A");
    a->deleted = &deleted;
    a->registerViewListener(&watcher);
    ASSERT_NE(ViewOperations::unregisterListener, nullptr);
    ASSERT_NE(ViewOperations::removeFromParent, nullptr);
    ViewOperations::removeFromParent(a);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(watcher.removed, 1);
    EXPECT_EQ(frame_->getNbViews(), 0u);
}

// Each listener takes itself off the list while the view is still going through it. A walk that
// lost its place would pass over the second listener, which is why both counts are checked.
TEST_F(ViewTreeTest, ListenerThatUnregistersWhileHearingIsSafe)
{
    struct SelfRemoving : IViewListener {
        void viewWillDelete(CView* view) override { view->unregisterViewListener(this); ++heard; }
        int heard = 0;
    } first, second;
    ProbeView* a = probe(frame_, CRect(0, 0, 10, 10), "A");
    a->registerViewListener(&first);
    a->registerViewListener(&second);
    frame_->removeView(a);
    EXPECT_EQ(first.heard, 1);
    EXPECT_EQ(second.heard, 1);
}

// The test goes by class name up the chain of base classes: a control is also a view and a base
// object but no container, while the frame is a container.
TEST_F(ViewTreeTest, TypeTestsUseClassNames)
{
    SharedPointer<CControl> control(new CControl(CRect()), true);
    EXPECT_STREQ(control->getClassName(), "CControl");
    EXPECT_TRUE(control->isTypeOf("CControl"));
    EXPECT_TRUE(control->isTypeOf("CView"));
    EXPECT_TRUE(control->isTypeOf("CBaseObject"));
    EXPECT_FALSE(control->isTypeOf("CViewContainer"));
    EXPECT_TRUE(frame_->isTypeOf("CViewContainer"));
}

// ---- Timers ----

class TimerTest : public KrvTest::ManualMainThread {};

// In 35 ms an interval of 10 comes round at 10, 20 and 30, so three calls. The timer runs from its
// construction. Restarted at 5 it adds two calls in 10 ms, which makes five.
TEST_F(TimerTest, TimerFiresAtItsIntervalUnderAManualPump)
{
    int fired = 0;
    SharedPointer<CVSTGUITimer> timer(new CVSTGUITimer([&](CVSTGUITimer*) { ++fired; }, 10), true);
    EXPECT_TRUE(timer->isRunning());
    runFor(35);
    EXPECT_EQ(fired, 3);
    timer->stop();
    runFor(30);
    EXPECT_EQ(fired, 3);
    timer->setFireTime(5);
    timer->start();
    runFor(10);
    EXPECT_EQ(fired, 5);
}

TEST_F(TimerTest, TimerMayReleaseItselfAndSurvivesItsOwnThrow)
{
    KrvTest::MessageCapture messages;
    // TimerTest does not share ViewTreeTest's SetUp, so the record of reported errors is cleared
    // here.
    resetStyleErrorReports();
    int fired = 0;
    // Held by a plain pointer because the callback gives up the reference itself. The first call
    // throws and the timer must go on; the second stops it, so the count stays at 2 although 5 ms
    // at an interval of 1 leave time for more.
    auto* timer = new CVSTGUITimer(
        [&](CVSTGUITimer* t) {
            ++fired;
            if (fired == 1)
                throw std::runtime_error("timer failed");
            t->stop();
            // Has to be the last statement: the timer may be destroyed here, and the running
            // callback belongs to it.
            t->forget();
        },
        1);
    runFor(5);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(messages.messages().size(), 1u);
    (void)timer;
}

TEST_F(TimerTest, TimerNotifiesItsObject)
{
    struct Target : CBaseObject {
        CMessageResult notify(CBaseObject*, const char* message) override
        {
            if (std::strcmp(message, CVSTGUITimer::kMsgTimer) == 0)
                ++count;
            return kMessageNotified;
        }
        int count = 0;
    };
    // Declared before the timer, so it is destroyed after it and cannot be gone while the timer
    // still exists.
    SharedPointer<Target> target(new Target, true);
    SharedPointer<CVSTGUITimer> timer(new CVSTGUITimer(target.get(), 2, true), true);
    // Three intervals of 2 ms, hence the three notifications.
    runFor(6);
    EXPECT_EQ(target->count, 3);
}
