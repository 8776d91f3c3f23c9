// Menu trees and pop-up menus, answered by a scripted chooser.
#include "ControlTestSupport.h"

#include "gui/widgets/Menu.h"

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// Most tests go through pop(), which fills a tree, scripts the chooser with a path of titles and
// returns what the menu answers. That answer is an index into the flat label list, not a position
// inside a submenu. The chooser also keeps a text picture of the menu, in which braces enclose a
// submenu, "-" is a separator line, "!" marks a disabled entry and "*" a checked one.
class MenuTest : public KrvTest::ControlTest {
protected:
    void SetUp() override { makeRoot(""); }

    // The answer and the picture of a pop-up of these labels.
    std::int32_t pop(const std::string& separators, const std::vector<std::string>& labels,
                     const std::vector<std::string>& answer, std::int32_t selected = -1, std::int32_t perColumn = -1)
    {
        // The member outlives the local tree, so the tree may refer to the string without owning
        // it.
        separators_ = separators;
        TreeStructure tree(separators_);
        // Assigned past addEntry(), which drops an empty label and would shift every later index.
        tree.entries = labels; // empty labels too, as a widget may hold them
        chooser_.answer = answer;
        Menu menu(perColumn);
        return menu.showPopup(frame_, CPoint(5, 6), tree, selected);
    }
    std::string lastPicture() const { return chooser_.shown.empty() ? "" : chooser_.shown.back(); }

    std::string separators_;
    KrvTest::ScriptedChooser chooser_;
};

TEST_F(MenuTest, PathsBecomeSubmenus)
{
    // The answer is a path, first the submenu and then the entry. "Bass/Thin" is label 1, so 1
    // comes back although two levels were walked.
    EXPECT_EQ(pop("/", {"Bass/Fat", "Bass/Thin", "Lead"}, {"Bass", "Thin"}), 1);
    EXPECT_EQ(lastPicture(), "Bass{Fat,Thin},Lead");
    EXPECT_EQ(chooser_.at, CPoint(5, 6));
    EXPECT_EQ(pop("/", {"Bass/Fat", "Bass/Thin", "Lead"}, {"Lead"}), 2);
    EXPECT_EQ(pop("", {"Bass/Fat", "Lead"}, {"Bass/Fat"}), 0) << "no separators: labels stay whole";
}

TEST_F(MenuTest, SubmenuKeysJoinThePartsWithoutSeparators)
{
    // "A/B/x" opens A and then B under the key "AB". The key of "AB/y" is "AB" as well, so y joins
    // that submenu and no top-level AB appears.
    EXPECT_EQ(pop("/", {"A/B/x", "AB/y"}, {"A", "B", "y"}), 1);
    EXPECT_EQ(lastPicture(), "A{B{x,y}}") << "both keys read AB";
}

TEST_F(MenuTest, FlagPrefixesAndTheSelectedEntry)
{
    pop("/", {std::string(kMenuSeparatorPrefix) + "x", std::string(kMenuDisabledPrefix) + "Off",
              std::string(kMenuCheckedPrefix) + "On", "Plain", "Also", "R&B"},
        {}, 3);
    EXPECT_EQ(lastPicture(), "-,!Off,*On,*Plain,Also,R&B") << "selected index 3 is checked; titles show as written";
    // Flags combine after one mark: this entry is both disabled and checked, and the blank after
    // the flags is not part of its title.
    EXPECT_EQ(pop("/", {"a", "\x01" "!* both"}, {"both"}), -1) << "a disabled entry cannot be chosen";
    EXPECT_EQ(lastPicture(), "a,!*both");
}

TEST_F(MenuTest, EmptyTitlesKeepTheNumbering)
{
    // Label 1 shows nothing and "Bass/" leaves a submenu without entries, yet both use up an
    // index, so "Two" still answers 3.
    EXPECT_EQ(pop("/", {"One", "", "Bass/", "Two"}, {"Two"}), 3);
    EXPECT_EQ(lastPicture(), "One,Bass{},Two");
}

TEST_F(MenuTest, CancelOrNoFrameAnswersMinusOne)
{
    EXPECT_EQ(pop("/", {"a", "b"}, {}), -1);
    EXPECT_EQ(pop("/", {"Bass/Fat"}, {"Bass"}), -1) << "a submenu title is no choice";
    // Called directly from here on, since pop() passes the fixture's frame each time.
    separators_ = "/";
    TreeStructure tree(separators_);
    tree.addEntry("a");
    chooser_.answer = {"a"};
    const std::size_t before = chooser_.shown.size();
    EXPECT_EQ(Menu().showPopup(nullptr, CPoint(), tree, -1), -1);
    EXPECT_EQ(chooser_.shown.size(), before) << "nothing popped up";
    EXPECT_EQ(frame_->getNbViews(), 1u) << "the menu left the frame";
}

TEST_F(MenuTest, TwentyEntriesInColumnsOfSixteen)
{
    std::vector<std::string> labels;
    for (int i = 0; i < 20; ++i)
        labels.push_back(std::string(1, 'e').append(std::to_string(i)));
    // Twenty labels at sixteen to a column give 16 and 4; the choice from the second column still
    // answers its flat index.
    EXPECT_EQ(pop("", labels, {"e19"}, -1, 16), 19);
    EXPECT_EQ(chooser_.columns, (std::vector<std::int32_t>{16, 4}));
}

TEST_F(MenuTest, SplitKeepsEmptyPieces)
{
    const std::string seps = "/|";
    TreeStructure tree(seps);
    struct Case {
        std::string label;
        std::vector<std::string> pieces;
    };
    // Any one character of the separator string splits, and n separators give n + 1 pieces, so an
    // empty label is one empty piece.
    for (const Case& c : {Case{"a|b/c", {"a", "b", "c"}}, Case{"a//b", {"a", "", "b"}}, Case{"Bass/", {"Bass", ""}},
                          Case{"", {""}}}) {
        std::vector<std::string> pieces;
        tree.split(c.label, pieces);
        EXPECT_EQ(pieces, c.pieces) << c.label;
    }
}

TEST_F(MenuTest, SortFromIsByteOrder)
{
    const std::string none;
    TreeStructureWithData<float> tree(none);
    tree.addEntry("z", 9.0f);
    tree.addEntry("b", 1.0f);
    tree.addEntry("B", 2.0f);
    tree.addEntry("a", 3.0f);
    // Entry 0 stays where it is and only b, B, a are sorted; capitals come first in byte order.
    EXPECT_EQ(tree.sortFrom(1), 4);
    EXPECT_EQ(tree.entries, (std::vector<std::string>{"z", "B", "a", "b"}));
    // Index 1 still holds 1.0, which was added with "b", although the label there is now "B".
    // After a sort a label's index no longer leads to the value it was added with.
    EXPECT_EQ(tree.values.at(1), 1.0f) << "values keep their indexes";
    // A start past the end sorts nothing and still answers the number of entries.
    EXPECT_EQ(tree.sortFrom(9), 4);
    tree.addEntry("", 5.0f);
    EXPECT_EQ(tree.size(), 4) << "an empty label is not added";
    EXPECT_EQ(tree.values.size(), 4u);
}

TEST_F(MenuTest, EntryLabelDropsTheFlagPrefix)
{
    const std::string none;
    TreeStructure tree(none);
    struct Case {
        std::string label, shown;
    };
    // The mark counts anywhere in a label, not just at its start: "x\x01! y" loses the mark, the
    // flag and the blank after it, and the rest joins to "xy".
    const Case cases[] = {
        {"\x01! Off", "Off"}, {"\x01* On", "On"}, {"Plain", "Plain"}, {"\x01!", ""},
        {"\x01", ""},          {"x\x01", "x"},     {"x\x01!", "x"},    {"x\x01! y", "xy"},
    };
    for (const Case& c : cases)
        tree.entries.push_back(c.label);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(tree.getEntryLabel(static_cast<std::int32_t>(i)), cases[i].shown) << i;
    EXPECT_EQ(tree.getEntryLabel(-1), "");
    EXPECT_EQ(tree.getEntryLabel(99), "");
}

TEST_F(MenuTest, MenuClickIsTheLeftButtonAlone)
{
    struct Case {
        std::int32_t buttons;
        bool menu;
    };
    // Modifier keys and the double-click flag do not matter, but a second button held with the
    // left one rules the click out.
    for (const Case& c : {Case{kLButton, true}, Case{kLButton | kShift, true}, Case{kLButton | kControl | kAlt, true},
                          Case{kLButton | kDoubleClick, true}, Case{kRButton, false}, Case{kLButton | kRButton, false},
                          Case{kLButton | kButton4, false}, Case{kMButton, false}, Case{0, false}})
        EXPECT_EQ(isMenuClick(c.buttons), c.menu) << c.buttons;
}

} // namespace
