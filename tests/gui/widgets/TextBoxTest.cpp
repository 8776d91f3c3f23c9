// The text box edited in place, its trimming and film strip, and the parameter displayer.
#include "ControlTestSupport.h"

#include "gui/widgets/CustomEditableVectorBox.h"

#include <cctype>

using namespace Sunfold;
using namespace VSTGUI;

namespace {

// The tests send keys and clicks through the platform, so a key reaches the text field only while
// that field holds the focus.
class TextBoxTest : public KrvTest::ControlTest {
protected:
    // The box covers (10, 10) to (90, 30). Each call makes a new root, so a test can ask for boxes
    // with different styles one after the other.
    CustomEditableVectorBox* box(const std::string& style = "")
    {
        makeRoot("t.position = 10x10\nt.size = 80x20\nt.backgroundColor = #202020\n" + style);
        auto* b = add(new CustomEditableVectorBox("t"), "t");
        b->editable = true;
        return b;
    }
    void type(const std::string& text)
    {
        for (char c : text) {
            KeyCode key;
            // The cast keeps bytes above 127 from turning into negative character codes where char
            // is signed.
            key.character = static_cast<unsigned char>(c);
            platform_->keyDown(key);
        }
    }
    void press(VirtualKey k)
    {
        KeyCode key;
        key.virt = k;
        platform_->keyDown(key);
    }
    EditableText::MyTextEdit* field(CustomEditableVectorBox* b) { return b->getTextEdit(); }
};

TEST_F(TextBoxTest, EscapeKeepsTheTypedTextWithoutEntering)
{
    CustomEditableVectorBox* b = box();
    // A click inside an editable box opens the field and gives it the focus, which the typing
    // below relies on.
    down(20, 20);
    ASSERT_NE(field(b), nullptr);
    EXPECT_EQ(frame_->getFocusView(), field(b));
    EXPECT_EQ(field(b)->getViewSize(), CRect(10, 10, 90, 30)) << "over the box, in frame coordinates";
    type("ab");
    press(VKEY_ESCAPE);
    EXPECT_EQ(field(b), nullptr);
    EXPECT_EQ(b->getText(), "ab");
    // Two calls for two characters: Escape closes the field without running the key hook.
    EXPECT_EQ(hooks_.of("whenKeyPressed").size(), 2u);
    EXPECT_TRUE(hooks_.of("whenTextEntered").empty());
    EXPECT_EQ(frame_->getNbViews(), 1u) << "the field left the frame";
}

TEST_F(TextBoxTest, ReturnEntersOnceAfterTheTextIsSet)
{
    CustomEditableVectorBox* b = box();
    std::string seen;
    // The hook reads the box's text at the moment it runs, which shows that the text is stored
    // before the hook is called.
    hooks_.actions["whenTextEntered"] = [&](CustomPanelItem&) { seen = b->getText(); };
    b->editText();
    type("42");
    press(VKEY_RETURN);
    EXPECT_EQ(field(b), nullptr);
    EXPECT_EQ(hooks_.of("whenTextEntered").size(), 1u);
    EXPECT_EQ(seen, "42");
}

TEST_F(TextBoxTest, KeyHookMayRewriteTheField)
{
    CustomEditableVectorBox* b = box();
    // When the hook runs, the box's text already includes the new character. Setting the text from
    // inside the hook must also change the open field, not just the box.
    hooks_.actions["whenKeyPressed"] = [&](CustomPanelItem&) {
        std::string upper = b->getText();
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        b->setText(upper);
    };
    b->editText();
    type("ab");
    ASSERT_NE(field(b), nullptr);
    EXPECT_EQ(field(b)->getPlatformText(), "AB");
    EXPECT_EQ(field(b)->getText(), "AB");
    // The new character is added to the rewritten text, so the hook turns "ABc" into "ABC".
    type("c");
    EXPECT_EQ(field(b)->getPlatformText(), "ABC");
}

TEST_F(TextBoxTest, SecondEditClosesTheFirstWithoutCommit)
{
    CustomEditableVectorBox* b = box();
    b->setText("start");
    b->editText();
    EditableText::MyTextEdit* first = field(b);
    ASSERT_NE(first, nullptr);
    first->setReturnPressed(true); // even a pending Return does not commit
    b->editText();
    EXPECT_NE(field(b), nullptr);
    EXPECT_TRUE(hooks_.of("whenTextEntered").empty());
    // Counting the fields in the frame shows that the first one was removed and not merely
    // replaced in the box.
    int fields = 0;
    for (std::size_t i = 0; i < frame_->getNbViews(); ++i)
        fields += dynamic_cast<EditableText::MyTextEdit*>(frame_->getView(i)) ? 1 : 0;
    EXPECT_EQ(fields, 1);
}

TEST_F(TextBoxTest, ClickElsewhereClosesWithoutCommit)
{
    CustomEditableVectorBox* b = box();
    b->editText();
    type("x");
    // The point lies outside the box, which ends at (90, 30), so the field loses the focus. What
    // was typed is kept, but it does not count as entered.
    down(150, 150);
    up(150, 150);
    EXPECT_EQ(field(b), nullptr);
    EXPECT_TRUE(hooks_.of("whenTextEntered").empty());
    EXPECT_EQ(b->getText(), "x");
}

TEST_F(TextBoxTest, RemovingOrFreeingTheBoxClosesItsField)
{
    CustomEditableVectorBox* b = box();
    b->editText();
    ASSERT_NE(field(b), nullptr);
    // The extra reference keeps the box alive after its removal, so it can still be asked for its
    // field; forget() gives the reference back.
    b->remember();
    root_->removeView(b, true);
    EXPECT_EQ(field(b), nullptr);
    EXPECT_EQ(frame_->getNbViews(), 1u);
    b->forget();

    // A box freed by its own key hook: the field forgets it and the frame drops the field.
    CustomEditableVectorBox* c = add(new CustomEditableVectorBox("t"), "t");
    c->editText();
    // The box is removed while its field is still handling the key, so after the hook returns the
    // field must not touch the box again.
    hooks_.actions["whenKeyPressed"] = [this](CustomPanelItem& item) { root_->removeView(item.getItemView(), true); };
    type("q");
    EXPECT_EQ(frame_->getNbViews(), 1u);
    type("r"); // nothing holds the focus any more
}

TEST_F(TextBoxTest, NotInAFrameOpensNothing)
{
    makeRoot("");
    // The box is never added to a view, so there is no frame that could hold a field.
    CustomEditableVectorBox loose("t");
    loose.editText();
    EXPECT_FALSE(loose.isEditorOpen());
}

TEST_F(TextBoxTest, RightTrimCountsCharacters)
{
    // The trim counts characters, not bytes. The micro sign takes two bytes, so trimming 2
    // characters from the text ending in it and "s" removes three bytes and leaves "5 ". A trim
    // longer than the text leaves it whole, one equal to its length empties it, and zero or less
    // does nothing.
    struct Case {
        int trim;
        std::string text, shown;
    };
    for (const Case& c : {Case{3, "100 Hz", "100"}, Case{10, "100 Hz", "100 Hz"}, Case{6, "100 Hz", ""},
                          Case{0, "100 Hz", "100 Hz"}, Case{-2, "100 Hz", "100 Hz"},
                          Case{2, "5 \xC2\xB5s", "5 "}, Case{1, "\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC"}}) {
        CustomEditableVectorBox* b = box("t.rightTrim = " + std::to_string(c.trim) + "\n");
        std::string shown = c.text;
        b->adjustText(shown);
        EXPECT_EQ(shown, c.shown) << c.trim << " " << c.text;
    }
}

TEST_F(TextBoxTest, StripFrameFollowsTheValue)
{
    KrvTest::writeStrip(skinFolder() + "five.png", 80, 20,
                        {KrvTest::kRed, KrvTest::kGreen, KrvTest::kBlue, KrvTest::kRed, KrvTest::kGreen});
    makeRoot("t.position = 10x10\nt.size = 80x20\nt.backgroundColor = #FFFFFF00\nt.borderColor = #FFFFFF00\n"
             "t.backgroundBitmap = five.png\nt.numFrames = 5\n");
    auto* b = add(new CustomEditableVectorBox("t"), "t");
    b->setValue(0.5f);
    // Five frames are numbered 0 to 4, so 0.5 selects frame 2. At 20 pixels each it starts at 2 *
    // 20 = 40, which is the blue one.
    EXPECT_EQ(b->getBitmapOffset(), CPoint(0, 40));
    EXPECT_EQ(render().getPixel(50, 20), KrvTest::kBlue);
    // A value that is no number falls back to the first frame and never reaches the frame
    // calculation's result.
    b->setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(b->getBitmapOffset(), CPoint(0, 0));
}

TEST_F(TextBoxTest, ParameterDisplayerText)
{
    makeRoot("raw.showRawValue = true\nshown.size = 50x20\n");
    auto* raw = add(new CustomParameterDisplayer("raw", 1), "raw");
    // The raw value is shown in hundredths and cut off, not rounded: 0.257 gives "25" and not
    // "26".
    raw->setValue(0.257f);
    EXPECT_EQ(raw->getText(), "25");
    raw->setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(raw->getText(), "0");

    // The host text has 40 characters, but the buffer holds 32 including the terminator, so 31 are
    // shown.
    hooks_.displays = {{4, std::string(40, 'x')}};
    auto* shown = add(new CustomParameterDisplayer("shown", 4), "shown");
    hooks_.calls.clear();
    shown->setValue(0.5f);
    EXPECT_EQ(shown->getText(), std::string(31, 'x')) << "a terminated buffer of the host text size";
    EXPECT_EQ(hooks_.displaySizes.back(), 32u);
    EXPECT_EQ(shown->getValue(), 0.5f);
    // Setting a value in code runs the change hook once, and nothing else.
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"shown:whenChanged(0.5)"}));
}

TEST_F(TextBoxTest, MouseHooksOfTheBox)
{
    CustomEditableVectorBox* b = box();
    // With editing off, the click goes to the hooks alone and opens no field, so press, drag and
    // release can be followed to the end.
    b->editable = false;
    down(20, 20);
    move(22, 20);
    up(22, 20);
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"t:whenClick(20,20)", "t:whenDrag(22,20)", "t:whenRelease(22,20)"}));
    EXPECT_FALSE(b->isEditorOpen());
}

} // namespace
