// Menu widgets, fixed panels with their rounded borders, modal centring and the close button.
#include "ControlTestSupport.h"

#include "gui/widgets/AbstractPanel.h"
#include "gui/widgets/TextVectorBox.h"
#include "gui/widgets/WidgetWithMenu.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// The widget templates take the address of the name as their argument, so each name needs a
// variable of its own; a string literal could not be used there. The text is the prefix of the
// style keys.
const char* const kMenuBoxClass = "menuBox";
const char* const kPanelClass = "panel";
const char* const kCloseClass = "close";

// A text box whose menu lists the entries given and records what was applied.
class MenuBox : public WidgetWithMenu<TextVectorBox<&kMenuBoxClass>, int> {
public:
    void fillMenu(MenuData& data) override
    {
        // Entry i gets the value i × 10, and the last one then loses its value. With 20 labels the
        // values run from 0 to 180 and entry 19 has none, so choosing it applies a default int, 0.
        for (std::size_t i = 0; i < labels.size(); ++i)
            data.addEntry(labels[i], static_cast<int>(i) * 10);
        // Without labels there is no last entry, and the key would be -1.
        if (!labels.empty())
            data.values.erase(static_cast<std::int32_t>(labels.size()) - 1); // the last has no value
    }
    void applyMenuValue(const int& value, const std::string& label) override
    {
        applied.push_back(std::to_string(value) + " " + label);
    }
    // The test sets the index directly; -1 or one past the entries checks nothing.
    std::int32_t getCurrentMenuIndex(MenuData&) override { return current; }

    std::vector<std::string> labels;
    std::vector<std::string> applied;
    std::int32_t current = -1;
};

// A panel that frees itself when taken away and counts its destruction.
int panelsFreed = 0;
class ClosingPanel : public Panel<&kPanelClass> {
public:
    ~ClosingPanel() override { ++panelsFreed; }
    // Taking the panel out of the frame drops its reference, so a test must not call forget() on
    // it as it does for a plain Panel.
    bool releasesWhenRemoved() const override { return true; }
};

class PanelsTest : public KrvTest::ControlTest {
protected:
    KrvTest::ScriptedChooser chooser_;
};

TEST_F(PanelsTest, MenuWidgetOpensColumnsAndAppliesTheChosenEntry)
{
    makeRoot("menuBox.position = 10x10\nmenuBox.size = 50x20\n");
    auto* box = new MenuBox();
    root_->addView(box);
    // These 19 entries and the submenu "Studio" make 20 at the top level, shown as columns of 16
    // and 4. The backslash in the last label splits it into submenu and entry, which the chooser
    // answers as two steps, while applyMenuValue still gets the whole label.
    for (int i = 0; i < 19; ++i)
        box->labels.push_back(std::string(1, 'e').append(std::to_string(i)));
    box->labels.push_back("Studio\\In 1");
    chooser_.answer = {"Studio", "In 1"};
    EXPECT_EQ(down(20, 15), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(chooser_.columns, (std::vector<std::int32_t>{16, 4}));
    EXPECT_EQ(box->clickPosition, CPoint(20, 15)) << "as the widget received it";
    EXPECT_EQ(box->applied, (std::vector<std::string>{"0 Studio\\In 1"})) << "no value: a default one";

    // An entry is checked either by the prefix in its label or by the current index. Here "On" has
    // the prefix and "Off" is index 1, so both carry a star. "Off" is last and has no value; "On"
    // has the real value 0.
    box->labels = {std::string(kMenuCheckedPrefix) + "On", "Off"};
    box->current = 1;
    chooser_.answer = {"On"};
    down(20, 15);
    EXPECT_EQ(chooser_.shown.back(), "*On,*Off");
    EXPECT_EQ(box->applied.back(), "0 On") << "the label without its prefix";

    box->applied.clear();
    box->current = 7;
    // An empty answer stands for a menu closed without a choice.
    chooser_.answer = {};
    EXPECT_EQ(down(20, 15), kMouseDownEventHandledButDontNeedMovedOrUpEvents) << "cancelled, still handled";
    EXPECT_EQ(chooser_.shown.back(), "*On,Off") << "an index beyond the entries checks none";
    EXPECT_TRUE(box->applied.empty());

    CPoint at(20, 15);
    EXPECT_EQ(box->onMouseDown(at, kRButton), kMouseEventNotImplemented) << "the text box's own answer";
    EXPECT_EQ(chooser_.shown.size(), 3u) << "only the left button alone opens it";
}

TEST_F(PanelsTest, RoundedBorderIsInsetByItsWidth)
{
    struct Case {
        int radius, border;
        bool bordered;
    };
    // Without a radius the border width of 3 draws nothing, and the background reaches the edge.
    // With radius 6 and width 2 the line covers pixels 1 and 2, leaving pixel 0 clear, and the
    // same is mirrored on the right. Row 20 is halfway down, clear of the rounded corners.
    for (const Case& c : {Case{0, 3, false}, Case{6, 2, true}}) {
        makeRoot("panel.size = 40x40\npanel.backgroundColor = #FF0000\npanel.borderColor = #0000FF\npanel.radius = " +
                 std::to_string(c.radius) + "\npanel.borderWidth = " + std::to_string(c.border) + "\n");
        auto* panel = new Panel<&kPanelClass>();
        root_->addView(panel);
        const CBitmap& image = render();
        if (!c.bordered) {
            EXPECT_EQ(image.getPixel(0, 20), KrvTest::kRed);
            EXPECT_EQ(image.getPixel(2, 20), KrvTest::kRed);
            continue;
        }
        EXPECT_EQ(image.getPixel(0, 20).alpha, 0) << "the outer edge lies 1 pixel inside";
        EXPECT_EQ(image.getPixel(1, 20), KrvTest::kBlue);
        EXPECT_EQ(image.getPixel(2, 20), KrvTest::kBlue);
        EXPECT_EQ(image.getPixel(5, 20), KrvTest::kRed);
        EXPECT_EQ(image.getPixel(38, 20), KrvTest::kBlue);
        EXPECT_EQ(image.getPixel(39, 20).alpha, 0);
    }
}

TEST_F(PanelsTest, ModalPanelCentresItself)
{
    struct Case {
        int frameWidth, panelWidth;
        double left;
    };
    // Half the difference is cut towards zero: (701 - 300) / 2 = 200.5 gives 200, and (201 - 300)
    // / 2 = -49.5 gives -49, where rounding down would give -50. A panel wider than its frame thus
    // sticks out on both sides. The top is (400 - 100) / 2 = 150.
    for (const Case& c : {Case{701, 300, 200}, Case{200, 300, -50}, Case{201, 300, -49}}) {
        makeRoot("panel.size = " + std::to_string(c.panelWidth) + "x100\n", c.frameWidth, 400);
        auto* panel = new Panel<&kPanelClass>();
        ASSERT_TRUE(frame_->setModalView(panel));
        EXPECT_EQ(panel->getViewSize().left, c.left) << c.frameWidth;
        EXPECT_EQ(panel->getViewSize().top, 150);
        // The mouse area has to move along with the view, or clicks would go to the old place.
        EXPECT_EQ(panel->getMouseableArea(), panel->getViewSize());
        frame_->setModalView(nullptr);
        // A plain Panel does not release itself when taken away, so the reference is still the
        // test's to drop.
        panel->forget();
    }
}

TEST_F(PanelsTest, CloseButtonClosesTheModalPanelWhichIsFreedOnce)
{
    // The strip holds two frames: red for the button at rest and green, frame 1, while it is
    // pressed.
    KrvTest::writeStrip(skinFolder() + "close.png", 10, 10, {KrvTest::kRed, KrvTest::kGreen});
    makeRoot("panel.size = 100x100\nclose.backgroundBitmap = close.png\nclose.position = 5x5\n");
    panelsFreed = 0;
    auto* panel = new ClosingPanel();
    auto* close = new CloseModalPanelButton<&kCloseClass>();
    panel->addView(close);
    ASSERT_TRUE(frame_->setModalView(panel)); // centred at (50, 50)
    // The button sits at (5, 5) in a panel centred at (50, 50), so it covers 55 to 65 in the frame
    // and (57, 57) hits it.
    EXPECT_EQ(down(57, 57, kRButton), kMouseEventNotHandled) << "only the left button presses it";
    EXPECT_EQ(frame_->getModalView(), panel);
    EXPECT_EQ(down(57, 57), kMouseEventHandled);
    EXPECT_EQ(close->getFrameIndex(), 1);
    EXPECT_EQ(frame_->getModalView(), panel) << "the press alone closes nothing";
    // The release closes the panel, which frees itself and the button inside it. Neither pointer
    // may be used from here on.
    up(57, 57);
    EXPECT_EQ(frame_->getModalView(), nullptr);
    EXPECT_EQ(panelsFreed, 1);
    // Bound to no parameter: the frame passes on no edit of one (a negative index never reaches
    // the host).
    for (const std::string& edit : edits_.edits)
        EXPECT_LT(std::stoi(edit.substr(edit.find(' ') + 1)), 0) << edit;
    // Closing the frame must not free the panel a second time, so the count has to stay at 1.
    closeFrame();
    EXPECT_EQ(panelsFreed, 1);
}

TEST_F(PanelsTest, ClosingTheFrameFreesAShownModalPanelOnce)
{
    makeRoot("panel.size = 100x100\n");
    panelsFreed = 0;
    // The test keeps no pointer: the frame is the only holder, and a count of 0 would mean a leak,
    // 2 a double release.
    ASSERT_TRUE(frame_->setModalView(new ClosingPanel()));
    closeFrame(); // the editor closes with the panel shown
    EXPECT_EQ(panelsFreed, 1);
}

} // namespace
