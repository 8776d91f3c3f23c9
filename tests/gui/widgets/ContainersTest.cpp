// Containers, layout strategies, item drags between views and the modal obscurer.
#include "WidgetTestSupport.h"

#include "gui/view/CDrawContext.h"
#include "gui/view/IDataPackage.h"
#include "gui/widgets/ConstraintLayoutStrategy.h"
#include "gui/widgets/DropTargetTracker.h"
#include "gui/widgets/GridLayoutStrategy.h"
#include "gui/widgets/IDropable.h"
#include "gui/widgets/ModalObscurer.h"
#include "gui/widgets/NamedContainer.h"
#include "gui/widgets/StrategyContainer.h"

#include <string>
#include <vector>

using namespace Sunfold;
using namespace VSTGUI;
using KrvTest::kBlue;
using KrvTest::kGreen;
using KrvTest::kRed;

namespace {

using Named = NamedContainer<&CustomClassName>;
using Grid = StrategyContainer<GridLayoutStrategy, Named>;

// Checks containers that leave child placement to a strategy, their styled drawing and clicks,
// item drags between nested views, and a modal overlay. Tests of pure geometry use a container on
// the stack, while those needing hover, child resizes or pixels open an offscreen frame. Where
// order matters, the strategy or the drop targets write to a string log that is compared as a
// whole. Child rectangles are relative to their container, but pixels and drag points are in frame
// coordinates.
class ContainersTest : public KrvTest::WidgetTest {};

// The view starts at the origin, so any other position found later came from the strategy.
CView* sized(double w, double h) { return new CView(CRect(0, 0, w, h)); }

TEST_F(ContainersTest, GridPlacesChildrenCellByCell)
{
    Grid grid(CRect(0, 0, 200, 100));
    // Columns come first, then rows: 200 / 2 and 100 / 2 give cells of 100 x 50.
    grid.strategy.setGrid(2, 2);
    EXPECT_EQ(grid.strategy.cellWidth, 100);
    EXPECT_EQ(grid.strategy.cellHeight, 50);
    std::vector<CView*> views;
    for (int i = 0; i < 5; ++i) {
        views.push_back(sized(20, 10));
        ASSERT_TRUE(grid.addView(views.back()));
    }
    // A child keeps its size and is centred in its cell: (100 - 20) / 2 = 40 across and (50 - 10)
    // / 2 = 20 down. Cells fill along a row first, so child 3 lands in column 1, row 1, at 100 +
    // 40 and 50 + 20.
    EXPECT_EQ(views[0]->getViewSize(), CRect(40, 20, 60, 30));
    EXPECT_EQ(views[1]->getViewSize(), CRect(140, 20, 160, 30));
    EXPECT_EQ(views[3]->getViewSize(), CRect(140, 70, 160, 80));
    // Child 4 opens row 2 at 100 + 20 = 120, outside the container's height of 100, and is still
    // accepted.
    EXPECT_EQ(views[4]->getViewSize(), CRect(40, 120, 60, 130)) << "below the last row";
    // The mouseable area has to move with the view, or clicks would still be looked for at the old
    // place.
    EXPECT_EQ(views[4]->getMouseableArea(), views[4]->getViewSize());
    EXPECT_FALSE(grid.addView(nullptr));
}

TEST_F(ContainersTest, GridRoundsCentresAndInsetsPaddings)
{
    Grid narrow(CRect(0, 0, 100, 20));
    narrow.strategy.setGrid(3, 1);
    // 100 / 3 is cut to a whole 33, so the second cell spans 33..66.
    EXPECT_EQ(narrow.strategy.cellWidth, 33);
    CView* first = sized(20, 20);
    CView* second = sized(20, 20);
    narrow.addView(first);
    narrow.addView(second);
    EXPECT_EQ(second->getViewSize().left, 40) << "centre 49.5: 39.5 rounds up";

    Grid padded(CRect(0, 0, 200, 200));
    padded.strategy.setGrid(2, 2);
    padded.strategy.setPadding(5, 5, 5, 5);
    EXPECT_EQ(padded.strategy.getCellRect(0, 0), CRect(5, 5, 95, 95));
    CView* child = sized(20, 20);
    padded.addView(child);
    // Equal paddings shrink the cell from both sides and leave its centre at 50, so the child is
    // placed as it would be without them.
    EXPECT_EQ(child->getViewSize(), CRect(40, 40, 60, 60));

    // A disabled grid neither places nor counts.
    padded.strategy.enabled = false;
    CView* free = new CView(CRect(7, 8, 17, 18));
    padded.addView(free);
    EXPECT_EQ(free->getViewSize(), CRect(7, 8, 17, 18));
    // The one placed child left the counter at 1; counting the free one would have moved it on.
    EXPECT_EQ(padded.strategy.column, 1);
}

// A strategy that logs what it hears; its first add adds one more view from inside the layout.
class RecordingStrategy : public ILayoutStrategy {
public:
    explicit RecordingStrategy(CViewContainer* owner) : ILayoutStrategy(owner) {}
    // With false the container goes on to call childSizeNotHandled, which is the path the resize
    // check expects.
    bool layoutView(CView*) override
    {
        log.push_back("layout");
        return layoutAnswer;
    }
    // The flag is cleared before the nested add, so that add cannot start another one. The log
    // text also records whether the container already held the view at this moment.
    void viewAdded(CView* view) override
    {
        log.push_back(container->isChild(view) ? "added (child)" : "added (not yet)");
        if (addInside) {
            addInside = false;
            container->addView(new CView(CRect(0, 0, 5, 5)));
        }
    }
    void viewChanged(CView*) override { log.push_back("changed"); }
    void viewRemoved(CView*) override { log.push_back("removed"); }
    void clear() override { log.push_back("clear"); }
    // With true the container inserts the view before calling viewAdded, hence "added (child)" in
    // the log.
    bool addsBeforePlacing() const override { return true; }

    std::vector<std::string> log;
    bool layoutAnswer = false;
    bool addInside = false;
};

// Both overrides write into the strategy's log, so container callbacks and strategy calls appear
// in one sequence.
class Recording : public StrategyContainer<RecordingStrategy, CViewContainer> {
public:
    using StrategyContainer::StrategyContainer;
    void childSizeNotHandled(CView*) override { strategy.log.push_back("not handled"); }
    void layoutChanged() override { strategy.log.push_back("changed layout"); }
};

TEST_F(ContainersTest, StrategyHearsAddsRemovalsAndResizes)
{
    openFrame(100, 100);
    auto* attached = new Recording(CRect(0, 0, 100, 100));
    ASSERT_TRUE(frame_->addView(attached)); // resizes reach only an attached parent
    Recording& box = *attached;
    box.strategy.addInside = true;
    CView* a = sized(10, 10);
    ASSERT_TRUE(box.addView(a));
    // The second child is the one added by the strategy. That nested add reports a changed layout
    // but no viewAdded, so the log holds one "added" and two "changed layout".
    EXPECT_EQ(box.getNbViews(), 2u);
    EXPECT_EQ(box.strategy.log, (std::vector<std::string>{"added (child)", "changed layout", "changed layout"}))
        << "the view added from inside the layout is not placed again";

    box.strategy.log.clear();
    a->setViewSize(CRect(0, 0, 30, 30));
    EXPECT_EQ(box.strategy.log, (std::vector<std::string>{"layout", "not handled", "changed layout"}));

    box.strategy.log.clear();
    a->remember(); // a caller keeps it: it lives on
    box.removeView(a, true);
    // The view still has a holder, so the strategy hears viewChanged instead of viewRemoved.
    EXPECT_EQ(box.strategy.log, (std::vector<std::string>{"changed", "changed layout"}));
    // The reference kept by remember passes to the container here, so the next removal gives up
    // the last one and is logged as "removed".
    box.addView(a);
    box.strategy.log.clear();
    box.removeView(a, true);
    EXPECT_EQ(box.strategy.log, (std::vector<std::string>{"removed", "changed layout"}));

    box.strategy.log.clear();
    // The view added from inside the layout is still there. Emptying the box gives a single clear
    // and no "removed" per view.
    box.removeAll();
    EXPECT_EQ(box.strategy.log, (std::vector<std::string>{"clear", "changed layout"}));
    EXPECT_EQ(box.getNbViews(), 0u);
}

TEST_F(ContainersTest, ConstraintStrategyOnlyRedrawsTheFrame)
{
    auto* frame = new StrategyContainer<ConstraintLayoutStrategy, CFrame>(CRect(0, 0, 50, 50), &editor_);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kOffscreen));
    auto* platform = static_cast<OffscreenPlatformFrame*>(frame->getPlatformFrame());
    // Rendering once uses up the redraw area left by opening, so the later check sees only what
    // the add caused.
    platform->render();
    CView* view = new CView(CRect(3, 4, 13, 14));
    ASSERT_TRUE(frame->addView(view));
    EXPECT_EQ(view->getViewSize(), CRect(3, 4, 13, 14)) << "nothing placed";
    // The view covers just 10 x 10, yet the strategy asks for all 50 x 50.
    EXPECT_EQ(platform->getInvalidRect(), CRect(0, 0, 50, 50)) << "the whole frame is redrawn";
    // This frame is not the fixture's frame_, so the test closes it itself.
    frame->close();
}

TEST_F(ContainersTest, PolygonReplacesRectangleAndBorder)
{
    // Polygon points are relative to the container at (10, 10), so the corners fall on (10, 10),
    // (50, 10) and (10, 50) in the frame.
    skinFile("c.properties", "CustomClass.backgroundColor = #FF0000\nCustomClass.border = 2\nCustomClass.borderColor = #0000FF\n"
                             "CustomClass.solidColorPolygon.npoints = 3\nCustomClass.solidColorPolygon.point1 = 0x0\n"
                             "CustomClass.solidColorPolygon.point2 = 40x0\nCustomClass.solidColorPolygon.point3 = 0x40\n");
    openFrame(60, 60);
    frame_->addView(new Named(CRect(10, 10, 50, 50)));
    CBitmap& image = render();
    // (15, 15) is 5 + 5 = 10 from the corner, below the slanted side at 40, while (45, 45) gives
    // 35 + 35 = 70 and lies beyond it.
    EXPECT_EQ(image.getPixel(15, 15), kRed) << "inside the triangle";
    EXPECT_EQ(image.getPixel(45, 45).alpha, 0) << "the opposite corner stays empty";
    // Column 49 belongs to the 2 pixel strip where the right border would be.
    EXPECT_NE(image.getPixel(49, 20), kBlue) << "no border with a polygon";
}

TEST_F(ContainersTest, BorderOverChildrenDrawsItAgain)
{
    for (const bool over : {false, true}) {
        // Styles are kept once read, so they are dropped before the same file is written with the
        // other setting.
        destroyExecutionners();
        skinFile("c.properties", std::string("CustomClass.backgroundColor = #FF0000\nCustomClass.border = 2\n"
                                             "CustomClass.borderColor = #0000FF\nCustomClass.borderOverChilds = ") +
                                     (over ? "true\n" : "false\n"));
        openFrame(60, 60);
        auto* box = new Named(CRect(10, 10, 50, 50));
        frame_->addView(box);
        CBitmap& bare = render();
        EXPECT_EQ(bare.getPixel(10, 30), kBlue) << "the border under the children";
        EXPECT_EQ(bare.getPixel(30, 30), kRed);
        // A child covering the whole container.
        class Cover : public CView {
        public:
            using CView::CView;
            void draw(CDrawContext* context) override
            {
                context->setFillColor(kGreen);
                context->drawRect(getViewSize(), kDrawFilled);
            }
        };
        // The cover fills 10..50 in the frame and so hides the left border at column 10, unless
        // the border is drawn again after the children.
        box->addView(new Cover(CRect(0, 0, 40, 40)));
        CBitmap& covered = render();
        EXPECT_EQ(covered.getPixel(10, 30), over ? kBlue : kGreen) << over;
        EXPECT_EQ(covered.getPixel(30, 30), kGreen);
    }
}

TEST_F(ContainersTest, HoverReappliesTheStyle)
{
    skinFile("c.properties", "CustomClass.hasHover = true\nCustomClass.backgroundColor = #FF0000\n"
                             "CustomClass.backgroundColor.hover = #00FF00\n");
    openFrame(60, 60);
    auto* box = new Named(CRect(10, 10, 50, 50));
    frame_->addView(box);
    EXPECT_EQ(render().getPixel(30, 30), kRed);
    // The move enters through the platform frame, so hover comes from the frame's own tracking.
    // (30, 30) is inside the box and (2, 2) outside, and each crossing changes the colour of the
    // next render.
    platform_->mouseMoved(CPoint(30, 30), 0);
    EXPECT_TRUE(box->isHovered());
    EXPECT_EQ(render().getPixel(30, 30), kGreen);
    platform_->mouseMoved(CPoint(2, 2), 0);
    EXPECT_EQ(render().getPixel(30, 30), kRed);
}

TEST_F(ContainersTest, EmptySpotClicksAreAbsorbed)
{
    Named box(CRect(0, 0, 50, 50));
    box.addView(new CView(CRect(0, 0, 10, 10)));
    CPoint empty(30, 30);
    // This result stops the click here without asking for the moves and release that follow.
    EXPECT_EQ(box.onMouseDown(empty, kLButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    CPoint onChild(5, 5);
    EXPECT_EQ(box.onMouseDown(onChild, kLButton), kMouseDownEventHandledButDontNeedMovedOrUpEvents)
        << "a child that ignores the click leaves it to the container";
}

using Log = std::vector<std::string>;

// A drop target that logs what it hears.
class Target : public CView, public IDropable {
public:
    Target(const CRect& r, std::string name, Log& log) : CView(r), name_(std::move(name)), log_(log) {}
    // The flag is read at each query, so a test can switch the target off between two moves.
    bool acceptsDrop() const override { return accepts; }
    void onDragEnter(IDataPackage*, const CPoint&) override { log_.push_back(name_ + " enter"); }
    void onDragLeave(IDataPackage*, const CPoint&) override { log_.push_back(name_ + " leave"); }
    void onDragMove(IDataPackage*, const CPoint&) override { log_.push_back(name_ + " move"); }
    bool onDrop(IDataPackage*, const CPoint&) override
    {
        log_.push_back(name_ + " drop");
        return true;
    }
    bool accepts = true;

private:
    std::string name_;
    Log& log_;
};

// A container item taking drops.
class TargetContainer : public CViewContainer, public IDropable {
public:
    // Only onDrop is overridden, so drags entering or leaving this item do not show in the log.
    TargetContainer(const CRect& r, Log& log) : CViewContainer(r), log_(log) {}
    bool onDrop(IDataPackage*, const CPoint&) override
    {
        log_.push_back("item drop");
        return true;
    }

private:
    Log& log_;
};

class Tracker : public DropTargetTracker {};

TEST_F(ContainersTest, DragFindsTargetsAndDropsThroughParents)
{
    openFrame(100, 100);
    Log log;
    auto* a = new Target(CRect(0, 0, 40, 40), "A", log);
    auto* b = new Target(CRect(50, 0, 90, 40), "B", log);
    auto* item = new TargetContainer(CRect(0, 50, 50, 100), log);
    // Inside item this view covers 10..30 by 60..80 in the frame, so the drop at (20, 70) hits it
    // first. It is not IDropable.
    auto* plain = new CView(CRect(10, 10, 30, 30));
    item->addView(plain);
    frame_->addView(a);
    frame_->addView(b);
    frame_->addView(item);

    Tracker tracker;
    tracker.dragMove(a, CPoint(10, 10), nullptr);
    EXPECT_TRUE(log.empty()) << "the source is never its own target";
    // The first move over B gives only "enter"; the next one, still over B, gives "move".
    tracker.dragMove(a, CPoint(60, 10), nullptr);
    tracker.dragMove(a, CPoint(61, 10), nullptr);
    EXPECT_EQ(log, (Log{"B enter", "B move"}));
    // Back over the source there is no valid target, so B is left and the current target becomes
    // null.
    tracker.dragMove(a, CPoint(20, 20), nullptr);
    EXPECT_EQ(log, (Log{"B enter", "B move", "B leave"}));
    EXPECT_EQ(tracker.getCurrentTarget(), nullptr);

    b->accepts = false;
    log.clear();
    tracker.dragMove(a, CPoint(60, 10), nullptr);
    EXPECT_TRUE(log.empty()) << "a target that refuses is passed over";

    log.clear();
    EXPECT_TRUE(tracker.drop(a, CPoint(20, 70), nullptr));
    EXPECT_EQ(log, (Log{"item drop"})) << "the plain view passes the drop to its item";
    EXPECT_FALSE(tracker.drop(a, CPoint(95, 95), nullptr)) << "nothing under the point takes it";
}

TEST_F(ContainersTest, ObscurerColourIsMagentaThenReadOnce)
{
    openFrame(20, 20);
    frame_->setTransparency(false);
    // An opaque white background gives the half transparent colour below a known result.
    frame_->setBackgroundColor(kWhiteCColor);
    auto* obscurer = new ModalObscurer(CRect(0, 0, 20, 20));
    frame_->addView(obscurer);
    // No colour has been set yet, so this is the fallback.
    EXPECT_EQ(render().getPixel(10, 10), kMagentaCColor);
    EXPECT_STREQ(obscurer->getClassName(), "ModalObscurer");
    EXPECT_TRUE(obscurer->isTypeOf("CControl"));
    EXPECT_TRUE(obscurer->isTypeOf("CBaseObject"));

    // Dropping the cached styles is what lets the next render read the colour again.
    destroyExecutionners();
    skinFile("m.properties", "ModalBackground.color = #00FF0080\n");
    const CColor half = render().getPixel(10, 10);
    // Alpha 0x80 is 128 of 255, so white shows through red and blue as 255 x 127 / 255 = 127.
    // Green is full in both colours and stays 255.
    EXPECT_NEAR(half.red, 127, 2);
    EXPECT_EQ(half.green, 255);
    EXPECT_NEAR(half.blue, 127, 2);

    // The new layer says blue, but the styles are not dropped this time, so the earlier colour
    // must remain.
    addLayer("ModalBackground.color = #0000FF\n");
    EXPECT_EQ(render().getPixel(10, 10), half) << "the colour is read once";
}

} // namespace
