// The text field of the view layer on an offscreen frame: it opens with its text selected, edits
// around a caret with the editing keys, selects with Shift and the keys, Ctrl+A and the mouse,
// copies, cuts and pastes with the frame's clipboard, and draws the caret and the selection.
#include "gui/GuiTestSupport.h"

#include "gui/view/CFontDesc.h"
#include "gui/view/CFrame.h"
#include "gui/view/COffscreenContext.h"
#include "gui/view/CTextEdit.h"
#include "gui/view/CViewContainer.h"
#include "gui/view/OffscreenPlatformFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VSTGUI;

namespace {

// A field that counts the platform text's changes.
class CountingField : public CTextEdit {
public:
    using CTextEdit::CTextEdit;
    // Counts first, then lets the base class do its part. The base call has to stay, because the
    // tests also compare the field's own text with the platform text after the keys.
    void platformTextChanged() override
    {
        ++changes;
        CTextEdit::platformTextChanged();
    }
    // Opening a field adds nothing here: the case that presses Ctrl+X with nothing selected ends
    // at 0.
    int changes = 0;
};

// A key: an editing key (virt) or a character, with modifiers.
struct Key {
    std::uint8_t virt = 0;
    // A code point, not a byte: 0xE9 types an e acute, which the text then holds as the two bytes
    // C3 A9.
    std::int32_t character = 0;
    std::uint8_t modifier = 0;
};
Key k(std::uint8_t virt) { return {virt, 0}; }
// Going through unsigned char keeps a byte above 0x7F from becoming a negative character where
// char is signed.
Key c(char character) { return {0, static_cast<unsigned char>(character)}; }
Key shift(std::uint8_t virt)
{
    return {virt, 0, MODIFIER_SHIFT};
}
Key ctrl(char letter)
{
    return {0, static_cast<unsigned char>(letter), MODIFIER_CONTROL};
}

class TextEditTest : public ::testing::Test {
protected:
    // The assertion stops a test whose frame did not open, so the test bodies can rely on an
    // offscreen platform frame. gtest runs TearDown even after such a failure.
    void SetUp() override
    {
        frame_ = new CFrame(CRect(0, 0, 200, 40), nullptr);
        ASSERT_TRUE(frame_->open(nullptr, PlatformType::kOffscreen));
    }
    void TearDown() override { frame_->close(); }

    // Adding the field to the frame is what opens it for editing. The frame owns the returned
    // field until removeView. The check is an EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    CountingField* open(const std::string& text, CHoriTxtAlign align = kCenterText)
    {
        auto* field = new CountingField(CRect(10, 10, 190, 30), nullptr, 0, text);
        field->setHoriAlign(align);
        // ThePointerPlacesTheCaretAndSelects computes its pointer positions with this same face
        // and size, so the two places have to change together.
        field->setFont(new CFontDesc("DejaVu Sans", 12));
        field->getFont()->forget(); // the field's reference stays
        field->setBackColor(kWhiteCColor);
        field->setFontColor(kBlackCColor);
        EXPECT_TRUE(frame_->addView(field));
        return field;
    }
    // Hands the keys straight to the field, past the frame's key routing, and drops the answers. A
    // test that checks an answer has to send that key itself.
    static void press(CTextEdit* field, const std::vector<Key>& keys)
    {
        for (const Key& key : keys) {
            KeyCode code;
            code.virt = key.virt;
            code.character = key.character;
            code.modifier = key.modifier;
            field->onKeyDown(code);
        }
    }

    // The cast is unchecked and holds because SetUp opens the frame with PlatformType::kOffscreen.
    OffscreenPlatformFrame& platform() const
    {
        return *static_cast<OffscreenPlatformFrame*>(frame_->getPlatformFrame());
    }

    CFrame* frame_ = nullptr;
};

TEST_F(TextEditTest, EditingKeysWorkAroundTheCaretOfAFieldOpenedWithItsTextSelected)
{
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string text;
        int changes;
    };
    // Traced: End drops the selection and puts the caret at 6, two Backspaces leave "120.", and 5
    // makes "120.5", three changes. In "Backspace in the middle" the caret goes from 6 to 4, just
    // behind the point, so the point is what disappears. A typed 9 replaces the six selected
    // characters at once, and the 0 after it is a second change.
    const Case cases[] = {
        {"a typed character replaces the whole text", {c('9'), c('0')}, "90", 2},
        {"End, Backspace twice, 5", {k(VKEY_END), k(VKEY_BACK), k(VKEY_BACK), c('5')}, "120.5", 3},
        {"Home, Delete, 2", {k(VKEY_HOME), k(VKEY_DELETE), c('2')}, "220.00", 2},
        {"Left goes to the selection's start", {k(VKEY_LEFT), c('x')}, "x120.00", 1},
        {"Right goes to the selection's end", {k(VKEY_RIGHT), c('x')}, "120.00x", 1},
        {"Backspace in the middle", {k(VKEY_END), k(VKEY_LEFT), k(VKEY_LEFT), k(VKEY_BACK)}, "12000", 1},
        {"Delete in the middle", {k(VKEY_HOME), k(VKEY_RIGHT), k(VKEY_DELETE)}, "10.00", 1},
        {"Backspace at the start and Delete at the end change nothing",
         {k(VKEY_HOME), k(VKEY_BACK), k(VKEY_END), k(VKEY_DELETE)}, "120.00", 2},
        {"Backspace removes the selection", {k(VKEY_BACK)}, "", 1},
    };
    for (const Case& t : cases) {
        // A new field for every case, so that caret, selection and counter start afresh; the
        // removal at the end of the loop keeps two fields from being open together.
        CountingField* field = open("120.00");
        press(field, t.keys);
        EXPECT_EQ(field->getPlatformText(), t.text) << t.name;
        EXPECT_EQ(field->getText(), t.text) << t.name << ": the field takes every change";
        EXPECT_EQ(field->changes, t.changes) << t.name;
        frame_->removeView(field);
    }
}

TEST_F(TextEditTest, ShiftSelectsWithTheCaretKeysCtrlASelectsAllAndTypingReplacesTheSelection)
{
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string text;
        int changes;
    };
    // Traced for the crossed anchor: the anchor stays at 1 while the caret goes 2, 1, 0, so the
    // selection is the "1" before the anchor and x replaces it. For the cut: "12" leaves "0.00"
    // and is pasted behind it as "0.0012", two changes, while a copy alone counts none. The Shift
    // case sends a capital A, so Ctrl+A has to work for either case of the letter.
    const Case cases[] = {
        {"End, Ctrl+A, 77", {k(VKEY_END), ctrl('a'), c('7'), c('7')}, "77", 2},
        {"Ctrl+A with Shift held", {k(VKEY_HOME), {0, 'A', MODIFIER_CONTROL | MODIFIER_SHIFT}, c('5')}, "5", 1},
        {"Shift+Home from the end, then typing", {k(VKEY_END), shift(VKEY_HOME), c('9')}, "9", 1},
        {"Shift+Home from the middle", {k(VKEY_END), k(VKEY_LEFT), k(VKEY_LEFT), shift(VKEY_HOME), c('9')}, "900", 1},
        {"Shift+End from the middle, Backspace", {k(VKEY_HOME), k(VKEY_RIGHT), shift(VKEY_END), k(VKEY_BACK)}, "1", 1},
        {"Shift+Left twice from the end, Delete",
         {k(VKEY_END), shift(VKEY_LEFT), shift(VKEY_LEFT), k(VKEY_DELETE)},
         "120.",
         1},
        {"Shift+Right grows and Shift+Left shrinks the selection",
         {k(VKEY_HOME), shift(VKEY_RIGHT), shift(VKEY_RIGHT), shift(VKEY_LEFT), c('x')},
         "x20.00",
         1},
        {"the caret crosses the anchor",
         {k(VKEY_HOME), k(VKEY_RIGHT), shift(VKEY_RIGHT), shift(VKEY_LEFT), shift(VKEY_LEFT), c('x')},
         "x20.00",
         1},
        {"Left after a Shift selection goes to its start",
         {k(VKEY_END), shift(VKEY_LEFT), shift(VKEY_LEFT), k(VKEY_LEFT), c('x')},
         "120.x00",
         1},
        {"Ctrl+C copies and leaves the text",
         {k(VKEY_END), shift(VKEY_LEFT), shift(VKEY_LEFT), ctrl('c'), k(VKEY_HOME), ctrl('v')},
         "00120.00",
         1},
        {"Ctrl+X cuts, Ctrl+V puts it back elsewhere",
         {k(VKEY_HOME), shift(VKEY_RIGHT), shift(VKEY_RIGHT), ctrl('x'), k(VKEY_END), ctrl('v')},
         "0.0012",
         2},
        {"Ctrl+X with nothing selected keeps the text", {k(VKEY_END), ctrl('x')}, "120.00", 0},
        {"Ctrl+C with nothing selected leaves the clipboard", {k(VKEY_END), ctrl('c'), ctrl('a'), ctrl('v')}, "9", 1},
    };
    for (const Case& t : cases) {
        // Set anew for each case, since the copy and cut cases leave their own text behind. The
        // last case needs the 9: its Ctrl+C has no selection to copy, so the paste over the whole
        // text must bring the 9 back.
        platform().setClipboardText("9");
        CountingField* field = open("120.00");
        press(field, t.keys);
        EXPECT_EQ(field->getPlatformText(), t.text) << t.name;
        EXPECT_EQ(field->getText(), t.text) << t.name;
        EXPECT_EQ(field->changes, t.changes) << t.name;
        frame_->removeView(field);
    }
}

// A key that is a virtual key and carries a printable character types it (the space bar is
// VKEY_SPACE); the control and editing keys keep their meaning and type nothing.
TEST_F(TextEditTest, EveryPrintableKeyTypesItsCharacterTheSpaceIncluded)
{
    const Key space{VKEY_SPACE, ' '};
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string text;
        // 1 when the field used the key, -1 when it leaves the key to others.
        std::int32_t answer; // of the last key
    };
    // The cases that type nothing press End first. That drops the opening selection, so a
    // character let through by mistake would show as a fourth one behind "123".
    const Case cases[] = {
        {"a name with a space", {c('G'), c('o'), space, c('o')}, "Go o", 1},
        {"a space first and last", {space, c('a'), space}, " a ", 1},
        {"a space at the caret", {k(VKEY_END), k(VKEY_LEFT), space}, "12 3", 1},
        {"a space with Shift", {{VKEY_SPACE, ' ', MODIFIER_SHIFT}}, " ", 1},
        {"an accented letter", {c('a'), {0, 0xE9}}, "a\xC3\xA9", 1},
        {"Ctrl+Space types nothing", {k(VKEY_END), {VKEY_SPACE, ' ', MODIFIER_CONTROL}}, "123", -1},
        {"Tab types nothing", {k(VKEY_END), {VKEY_TAB, '\t'}}, "123", -1},
        {"a control character types nothing", {k(VKEY_END), {0, 0x08}}, "123", -1},
        {"DEL as a character types nothing", {k(VKEY_END), {0, 0x7F}}, "123", -1},
        {"a surrogate types nothing", {k(VKEY_END), {0, 0xD800}}, "123", -1},
    };
    for (const Case& t : cases) {
        CountingField* field = open("123");
        // Sends all keys but the last, whose answer is checked below. Every case therefore needs
        // at least one key; with exactly one, this call presses nothing.
        press(field, std::vector<Key>(t.keys.begin(), t.keys.end() - 1));
        const Key& last = t.keys.back();
        KeyCode code;
        code.virt = last.virt;
        code.character = last.character;
        code.modifier = last.modifier;
        EXPECT_EQ(field->onKeyDown(code), t.answer) << t.name;
        EXPECT_EQ(field->getPlatformText(), t.text) << t.name;
        EXPECT_EQ(field->getText(), t.text) << t.name;
        frame_->removeView(field);
    }
}

// An answer of -1 hands the key on. The text is still wholly selected here, so a letter typed by
// mistake would replace all of it and could not go unnoticed.
TEST_F(TextEditTest, CtrlWithOtherKeysIsLeftToTheFrame)
{
    CountingField* field = open("120.00");
    for (const Key& key : {ctrl('b'), ctrl('z'), Key{0, 0xE9, MODIFIER_CONTROL}}) {
        KeyCode code;
        code.character = key.character;
        code.modifier = key.modifier;
        EXPECT_EQ(field->onKeyDown(code), -1) << key.character;
    }
    EXPECT_EQ(field->getPlatformText(), "120.00");
    EXPECT_EQ(field->changes, 0);
}

TEST_F(TextEditTest, ThePointerPlacesTheCaretAndSelects)
{
    // The field lies over a modal view (a field the frame shows above a modal panel): presses in
    // it are the field's, the modal view sees none.
    class CountingView : public CViewContainer {
    public:
        using CViewContainer::CViewContainer;
        CMouseEventResult onMouseDown(CPoint&, const CButtonState&) override
        {
            ++presses;
            return kMouseEventHandled;
        }
        int presses = 0;
    };
    // Where a prefix of the text ends, in the frame (left-aligned text starts at the field's left).
    SharedPointer<COffscreenContext> measure(COffscreenContext::create(1, 1), true);
    // Same face and size as the font set in open(), otherwise the measured boundaries would not be
    // those of the field.
    SharedPointer<CFontDesc> font(new CFontDesc("DejaVu Sans", 12), true);
    measure->setFont(font.get());
    // The 10 is the left edge of the field made by open().
    const auto x = [&](const std::string& prefix) { return 10 + measure->getStringWidth(prefix); };
    // Halfway down the field, which spans 10 to 30.
    const CCoord y = 20;
    // Just right of "1" (nearer it than "12"), just left of "12"'s end, just left of "120"'s end,
    // the middle of ".", before the text and past its end.
    const CCoord one = x("1") + 1, two = x("12") - 1, three = x("120") - 1;
    // Both outer positions still lie within the field, which spans 10 to 190, so these presses
    // reach it and not the modal view.
    const CCoord point = (x("120") + x("120.")) / 2, before = 10.5, after = 185;
    struct Step {
        enum { Down, Move, Up } what;
        CCoord x;
        std::int32_t buttons = kLButton;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // The anchor is where a selection began and the caret is its moving end, so a backward
        // drag has the greater anchor. Equal values mean nothing is selected.
        std::size_t anchor, caret;
    };
    // The word under a double click ends at the point: in "120.00" that gives 0 to 3, and the
    // point itself gives 3 to 4. The right button case expects 0 and 6, the selection the field
    // opened with.
    const Case cases[] = {
        {"a press places the caret at the nearest boundary", {{Step::Down, one}, {Step::Up, one}}, 1, 1},
        {"a press nearer the next boundary", {{Step::Down, two}, {Step::Up, two}}, 2, 2},
        {"a press past the end", {{Step::Down, after}, {Step::Up, after}}, 6, 6},
        {"a press before the start", {{Step::Down, before}, {Step::Up, before}}, 0, 0},
        {"a drag selects from the press to the pointer",
         {{Step::Down, one}, {Step::Move, three}, {Step::Up, three}},
         1,
         3},
        {"a drag backwards", {{Step::Down, three}, {Step::Move, one}, {Step::Up, one}}, 3, 1},
        {"a move after the release selects nothing",
         {{Step::Down, one}, {Step::Up, one}, {Step::Move, three, 0}},
         1,
         1},
        {"Shift+press extends the selection",
         {{Step::Down, one}, {Step::Up, one}, {Step::Down, three, kLButton | kShift}, {Step::Up, three}},
         1,
         3},
        {"a double click selects the word",
         {{Step::Down, one}, {Step::Up, one}, {Step::Down, one, kLButton | kDoubleClick}},
         0,
         3},
        {"a double click on the point selects it alone",
         {{Step::Down, point}, {Step::Up, point}, {Step::Down, point, kLButton | kDoubleClick}},
         3,
         4},
        {"the right button does nothing", {{Step::Down, one, kRButton}, {Step::Up, one, kRButton}}, 0, 6},
    };
    auto* modal = new CountingView(CRect(0, 0, 200, 40));
    ASSERT_TRUE(frame_->setModalView(modal));
    for (const Case& t : cases) {
        CountingField* field = open("120.00", kLeftText);
        // The events enter at the platform frame, so the frame's routing between field and modal
        // view is tested as well.
        for (const Step& step : t.steps) {
            const CPoint at(step.x, y);
            if (step.what == Step::Down)
                platform().mouseDown(at, step.buttons);
            else if (step.what == Step::Move)
                platform().mouseMoved(at, step.buttons);
            else
                platform().mouseUp(at, step.buttons);
        }
        EXPECT_EQ(field->getAnchor(), t.anchor) << t.name;
        EXPECT_EQ(field->getCaret(), t.caret) << t.name;
        EXPECT_EQ(frame_->getFocusView(), field) << t.name << ": still editing";
        frame_->removeView(field);
    }
    EXPECT_EQ(modal->presses, 0);
    // Outside the field the modal view has the press, and the field closes.
    CountingField* field = open("120.00", kLeftText);
    // Right of the field's edge at 190 and above its top at 10, but inside the modal view, which
    // covers the whole frame.
    platform().mouseDown(CPoint(195, 5), kLButton);
    EXPECT_EQ(modal->presses, 1);
    EXPECT_EQ(frame_->getFocusView(), nullptr);
    frame_->removeView(field);
    frame_->setModalView(nullptr);
    // Taking the modal view out of the frame leaves its reference with the test, which gives it up
    // here.
    modal->forget();
}

// Caret positions count bytes, but the keys step over whole characters. In the first text End is 4
// and Left gives 3, so Backspace has to take both bytes of the accented letter; taking one would
// leave broken UTF-8.
TEST_F(TextEditTest, TheCaretMovesByWholeCharacters)
{
    CountingField* field = open("a\xC3\xA9z"); // a, e acute (two bytes), z
    press(field, {k(VKEY_END), k(VKEY_LEFT), k(VKEY_BACK)});
    EXPECT_EQ(field->getPlatformText(), "az");
    press(field, {k(VKEY_HOME), k(VKEY_RIGHT), c('b')});
    EXPECT_EQ(field->getPlatformText(), "abz");
    field->updatePlatformText("\xC3\xA9"); // a rewrite shorter than the caret's place
    // Position 2 is the end of the new text, one character of two bytes.
    EXPECT_EQ(field->getCaret(), 2u);
    press(field, {k(VKEY_BACK)});
    EXPECT_EQ(field->getPlatformText(), "");
}

TEST_F(TextEditTest, TheSelectionIsDrawnInvertedAndTheCaretAsALine)
{
    CountingField* field = open("888888", kLeftText);
    auto& platform = *static_cast<OffscreenPlatformFrame*>(frame_->getPlatformFrame());
    platform.render(true);
    // The reference is kept across the later renders, so the test relies on them drawing into the
    // same image.
    CBitmap& image = *platform.getImage();
    // Inside the selection, between two glyphs' ink: the text colour behind the text.
    const CColor selected = image.getPixel(12, 13);
    EXPECT_EQ(selected, kBlackCColor);

    press(field, {k(VKEY_HOME)});
    platform.render(true);
    EXPECT_EQ(image.getPixel(12, 13), kWhiteCColor) << "the selection is gone";
    EXPECT_EQ(image.getPixel(10, 20), kBlackCColor) << "the caret at the text's start";
    press(field, {k(VKEY_RIGHT)});
    platform.render(true);
    // The pixel need only be light, not pure white, for the black caret line to be gone.
    EXPECT_GT(image.getPixel(10, 20).red, 128) << "the caret moved on";
}

} // namespace
