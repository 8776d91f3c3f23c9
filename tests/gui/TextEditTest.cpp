// The text field of the view layer on an offscreen frame: it opens with its text selected, edits
// around a caret with the editing keys, and draws the caret and the selection.
#include "gui/GuiTestSupport.h"

#include "gui/view/CFontDesc.h"
#include "gui/view/CFrame.h"
#include "gui/view/CTextEdit.h"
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
    void platformTextChanged() override
    {
        ++changes;
        CTextEdit::platformTextChanged();
    }
    int changes = 0;
};

// A key: an editing key (virt) or a character.
struct Key {
    std::uint8_t virt = 0;
    std::int32_t character = 0;
};
Key k(std::uint8_t virt) { return {virt, 0}; }
Key c(char character) { return {0, static_cast<unsigned char>(character)}; }

class TextEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new CFrame(CRect(0, 0, 200, 40), nullptr);
        ASSERT_TRUE(frame_->open(nullptr, PlatformType::kOffscreen));
    }
    void TearDown() override { frame_->close(); }

    CountingField* open(const std::string& text, CHoriTxtAlign align = kCenterText)
    {
        auto* field = new CountingField(CRect(10, 10, 190, 30), nullptr, 0, text);
        field->setHoriAlign(align);
        field->setFont(new CFontDesc("DejaVu Sans", 12));
        field->getFont()->forget(); // the field's reference stays
        field->setBackColor(kWhiteCColor);
        field->setFontColor(kBlackCColor);
        EXPECT_TRUE(frame_->addView(field));
        return field;
    }
    static void press(CTextEdit* field, const std::vector<Key>& keys)
    {
        for (const Key& key : keys) {
            KeyCode code;
            code.virt = key.virt;
            code.character = key.character;
            field->onKeyDown(code);
        }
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
        CountingField* field = open("120.00");
        press(field, t.keys);
        EXPECT_EQ(field->getPlatformText(), t.text) << t.name;
        EXPECT_EQ(field->getText(), t.text) << t.name << ": the field takes every change";
        EXPECT_EQ(field->changes, t.changes) << t.name;
        frame_->removeView(field);
    }
}

TEST_F(TextEditTest, TheCaretMovesByWholeCharacters)
{
    CountingField* field = open("a\xC3\xA9z"); // a, e acute (two bytes), z
    press(field, {k(VKEY_END), k(VKEY_LEFT), k(VKEY_BACK)});
    EXPECT_EQ(field->getPlatformText(), "az");
    press(field, {k(VKEY_HOME), k(VKEY_RIGHT), c('b')});
    EXPECT_EQ(field->getPlatformText(), "abz");
    field->updatePlatformText("\xC3\xA9"); // a rewrite shorter than the caret's place
    EXPECT_EQ(field->getCaret(), 2u);
    press(field, {k(VKEY_BACK)});
    EXPECT_EQ(field->getPlatformText(), "");
}

TEST_F(TextEditTest, TheSelectionIsDrawnInvertedAndTheCaretAsALine)
{
    CountingField* field = open("888888", kLeftText);
    auto& platform = *static_cast<OffscreenPlatformFrame*>(frame_->getPlatformFrame());
    platform.render(true);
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
    EXPECT_GT(image.getPixel(10, 20).red, 128) << "the caret moved on";
}

} // namespace
