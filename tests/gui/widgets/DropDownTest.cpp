// The drop-down: entries from JSON and scripts, choosing through a scripted pop-up, host values,
// button masks and its input rules.
#include "ControlTestSupport.h"

#include "gui/widgets/CustomDropDownMenu.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// Builds a drop-down from a JSON description, presses it at (20,20), inside its box of 10..70 by
// 10..30, and checks what the choice does to its value, text, hooks and listener. A press whose
// button fits the menu mask runs whenShowing first, then shows the entries through chooser_, whose
// answer must be set before the press. Values set from the host side go through setValue instead
// and are matched to an entry without calling a hook. Since dropDown() makes a new root on each
// call, table tests start each row with a new view.
class DropDownTest : public KrvTest::ControlTest {
protected:
    CustomDropDownMenu* dropDown(const std::string& description = R"({"labels": ["Off", "On"], "values": [0, 1]})",
                                 std::int32_t parameter = -1)
    {
        makeRoot("d.position = 10x10\nd.size = 60x20\n");
        return add(new CustomDropDownMenu("d", parameter), "d", nullptr, description);
    }
    // answer names one label per menu level and, when empty, cancels. shown keeps each menu as
    // text, with * before the checked entry and braces round a submenu.
    KrvTest::ScriptedChooser chooser_;
};

TEST_F(DropDownTest, ChoosingAnEntry)
{
    CustomDropDownMenu* d = dropDown();
    chooser_.answer = {"On"};
    EXPECT_EQ(down(20, 20), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(chooser_.at, CPoint(20, 20)) << "at the pointer, in frame coordinates";
    EXPECT_EQ(d->getValue(), 1.0f);
    EXPECT_EQ(d->getText(), "On");
    EXPECT_EQ(d->getCurrent(), 1);
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"d:whenShowing", "d:whenChanged(1)"}));
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"changed 1"}));

    hooks_.calls.clear();
    listener_.events.clear();
    // Picking the entry that is already current is no change: onMenuClosed takes the place of
    // whenChanged, and the listener hears nothing.
    EXPECT_EQ(down(20, 20), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(chooser_.shown.back(), "Off,*On") << "the current entry is checked";
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"d:whenShowing", "d:onMenuClosed"}));
    EXPECT_TRUE(listener_.events.empty());
}

TEST_F(DropDownTest, CancelledMenuAppliesNothing)
{
    CustomDropDownMenu* d = dropDown();
    d->setValue(0.0f);
    chooser_.answer = {};
    down(20, 20);
    EXPECT_EQ(d->getText(), "Off");
    EXPECT_EQ(d->getValue(), 0.0f);
    // A cancel ends after whenShowing; it does not report onMenuClosed, as picking the current
    // entry again does.
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"d:whenShowing"}));
    EXPECT_TRUE(listener_.events.empty());
}

TEST_F(DropDownTest, HostValueSelectsTheNearestEntry)
{
    CustomDropDownMenu* d = dropDown();
    struct Case {
        float value;
        const char* text;
    };
    // The rows share one view, so the order matters: 0.5 is equally far from 0 and 1, and it must
    // move the text back from On to Off, which shows that a tie goes to the earlier entry. Values
    // beyond the ends take the end entry.
    for (const Case& c : {Case{0.6f, "On"}, Case{0.5f, "Off"}, Case{7.0f, "On"}, Case{-3.0f, "Off"},
                          Case{std::numeric_limits<float>::quiet_NaN(), "Off"}}) {
        d->setValue(c.value);
        EXPECT_EQ(d->getText(), c.text) << c.value;
    }
    EXPECT_TRUE(hooks_.calls.empty()) << "host values call no hook";
}

TEST_F(DropDownTest, ButtonMasks)
{
    CustomDropDownMenu* d = dropDown();
    d->menuButton = kRButton;
    chooser_.answer = {"On"};
    down(20, 20);
    EXPECT_TRUE(chooser_.shown.empty()) << "a left press does not open the menu";
    EXPECT_FALSE(d->isEditorOpen());
    // The press fits neither mask, so no menu is shown and whenShowing is not called, yet
    // onMenuClosed is.
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"d:onMenuClosed"}));

    hooks_.calls.clear();
    d->editButton = kLButton;
    down(20, 20);
    EXPECT_TRUE(d->isEditorOpen());
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"d:whenClick(20,20)"}));

    d->closeEditor(); // the field lies over the box while open
    down(20, 20, kRButton);
    EXPECT_EQ(chooser_.shown.size(), 1u) << "the right button opens it";
    EXPECT_EQ(d->getText(), "On");
}

TEST_F(DropDownTest, JsonInputRules)
{
    struct Case {
        const char* description;
        std::vector<std::string> labels;
        std::vector<float> numbers;
    };
    // Labels and values pair up by position before anything is dropped: with the label 3 skipped,
    // "c" keeps its own value 3, not 2. Missing or non-numeric values become 0, empty labels go,
    // and a list that is absent or no array leaves no entries.
    const Case cases[] = {
        {R"({"labels": ["a", "b", "c"], "values": [5]})", {"a", "b", "c"}, {5, 0, 0}},
        {R"({"labels": ["a", 3, "c"], "values": [1, 2, 3]})", {"a", "c"}, {1, 3}},
        {R"({"labels": ["a", "b"], "values": ["x", 2.5]})", {"a", "b"}, {0, 2.5f}},
        {R"({"labels": ["a", "", "b"], "values": [1, 2, 3]})", {"a", "b"}, {1, 3}},
        {R"({"labels": ["a"]})", {}, {}},
        {R"({"values": [1]})", {}, {}},
        {R"({"labels": "a", "values": [1]})", {}, {}},
    };
    for (const Case& c : cases) {
        CustomDropDownMenu* d = dropDown(c.description);
        ASSERT_EQ(d->numEntries(), static_cast<std::int32_t>(c.labels.size())) << c.description;
        for (std::int32_t i = 0; i < d->numEntries(); ++i) {
            EXPECT_EQ(d->getEntry(i), c.labels[static_cast<std::size_t>(i)]) << c.description;
            d->setCurrent(i);
            EXPECT_EQ(d->currentValue(), c.numbers[static_cast<std::size_t>(i)]) << c.description;
        }
    }
}

TEST_F(DropDownTest, ScriptSurface)
{
    CustomDropDownMenu* d = dropDown(R"({"labels": ["a", "b", "c"], "values": [1, 2, 3]})");
    d->setCurrent(1);
    EXPECT_EQ(d->getText(), "b");
    // The index is stored unchecked: current becomes 5 with three entries, the text stays "b" and
    // the value reads as 0.
    d->setCurrent(5);
    EXPECT_EQ(d->getCurrent(), 5);
    EXPECT_EQ(d->getText(), "b") << "an index outside the entries shows nothing new";
    EXPECT_EQ(d->currentValue(), 0.0f);
    EXPECT_EQ(d->getEntry(3), "");
    EXPECT_EQ(d->getEntry(-1), "");

    d->clearEntries();
    EXPECT_EQ(d->getCurrent(), 5) << "current stays";
    d->setValue(0.7f);
    EXPECT_EQ(d->getText(), "b") << "no entries: the text stays";
    EXPECT_EQ(d->getCurrent(), 5);
    d->addEntry("A", 3.0f);
    EXPECT_EQ(d->numEntries(), 1);
    EXPECT_EQ(d->getEntry(0), "A");
}

TEST_F(DropDownTest, ShowingHookMayRefillTheEntries)
{
    CustomDropDownMenu* d = dropDown();
    // The hook runs before the menu is built, so both the menu and the chosen value come from the
    // new entries.
    hooks_.actions["whenShowing"] = [d](CustomPanelItem&) {
        d->clearEntries();
        d->addEntry("Low", 0.25f);
        d->addEntry("High", 0.75f);
    };
    chooser_.answer = {"High"};
    down(20, 20);
    EXPECT_EQ(chooser_.shown.back(), "Low,High");
    EXPECT_EQ(d->getValue(), 0.75f);
    EXPECT_EQ(d->getText(), "High");
}

TEST_F(DropDownTest, ShowingHookMayRemoveTheDropDown)
{
    // The returned pointer is not kept, because the hook removes the view during the press.
    dropDown();
    hooks_.actions["whenShowing"] = [this](CustomPanelItem& item) { root_->removeView(item.getItemView(), true); };
    chooser_.answer = {"On"};
    down(20, 20);
    EXPECT_TRUE(chooser_.shown.empty());
    EXPECT_EQ(root_->getNbViews(), 0u);
}

TEST_F(DropDownTest, PathSeparatorsMakeSubmenus)
{
    CustomDropDownMenu* d = dropDown(R"({"labels": ["Bass/Fat", "Bass/Thin", "Lead"], "values": [0, 0.5, 1]})");
    d->separators = "/";
    // The label is split at the separator into one level per part, while the text afterwards is
    // the whole label.
    chooser_.answer = {"Bass", "Thin"};
    down(20, 20);
    EXPECT_EQ(chooser_.shown.back(), "Bass{Fat,Thin},Lead");
    EXPECT_EQ(d->getValue(), 0.5f);
    EXPECT_EQ(d->getText(), "Bass/Thin");
}

} // namespace
