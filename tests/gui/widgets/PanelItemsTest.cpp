// Panel items and the grid container made from JSON descriptions through a test creator.
#include "WidgetTestSupport.h"

#include "gui/widgets/CustomContainer.h"
#include "gui/widgets/CustomPluginUI.h"

#include <string>

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// A 20 × 10 item made by the test creator for the type "probe".
class ProbeItem : public CustomPanelItemControl<CView> {
public:
    // Made without a name and with no parameter bound, so name and parameter come from configure
    // alone. The fixed size of 20 × 10 is what the expected rectangles are worked out from.
    ProbeItem() : CustomPanelItemControl(std::string(), -1, CRect(0, 0, 20, 10)) {}
};

// Counts creator calls, not views: a modal child raises it without showing, and a skipped entry
// leaves it as it was.
int made = 0;

// The container works out the folder, name and root, and the creator must pass them on to
// configure, which is how the new item gets its place in the root's registry. The item is returned
// as a raw pointer for the container to take over.
CustomPanelItem* makeProbe(const picojson::value* entry, PanelItemArguments args)
{
    ++made;
    auto* item = new ProbeItem();
    item->configure(*entry, args.folder, args.name, args.root);
    return item;
}

picojson::value json(const std::string& text)
{
    picojson::value v;
    // The parser returns an empty string on success. Bad text is reported here, but the test goes
    // on with whatever value was left.
    EXPECT_EQ(picojson::parse(v, text), "");
    return v;
}

class PanelItemsTest : public KrvTest::WidgetTest {
protected:
    // A root UI named "main" from the style text, configured with the description.
    CustomPluginUI* root(const std::string& style, const std::string& description)
    {
        // The style has to be on disk before the UI below is constructed, since size and grid are
        // looked up under the name "main".
        skinFile("main.properties", style);
        PanelItemGlobalFactory::instance()->registerClass("probe", &makeProbe, PanelItemInfo{});
        made = 0;
        ui_ = SharedPointer<CustomPluginUI>(new CustomPluginUI("main"), true);
        // The UI is its own root, so its children register in its own registry.
        ui_->configure(json(description), "ui", "main", ui_.get());
        return ui_.get();
    }
    // The index counts views that are shown, so entries of type "none", skipped entries and modal
    // children shift it against the description.
    CView* child(std::size_t index) { return ui_->getView(index); }

    SharedPointer<CustomPluginUI> ui_;
};

TEST_F(PanelItemsTest, NoneAdvancesTheGridCursor)
{
    // A 200 × 100 panel in a 2 × 2 grid has cells of 100 × 50, and an item is centred in its cell.
    // The two "none" entries use up row 0, so the probe lands at x = (100 - 20) / 2 = 40 and y =
    // 50 + (50 - 10) / 2 = 70.
    root("main.size = 200x100\nmain.grid = 2x2\n",
         R"({"items": [{"type": "none"}, {"type": "none"}, {"type": "probe"}]})");
    ASSERT_EQ(ui_->getNbViews(), 1u);
    EXPECT_EQ(child(0)->getViewSize(), CRect(40, 70, 60, 80)) << "column 0 of row 1";
}

TEST_F(PanelItemsTest, ChildrenAreNamedAfterTheContainer)
{
    CustomPluginUI* ui = root("main.size = 200x100\nmain.grid = 2x2\n", R"({})");
    // With two plain views already inside, the first described child becomes number 3. The second
    // is number 4 but goes by its class "knob", and the third is "main.5", so a named child still
    // uses up a number.
    ui->addView(new CView(CRect(0, 0, 5, 5)));
    ui->addView(new CView(CRect(0, 0, 5, 5)));
    ui->configure(json(R"({"items": [{"type": "probe"}, {"type": "probe", "class": "knob"}, {"type": "probe"}]})"), "",
                  "main", ui);
    EXPECT_NE(ui->registry.findFirst("main.3"), nullptr);
    EXPECT_NE(ui->registry.findFirst("knob"), nullptr);
    EXPECT_NE(ui->registry.findFirst("main.5"), nullptr) << "the count is of views in the container";
    EXPECT_EQ(ui->registry.findFirst("knob")->getStyleName(), "knob");

    // A container without a name gives its children none.
    CustomContainer unnamed;
    unnamed.configure(json(R"({"items": [{"type": "probe"}]})"), "", "", ui);
    ASSERT_EQ(unnamed.getNbViews(), 1u);
    EXPECT_EQ(dynamic_cast<CustomPanelItem*>(unnamed.getView(0))->getStyleName(), "");
}

TEST_F(PanelItemsTest, ModalChildIsRegisteredButNotShown)
{
    // The modal item is made and registered like the other, but is kept in a separate list without
    // a parent. The plain probe after it therefore gets the first cell and the number 1.
    CustomPluginUI* ui = root("main.size = 200x100\nmain.grid = 2x2\n",
                              R"({"items": [{"type": "probe", "class": "dialog", "modal": true}, {"type": "probe"}]})");
    EXPECT_EQ(made, 2);
    ASSERT_EQ(ui->getNbViews(), 1u);
    EXPECT_EQ(child(0)->getViewSize(), CRect(40, 20, 60, 30)) << "the modal child took no cell";
    CustomPanelItem* dialog = ui->registry.findFirst("dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ui->getModalChildren().size(), 1u);
    EXPECT_EQ(dialog->getItemView()->getParentView(), nullptr);
    EXPECT_NE(ui->registry.findFirst("main.1"), nullptr) << "the modal child did not count";
}

TEST_F(PanelItemsTest, PositionNeedsBothCoordinates)
{
    // An item with only one usable coordinate falls back to the grid. The second item is placed at
    // (3, 4) but still uses up a cell: the third goes to column 0 of row 1, not to column 1 of row
    // 0.
    root("main.size = 200x100\nmain.grid = 2x2\n",
         R"({"items": [{"type": "probe", "x": 3}, {"type": "probe", "x": 3, "y": 4}, {"type": "probe", "x": 3.5, "y": 4}]})");
    ASSERT_EQ(ui_->getNbViews(), 3u);
    EXPECT_EQ(child(0)->getViewSize(), CRect(40, 20, 60, 30));
    EXPECT_EQ(child(1)->getViewSize(), CRect(3, 4, 23, 14));
    EXPECT_EQ(child(1)->getMouseableArea(), CRect(3, 4, 23, 14));
    EXPECT_EQ(child(2)->getViewSize(), CRect(40, 70, 60, 80)) << "a coordinate that is no integer is ignored";
}

TEST_F(PanelItemsTest, GridWithoutColumnsIsDisabled)
{
    // A grid with no columns switches off the whole strategy, so even the padding of 9 stays
    // unread and the probe keeps its own rectangle.
    root("main.size = 200x100\nmain.grid = 0x3\nmain.paddingLeft = 9\n", R"({"items": [{"type": "probe"}]})");
    EXPECT_FALSE(ui_->strategy.enabled);
    EXPECT_EQ(child(0)->getViewSize(), CRect(0, 0, 20, 10));
    EXPECT_EQ(ui_->strategy.paddingLeft, 0);
}

TEST_F(PanelItemsTest, MalformedEntriesAreSkipped)
{
    // Only the last entry is usable: the others are no object, have a type that is no string, no
    // type, a class that is no string, or an unregistered type. Each is dropped before the creator
    // runs, which is why one call is counted.
    root("main.size = 200x100\nmain.grid = 2x2\n",
         R"({"items": [3, {"type": 4}, {"class": "x"}, {"type": "probe", "class": 7}, {"type": "unknown"},
                       {"type": "probe"}], "assets": [5]})");
    EXPECT_EQ(made, 1);
    ASSERT_EQ(ui_->getNbViews(), 1u);
    EXPECT_EQ(child(0)->getViewSize(), CRect(40, 20, 60, 30)) << "skipped entries keep the cursor";
}

TEST_F(PanelItemsTest, ConfigureBindsAndResetsSwitches)
{
    CustomPluginUI* ui = root("", "{}");
    auto* item = new ProbeItem();
    // Both switches start opposite to what configure sets, so the checks below can't pass by
    // default.
    item->wantAutomationNotifications = true;
    item->wantChangesNotifications = false;
    item->configure(json(R"({"parameter": 5})"), "", "knob", ui);
    EXPECT_EQ(item->tag, 5);
    EXPECT_EQ(item->vstParameter, 5);
    EXPECT_FALSE(item->wantAutomationNotifications);
    EXPECT_TRUE(item->wantChangesNotifications);
    EXPECT_EQ(item->getRoot(), ui);

    auto* bound = new ProbeItem();
    bound->tag = 3;
    bound->configure(json(R"({"parameter": 5})"), "", "fader", ui);
    EXPECT_EQ(bound->vstParameter, 3) << "an item already bound keeps its parameter";

    item->configure(json("{}"), "", "renamed", ui);
    EXPECT_EQ(ui->registry.findFirst("knob"), nullptr) << "configured again: registered once, under the new name";
    EXPECT_EQ(ui->registry.findFirst("renamed"), item);

    // The container takes over the item, and removing it with true destroys it. The bound item was
    // never added to a container, so the test has to release it itself.
    ui->addView(item);
    ui->removeView(item, true);
    EXPECT_FALSE(ui->registry.containsItem(item)) << "a destroyed item leaves the registry";
    bound->forget();
    EXPECT_EQ(ui->registry.size(), 0u);
}

TEST_F(PanelItemsTest, GeometryFromTheStyle)
{
    KrvTest::writePng(skinFolder() + "bg.png", 30, 40);
    // The bitmap is 30 × 40 and wins over the size of 99x99 set beside it.
    skinFile("main.properties", "panel.size = 50x60\npanel.position = 5x6\nbitmapped.backgroundBitmap = bg.png\n"
                                "bitmapped.size = 99x99\n");
    CustomContainer panel("panel");
    EXPECT_EQ(panel.getViewSize(), CRect(5, 6, 55, 66));
    EXPECT_EQ(panel.getMouseableArea(), CRect(5, 6, 55, 66));
    CustomContainer bitmapped("bitmapped");
    EXPECT_EQ(bitmapped.getViewSize(), CRect(0, 0, 30, 40));
    CustomContainer bare("bare");
    EXPECT_EQ(bare.getViewSize(), CRect(0, 0, 0, 0));
    CustomContainer unnamed;
    EXPECT_EQ(unnamed.getViewSize(), CRect(0, 0, 0, 0));
}

TEST_F(PanelItemsTest, LookIsReadOncePerName)
{
    skinFile("main.properties", "panel.size = 40x40\npanel.backgroundColor = #FF0000\npanel.border = 2\n"
                                "panel.borderColor = #0000FF\nother.size = 40x40\n");
    openFrame(100, 50);
    auto* panel = new CustomContainer("panel");
    auto* other = new CustomContainer("other");
    frame_->addView(panel);
    frame_->addView(other, CRect(50, 0, 90, 40));
    // The rectangle given to addView is only the mouse area, so the view itself has to be moved as
    // well.
    other->setViewSize(CRect(50, 0, 90, 40));
    CBitmap& image = render();
    EXPECT_EQ(image.getPixel(20, 20), KrvTest::kRed);
    EXPECT_EQ(image.getPixel(0, 20), KrvTest::kBlue);
    EXPECT_EQ(image.getPixel(70, 20).alpha, 0) << "another name has its own look";

    // Green would show if either container read the style again. The new one is also called
    // "panel" and takes the place that "other" leaves, so both the old and the new view are
    // checked for red.
    addLayer("panel.backgroundColor = #00FF00\n");
    auto* later = new CustomContainer("panel");
    frame_->removeView(other);
    frame_->addView(later);
    later->setViewSize(CRect(50, 0, 90, 40));
    CBitmap& again = render();
    EXPECT_EQ(again.getPixel(20, 20), KrvTest::kRed) << "the set of a name is built once";
    EXPECT_EQ(again.getPixel(70, 20), KrvTest::kRed);
}

} // namespace
