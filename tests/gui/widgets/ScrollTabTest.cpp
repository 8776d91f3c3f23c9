// Scrolling panels, their scrollbar drawer and tab containers.
#include "ControlTestSupport.h"

#include "gui/view/CDrawContext.h"
#include "gui/widgets/ScrollingContainer.h"
#include "gui/widgets/TabbedContainer.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// A plain 20 by 10 view without a parameter, small enough that its placed rectangle shows both its
// position and its unchanged size.
class ScrollProbeItem : public CustomPanelItemControl<CView> {
public:
    ScrollProbeItem() : CustomPanelItemControl(std::string(), -1, CRect(0, 0, 20, 10)) {}
};

// The factory calls this for the type "probe". The item is configured before it is returned,
// because that is where it receives its name and root.
CustomPanelItem* makeScrollProbe(const picojson::value* entry, PanelItemArguments args)
{
    auto* item = new ScrollProbeItem();
    item->configure(*entry, args.folder, args.name, args.root);
    return item;
}

class ScrollTabTest : public KrvTest::ControlTest {
protected:
    // The root's style always gives the panel a 200 by 100 area at the origin; further style lines
    // are appended, so a test states only what it changes.
    CustomScrollingContainer* scroller(const std::string& style, const std::string& description = "{}")
    {
        makeRoot("scroll.position = 0x0\nscroll.size = 200x100\n" + style);
        return add(new CustomScrollingContainer("scroll"), "scroll", nullptr, description);
    }
};

TEST_F(ScrollTabTest, WheelStepsFollowTheContentSize)
{
    CustomScrollingContainer* s = scroller("");
    s->setContainerSize(CRect(0, 0, 200, 400));
    ASSERT_NE(s->getVerticalScrollbar(), nullptr);
    // The vertical step equals 0.05 times 100/400, the part of the height that is visible. The
    // content is exactly as wide as the panel, and the horizontal step stays at 0.05.
    EXPECT_FLOAT_EQ(s->getVerticalScrollbar()->getWheelInc(), 0.0125f);
    EXPECT_FLOAT_EQ(s->getHorizontalScrollbar()->getWheelInc(), 0.05f);

    // One wheel step down moves the scroll value by exactly the increment above.
    platform_->wheel(CPoint(50, 50), -1.0f);
    EXPECT_FLOAT_EQ(s->getScroll(ScrollbarDirection::kVertical), 0.0125f) << "the wheel scrolls down";
    EXPECT_LT(s->getContainer()->getViewSize().top, 0) << "the content moved up";
}

TEST_F(ScrollTabTest, ScrollValuesClampAndIgnoreNonNumbers)
{
    CustomScrollingContainer* s = scroller("");
    // The content is larger than the panel both ways, so both directions have somewhere to scroll
    // to.
    s->setContainerSize(CRect(0, 0, 400, 400));
    s->setScroll(ScrollbarDirection::kHorizontal, 0.5f);
    EXPECT_FLOAT_EQ(s->getScroll(ScrollbarDirection::kHorizontal), 0.5f);
    const double left = s->getContainer()->getViewSize().left;
    EXPECT_LT(left, 0);
    // Comparisons with a NaN are false, so a plain clamp could let it through. Infinity is ignored
    // as well and not clamped to 1, while the finite 7 below is.
    s->setScroll(ScrollbarDirection::kHorizontal, std::numeric_limits<float>::quiet_NaN());
    s->setScroll(ScrollbarDirection::kHorizontal, std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(s->getScroll(ScrollbarDirection::kHorizontal), 0.5f);
    s->setScroll(ScrollbarDirection::kVertical, 7.0f);
    EXPECT_FLOAT_EQ(s->getScroll(ScrollbarDirection::kVertical), 1.0f);
    s->setHasScrollbar(ScrollbarDirection::kHorizontal, false);
    EXPECT_EQ(s->getHorizontalScrollbar(), nullptr);
    EXPECT_EQ(s->getScroll(ScrollbarDirection::kHorizontal), 0.0f) << "0 without that scrollbar";
    // Drawing must cope with the scrollbar that was just taken away.
    render();
}

TEST_F(ScrollTabTest, ScrollerShapes)
{
    ScrollbarDrawer drawer;
    // The extra width goes on both sides across the scroll direction: 100 - 2 = 98 and 110 + 2 =
    // 112. Along the direction, 20 to 50 stays as it is.
    drawer.scrollerExtraWidth = 2;
    // The start value of -1 cannot be a result, so the 0.0 below proves that the radius was
    // written.
    double radius = -1;
    EXPECT_EQ(drawer.scrollerShape(CRect(100, 20, 110, 50), ScrollbarDirection::kVertical, radius),
              CRect(98, 20, 112, 50));
    EXPECT_EQ(radius, 0.0);

    ScrollbarDrawer round;
    round.roundStyle = true;
    // The scroller is 8 thick but only 5 long. It grows to 16, twice its thickness, so that two
    // round ends of radius 4 fit.
    const CRect r = round.scrollerShape(CRect(10, 90, 15, 98), ScrollbarDirection::kHorizontal, radius);
    EXPECT_EQ(r.getWidth(), 16);
    EXPECT_EQ(r.getHeight(), 8);
    EXPECT_EQ(radius, 4.0);
}

TEST_F(ScrollTabTest, TopLevelKeysAreTheDrawerDefaults)
{
    // The first three keys stand without a name in front and apply to any drawer. Only the key
    // under "other" belongs to one name.
    CustomScrollingContainer* s = scroller("scrollerColor = #00FF00\nscrollbarRoundStyle = true\nscrollerExtraWidth = 1\n"
                                           "other.scrollerColor = #0000FF\n");
    EXPECT_EQ(s->drawer.scrollerColor, KrvTest::kGreen);
    EXPECT_TRUE(s->drawer.roundStyle);
    EXPECT_EQ(s->drawer.scrollerExtraWidth, 1);
    s->drawer.load("other");
    EXPECT_EQ(s->drawer.scrollerColor, KrvTest::kBlue) << "the key under the name wins";
    // Neither "backgroundColor" nor a key under the name is set, so the drawer's own default
    // remains.
    EXPECT_EQ(s->drawer.backgroundColor, kTransparentCColor);

    // The scroller draws in its colour.
    s->drawer.load("scroll");
    // Loading "scroll" finds no key under that name and goes back to the green default. The tall
    // content needs a vertical scroller, which sits at the top right while nothing is scrolled, so
    // the pixel at (195, 5) lies on it.
    s->setContainerSize(CRect(0, 0, 200, 400));
    const CBitmap& image = render();
    EXPECT_EQ(image.getPixel(195, 5), KrvTest::kGreen);
}

TEST_F(ScrollTabTest, ContentFromJsonIsPlaced)
{
    makeRoot("scroll.size = 200x100\n");
    // The type must be registered before the panel is configured, since the content is made from
    // the description at that moment.
    PanelItemGlobalFactory::instance()->registerClass("probe", &makeScrollProbe, PanelItemInfo{});
    CustomScrollingContainer* s = add(new CustomScrollingContainer("scroll"), "scroll", nullptr,
                                      R"({"content": {"type": "probe", "x": 5, "y": 6}})");
    ASSERT_EQ(s->getContainer()->getNbViews(), 1u);
    CView* child = s->getContainer()->getView(0);
    // The x and y of the entry move the 20 by 10 probe to (5, 6), which ends at (25, 16).
    EXPECT_EQ(child->getViewSize(), CRect(5, 6, 25, 16));
    // The entry has no "class", so its name is made from the panel's name and a number.
    EXPECT_NE(root_->registry.findFirst("scroll.1"), nullptr);

    CustomScrollingContainer* m = add(new CustomScrollingContainer("modal"), "modal", nullptr,
                                      R"({"content": {"type": "probe", "class": "kept", "modal": true}})");
    EXPECT_EQ(m->getContainer()->getNbViews(), 0u) << "a modal content is not shown";
    // The modal content is still made and registered under its class, so it can be found by name
    // even though it is no child of the panel.
    EXPECT_NE(root_->registry.findFirst("kept"), nullptr);

    CustomScrollingContainer* none = add(new CustomScrollingContainer("none"), "none", nullptr,
                                         R"({"content": {"type": "unknown"}})");
    EXPECT_EQ(none->getContainer()->getNbViews(), 0u);

    // Removing the item takes it out of the view and out of the registry; one without the other
    // would leave a name for a view that is gone.
    s->removeItem(dynamic_cast<CustomPanelItem*>(child));
    EXPECT_EQ(s->getContainer()->getNbViews(), 0u);
    EXPECT_EQ(root_->registry.findFirst("scroll.1"), nullptr);
}

TEST_F(ScrollTabTest, ClickOnAnEmptyPartCallsTheItemHooks)
{
    scroller("");
    down(50, 50);
    up(50, 50);
    // The panel itself reports the press and the release, as there is no content under the point
    // to take them.
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"scroll:whenClick(50,50)", "scroll:whenRelease(50,50)"}));
}

TEST_F(ScrollTabTest, TabChosenBeforeAttachShowsAfter)
{
    makeRoot("tabs.size = 100x50\n");
    // The container is built and filled by hand because the helper used elsewhere would attach it
    // before the tabs are there.
    auto* tabs = new CustomTabContainer("tabs");
    tabs->configure(picojson::value(picojson::object()), "", "tabs", root_);
    tabs->sizingMode = TabbedContainer<CViewContainer>::kStretchTab;
    std::vector<CView*> views;
    for (int i = 0; i < 3; ++i) {
        views.push_back(new CView(CRect(0, 0, 10, 10)));
        tabs->addTab(views.back());
    }
    tabs->setActiveTab(2);
    EXPECT_EQ(tabs->getActiveTab(), 2);
    // Before the container is attached, the choice is only remembered and no tab is a child yet.
    EXPECT_EQ(tabs->getNbViews(), 0u);
    root_->addView(tabs);
    EXPECT_EQ(tabs->getActiveTab(), 2);
    // Attaching puts in the chosen tab alone. It is stretched from 10 by 10 to the full 100 by 50.
    ASSERT_EQ(tabs->getNbViews(), 1u);
    EXPECT_EQ(tabs->getView(0), views[2]);
    EXPECT_EQ(views[2]->getViewSize(), CRect(0, 0, 100, 50)) << "stretched over the container";

    // With three tabs the valid indices are 0 to 2; others leave the active tab alone.
    tabs->setActiveTab(5);
    tabs->setActiveTab(-1);
    EXPECT_EQ(tabs->getActiveTab(), 2);
    tabs->setActiveTab(0);
    EXPECT_EQ(tabs->getView(0), views[0]);
    // The tab shown before was taken out as the new one went in, yet each tab stays reachable by
    // its index. An index past the end gives null.
    EXPECT_EQ(tabs->getNbViews(), 1u);
    EXPECT_EQ(tabs->getTab(1), views[1]);
    EXPECT_EQ(tabs->getTab(3), nullptr);
}

TEST_F(ScrollTabTest, ADescribedTabbedPanelTakesItsLookFromItsStyleAndItsItemsAsTabs)
{
    // The bitmap is 40 by 30, unlike the size in the style, so the check below can tell which one
    // was used.
    KrvTest::writeStrip(skinFolder() + "tabs.png", 40, 30, {KrvTest::kBlue});
    makeRoot("tabs.position = 10x20\ntabs.size = 100x100\ntabs.backgroundColor = #00FF00\n"
             "tabs.backgroundBitmap = tabs.png\nplain.size = 30x10\n");
    PanelItemGlobalFactory::instance()->registerClass("probe", &makeScrollProbe, PanelItemInfo{});
    auto* tabs = add(new CustomTabContainer("tabs"), "tabs", nullptr,
                     R"({"items": [{"type": "probe", "x": 4, "y": 5}, {"type": "unknown"},
                                   {"type": "probe", "class": "second"}]})");
    // 10 + 40 = 50 and 20 + 30 = 50: the position holds, while the 100 by 100 of the style gives
    // way to the bitmap.
    EXPECT_EQ(tabs->getViewSize(), CRect(10, 20, 50, 50)) << "the bitmap's size, at the position";
    EXPECT_EQ(tabs->getBackgroundColor(), KrvTest::kGreen);
    ASSERT_EQ(tabs->getNumTabs(), 2) << "an unknown type makes no tab";
    EXPECT_EQ(tabs->getActiveTab(), 0);
    ASSERT_EQ(tabs->getNbViews(), 1u) << "only the shown tab is a child";
    EXPECT_EQ(tabs->getView(0), tabs->getTab(0));
    EXPECT_EQ(tabs->getTab(0)->getViewSize(), CRect(4, 5, 24, 15)) << "placed at its x and y";
    EXPECT_NE(root_->registry.findFirst("tabs.1"), nullptr);
    // An entry with a class is registered under that class and not under a number.
    EXPECT_NE(root_->registry.findFirst("second"), nullptr);
    const CBitmap& image = render();
    // The point lies inside the container but outside the first tab. The green background would
    // show there if the bitmap were not drawn.
    EXPECT_EQ(image.getPixel(45, 45), KrvTest::kBlue) << "the bitmap is drawn";

    // Without a bitmap the size comes from "size"; without a colour the background is magenta;
    // without items there is no tab to show.
    auto* plain = add(new CustomTabContainer("plain"), "plain", nullptr, "{}");
    EXPECT_EQ(plain->getViewSize(), CRect(0, 0, 30, 10));
    EXPECT_EQ(plain->getBackgroundColor(), kMagentaCColor);
    EXPECT_EQ(plain->getActiveTab(), -1);
}

} // namespace
