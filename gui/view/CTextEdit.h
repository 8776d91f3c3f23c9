#pragma once
// A one-line text field. While it has the focus the platform edits its text: here the frame's
// key and mouse events stand in for the platform's edit control, so an offscreen frame can be
// typed into, and the field edits as desktop text fields do.
//
// The field opens with its whole text selected, so the first character typed replaces it. A caret
// (or the selection, drawn inverted) shows where typing goes; Left and Right move it by one
// character (to the selection's edge when there is one), Home and End to the ends; with Shift held
// they move the caret alone, extending or shrinking the selection. A press places the caret at the
// nearest character boundary (Shift+press extends the selection to it), a drag selects from the
// press to the pointer, a double click selects the word under the pointer (a run of letters,
// digits, underscores and non-ASCII characters, else the one character). Ctrl+A selects all.
// Typing, Backspace and Delete replace the selection (without one, Backspace and Delete remove the
// character before or after the caret); Ctrl+C copies the selection to the platform clipboard,
// Ctrl+X copies it and removes it (only when the copy succeeded), Ctrl+V inserts the clipboard's
// text (its line breaks and other control characters left out) in place of the selection. Each
// change of the platform text calls platformTextChanged; Return marks the field (wasReturnPressed)
// and drops the focus, Escape drops it without the mark. GUI thread only.
#include "gui/view/CColor.h"
#include "gui/view/CControl.h"

#include <string>

namespace VSTGUI {

class CFontDesc;

class CTextEdit : public CControl {
public:
    CTextEdit(const CRect& size, CControlListener* listener, std::int32_t tag, const std::string& text = std::string());
    ~CTextEdit() override;

    VSTGUI_CLASS_METHODS(CTextEdit, CControl)

    virtual void setText(const std::string& text);
    const std::string& getText() const { return text_; }
    // What the platform's edit control shows (the text being typed).
    const std::string& getPlatformText() const { return platformText_; }
    // Shows a text in the platform's edit control (a rewrite of what was typed); the caret stays
    // where it was, within the new text.
    void updatePlatformText(const std::string& text);
    // The caret and the other end of the selection, as byte offsets into the platform text (equal
    // when nothing is selected).
    std::size_t getCaret() const { return caret_; }
    std::size_t getAnchor() const { return anchor_; }
    // The selected part of the platform text.
    std::string getSelectedText() const;

    void setBackColor(const CColor& color) { backColor_ = color; }
    const CColor& getBackColor() const { return backColor_; }
    void setFontColor(const CColor& color) { fontColor_ = color; }
    const CColor& getFontColor() const { return fontColor_; }
    void setFont(CFontDesc* font);
    CFontDesc* getFont() const { return font_.get(); }
    void setHoriAlign(CHoriTxtAlign align) { align_ = align; }
    CHoriTxtAlign getHoriAlign() const { return align_; }

    bool wasReturnPressed() const { return returnPressed_; }
    void setReturnPressed(bool pressed) { returnPressed_ = pressed; }

    // The platform text changed; the field takes it.
    virtual void platformTextChanged() { setText(platformText_); }

    // ---- CView ----
    void draw(CDrawContext* context) override;
    std::int32_t onKeyDown(KeyCode& keyCode) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool attached(CView* parent) override;

protected:
    // Gives the focus away (ends the platform editing).
    void dropFocus();
    // Replaces the selection (or inserts at the caret), leaving the caret after the new text.
    void replaceSelection(const std::string& text);
    // Ctrl+A, C, X and V: true when the key was one of them. changed is set when the text changed.
    bool editCommand(char letter, bool& changed);
    // The selection to the platform clipboard; false when nothing is selected or the platform has
    // no clipboard.
    bool copySelection();
    // The x of a byte offset's place in the drawn text.
    CCoord caretX(CDrawContext* context, std::size_t offset) const;
    // The character boundary nearest to an x (in the coordinates of the view's rectangle), or the
    // start of the character drawn at x (the first or last one beyond the text's ends).
    std::size_t offsetAt(CCoord x, bool characterUnder = false) const;
    // Selects the word (or the one other character) at a byte offset.
    void selectWordAt(std::size_t offset);

    std::string text_;
    std::string platformText_;
    CColor backColor_ = kWhiteCColor;
    CColor fontColor_ = kBlackCColor;
    SharedPointer<CFontDesc> font_;
    CHoriTxtAlign align_ = kCenterText;
    bool returnPressed_ = false;
    std::size_t caret_ = 0;
    std::size_t anchor_ = 0;
    bool selecting_ = false; // a press in the field is being dragged
};

} // namespace VSTGUI
