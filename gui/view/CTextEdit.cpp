#include "gui/view/CTextEdit.h"

#include "gui/view/CDrawContext.h"
#include "gui/view/CFontDesc.h"
#include "gui/view/CFrame.h"

namespace VSTGUI {

namespace {

// Appends one character as UTF-8.
void appendUtf8(std::string& text, std::uint32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Removes the last UTF-8 character (its continuation bytes with it).
void removeLastUtf8(std::string& text)
{
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((byte & 0xC0) != 0x80)
            break;
    }
}

} // namespace

CTextEdit::CTextEdit(const CRect& size, CControlListener* listener, std::int32_t tag, const std::string& text)
    : CControl(size, listener, tag), text_(text), platformText_(text)
{
    setMouseableArea(size);
    setWantsFocus(true);
}

CTextEdit::~CTextEdit() = default;

void CTextEdit::setText(const std::string& text)
{
    text_ = text;
    invalid();
}

void CTextEdit::setFont(CFontDesc* font)
{
    font_.reset(font);
}

bool CTextEdit::attached(CView* parent)
{
    const bool done = CControl::attached(parent);
    platformText_ = text_;
    // Being shown, the field starts the platform editing.
    if (done) {
        if (CFrame* frame = getFrame())
            frame->setFocusView(this);
    }
    return done;
}

void CTextEdit::dropFocus()
{
    if (CFrame* frame = getFrame()) {
        if (frame->getFocusView() == this)
            frame->setFocusView(nullptr);
    }
}

std::int32_t CTextEdit::onKeyDown(KeyCode& keyCode)
{
    if (keyCode.virt == VKEY_RETURN || keyCode.virt == VKEY_ENTER) {
        returnPressed_ = true;
        dropFocus();
        return 1;
    }
    if (keyCode.virt == VKEY_ESCAPE) {
        dropFocus();
        return 1;
    }
    if (keyCode.virt == VKEY_BACK) {
        removeLastUtf8(platformText_);
    } else if (keyCode.virt == 0 && keyCode.character > 0) {
        appendUtf8(platformText_, static_cast<std::uint32_t>(keyCode.character));
    } else {
        return -1;
    }
    platformTextChanged();
    return 1;
}

void CTextEdit::draw(CDrawContext* context)
{
    context->setDrawMode(kAliasing);
    context->setFillColor(backColor_);
    context->drawRect(getViewSize(), kDrawFilled);
    if (font_)
        context->setFont(font_.get());
    context->setFontColor(fontColor_);
    context->drawString(platformText_, getViewSize(), align_, true);
    setDirty(false);
}

} // namespace VSTGUI
