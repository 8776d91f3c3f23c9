#pragma once
// A one-line text field. While it has the focus the platform edits its text: here the frame's
// key events (characters, Backspace, Return or Enter, Escape) stand in for the platform's edit
// control, so an offscreen frame can be typed into. Each change of the platform text calls
// platformTextChanged; Return marks the field (wasReturnPressed) and drops the focus, Escape
// drops it without the mark. GUI thread only.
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
    // Shows a text in the platform's edit control (a rewrite of what was typed).
    void updatePlatformText(const std::string& text) { platformText_ = text; }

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
    bool attached(CView* parent) override;

protected:
    // Gives the focus away (ends the platform editing).
    void dropFocus();

    std::string text_;
    std::string platformText_;
    CColor backColor_ = kWhiteCColor;
    CColor fontColor_ = kBlackCColor;
    SharedPointer<CFontDesc> font_;
    CHoriTxtAlign align_ = kCenterText;
    bool returnPressed_ = false;
};

} // namespace VSTGUI
