/*
 * Edits one line of UTF-8 text, drawing the text, selection and caret itself. The text being
 * edited is platformText_, loaded from text_ when the view is attached. The selection lies between
 * two byte offsets into it, anchor_ (the fixed end) and caret_ (the moving end); equal offsets
 * mean no selection. Both must stay on character starts or at the text's end, which the helpers at
 * the top see to. Typing, deleting, cutting and pasting all go through replaceSelection, after
 * which onKeyDown repaints and reports the change. Mouse positions become offsets through
 * offsetAt, which measures with the same caretX that drawing uses.
 */
#include "gui/view/CTextEdit.h"

#include "gui/view/CDrawContext.h"
#include "gui/view/CFontDesc.h"
#include "gui/view/CFrame.h"
#include "gui/view/COffscreenContext.h"
#include "gui/view/IPlatformFrame.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI {

namespace {

// One character as UTF-8.
std::string utf8(std::uint32_t c)
{
    // The lead byte tells the length and each following byte carries six bits: 0xE9 becomes C3 A9,
    // and 0x20AC becomes E2 82 AC. A value past Unicode gives an empty string. Surrogates are not
    // refused here, so the caller checks with isPrintable first.
    std::string text;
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
    return text;
}

// A character that is text: no control character (C0, DEL, C1), no surrogate, none past Unicode.
bool isPrintable(std::int32_t c)
{
    // The parameter is signed, so a negative code already fails the first test.
    return c >= 0x20 && !(c >= 0x7F && c < 0xA0) && !(c >= 0xD800 && c < 0xE000) && c < 0x110000;
}

bool isContinuation(char c)
{
    // Bytes after the first in a UTF-8 character have 10 as their top two bits.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The start of the character before the offset (0 at the start).
std::size_t previousCharacter(const std::string& text, std::size_t offset)
{
    if (offset == 0)
        return 0;
    // In "aé" (bytes 61 C3 A9), offset 3 steps to 2, finds a continuation byte and goes on to 1,
    // the start of é.
    --offset;
    while (offset > 0 && isContinuation(text[offset]))
        --offset;
    return offset;
}

// The end of the character at the offset (the text's size at the end).
std::size_t nextCharacter(const std::string& text, std::size_t offset)
{
    if (offset >= text.size())
        return text.size();
    ++offset;
    while (offset < text.size() && isContinuation(text[offset]))
        ++offset;
    return offset;
}

// An offset moved back to the start of the character it falls in, within the text.
std::size_t characterStart(const std::string& text, std::size_t offset)
{
    // Clamped before the text is indexed. An offset equal to the size is valid and stays, as the
    // caret may stand after the last character.
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && isContinuation(text[offset]))
        --offset;
    return offset;
}

// A byte of a word for a double click: ASCII letters, digits and the underscore, and every byte of
// a non-ASCII character (so its bytes stay together).
bool isWordByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || u == '_' || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// A pasted text for a one-line field: control characters (line breaks among them) left out.
std::string oneLine(const std::string& text)
{
    std::string line;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            line += c;
    return line;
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

void CTextEdit::updatePlatformText(const std::string& text)
{
    platformText_ = text;
    // The new text may be shorter or have other character borders, so both offsets are pulled back
    // to valid places before they are used again.
    caret_ = characterStart(platformText_, caret_);
    anchor_ = characterStart(platformText_, anchor_);
    invalid();
}

bool CTextEdit::attached(CView* parent)
{
    const bool done = CControl::attached(parent);
    platformText_ = text_;
    // The whole text selected: the first character typed replaces it.
    anchor_ = 0;
    caret_ = platformText_.size();
    // Being shown, the field starts the platform editing.
    if (done) {
        // Focus is asked for after the text and selection are set, so whatever it triggers finds
        // them ready, and only if the base class really attached the view.
        if (CFrame* frame = getFrame())
            frame->setFocusView(this);
    }
    return done;
}

void CTextEdit::dropFocus()
{
    if (CFrame* frame = getFrame()) {
        // Focus that has already moved to another view must not be cleared.
        if (frame->getFocusView() == this)
            frame->setFocusView(nullptr);
    }
}

void CTextEdit::replaceSelection(const std::string& text)
{
    const std::size_t from = std::min(caret_, anchor_);
    const std::size_t to = std::max(caret_, anchor_);
    // Covers inserting (no selection), deleting (empty text) and overwriting. In "hello" with
    // anchor 1 and caret 4, putting in "a" gives "hao" with the caret at 2. Repainting and
    // reporting are left to the caller.
    platformText_.replace(from, to - from, text);
    caret_ = anchor_ = from + text.size();
}

std::string CTextEdit::getSelectedText() const
{
    const std::size_t from = std::min(caret_, anchor_);
    const std::size_t to = std::max(caret_, anchor_);
    return platformText_.substr(from, to - from);
}

bool CTextEdit::copySelection()
{
    // With nothing selected the clipboard keeps what it holds. The false answer also keeps a cut
    // from deleting anything.
    if (caret_ == anchor_)
        return false;
    CFrame* frame = getFrame();
    IPlatformFrame* platform = frame ? frame->getPlatformFrame() : nullptr;
    return platform != nullptr && platform->setClipboardText(getSelectedText());
}

bool CTextEdit::editCommand(char letter, bool& changed)
{
    // The result says whether the letter is a command, while changed says whether the text was
    // altered. A cut with no selection therefore answers true and leaves changed alone.
    switch (letter) {
    case 'a':
        anchor_ = 0;
        caret_ = platformText_.size();
        return true;
    case 'c':
        copySelection();
        return true;
    case 'x':
        // The text goes only once the clipboard holds it.
        if (copySelection()) {
            replaceSelection({});
            changed = true;
        }
        return true;
    case 'v': {
        std::string pasted;
        CFrame* frame = getFrame();
        IPlatformFrame* platform = frame ? frame->getPlatformFrame() : nullptr;
        if (platform && platform->getClipboardText(pasted)) {
            replaceSelection(oneLine(pasted));
            changed = true;
        }
        return true;
    }
    default:
        return false;
    }
}

std::int32_t CTextEdit::onKeyDown(KeyCode& keyCode)
{
    if (keyCode.virt == VKEY_RETURN || keyCode.virt == VKEY_ENTER) {
        // Set before the focus is dropped, so code that runs on losing the focus can already see
        // it. Escape leaves the flag untouched.
        returnPressed_ = true;
        dropFocus();
        return 1;
    }
    if (keyCode.virt == VKEY_ESCAPE) {
        dropFocus();
        return 1;
    }
    // Taken before the switch moves anything. Without Shift, an arrow key on a selection does not
    // step but collapses it to the edge on that side.
    const bool selection = caret_ != anchor_;
    const bool extend = (keyCode.modifier & MODIFIER_SHIFT) != 0;
    const std::size_t from = std::min(caret_, anchor_);
    const std::size_t to = std::max(caret_, anchor_);
    bool changed = false;
    switch (keyCode.virt) {
    case VKEY_LEFT:
        if (extend)
            caret_ = previousCharacter(platformText_, caret_);
        else
            caret_ = anchor_ = selection ? from : previousCharacter(platformText_, caret_);
        break;
    case VKEY_RIGHT:
        if (extend)
            caret_ = nextCharacter(platformText_, caret_);
        else
            caret_ = anchor_ = selection ? to : nextCharacter(platformText_, caret_);
        break;
    case VKEY_HOME:
        caret_ = 0;
        if (!extend)
            anchor_ = caret_;
        break;
    case VKEY_END:
        caret_ = platformText_.size();
        if (!extend)
            anchor_ = caret_;
        break;
    case VKEY_BACK:
        // With no selection, the previous character is selected first, so one replacement serves
        // both cases and takes all of its bytes. In "aé" with the caret at 3, the anchor goes to 1
        // and both bytes of é are removed.
        if (!selection)
            anchor_ = previousCharacter(platformText_, caret_);
        replaceSelection({});
        changed = true;
        break;
    case VKEY_DELETE:
        if (!selection)
            anchor_ = nextCharacter(platformText_, caret_);
        replaceSelection({});
        changed = true;
        break;
    default: {
        // Any other key types the character it carries, whatever virtual key it also is (the
        // space bar is VKEY_SPACE); with Control, a letter is an edit command.
        const std::int32_t c = keyCode.character;
        if (keyCode.modifier & MODIFIER_CONTROL) {
            // Capitals are folded to small letters, so Control with A or a gives the same command.
            const char letter = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            // The code's range is tested before editCommand sees the letter, because the narrowing
            // to char loses the upper bits: 0x161 would otherwise arrive as 0x61, an "a".
            // Answering -1 reports the key as unused.
            if (keyCode.virt != 0 || c <= 0 || c > 0x7F || !editCommand(letter, changed))
                return -1;
        } else {
            if (!isPrintable(c))
                return -1;
            replaceSelection(utf8(static_cast<std::uint32_t>(c)));
            changed = true;
        }
        break;
    }
    }
    // Repaints for caret moves too, but the change is reported only when the text was edited, and
    // after the caret has settled.
    invalid();
    if (changed)
        platformTextChanged();
    return 1;
}

CMouseEventResult CTextEdit::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    if (CFrame* frame = getFrame())
        frame->setFocusView(this);
    if (buttons.isDoubleClick()) {
        // A double click needs the character under the pointer; the nearest border could belong to
        // its neighbour. Clearing selecting_ keeps small movements before the release from
        // disturbing the selected word.
        selectWordAt(offsetAt(where.x, true));
        selecting_ = false;
    } else {
        caret_ = offsetAt(where.x);
        // Shift leaves the anchor in place, so the click stretches the selection from there.
        if (!(buttons & kShift))
            anchor_ = caret_;
        selecting_ = true;
    }
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CTextEdit::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (selecting_ && buttons.isLeftButton()) {
        const std::size_t at = offsetAt(where.x);
        // The anchor stays where the press put it. Moves within the same character border cause no
        // repaint.
        if (at != caret_) {
            caret_ = at;
            invalid();
        }
    }
    return kMouseEventHandled;
}

CMouseEventResult CTextEdit::onMouseUp(CPoint&, const CButtonState&)
{
    selecting_ = false;
    return kMouseEventHandled;
}

CMouseEventResult CTextEdit::onMouseCancel()
{
    // A cancelled drag stops following the pointer, but what it selected so far remains.
    selecting_ = false;
    return kMouseEventHandled;
}

std::size_t CTextEdit::offsetAt(CCoord x, bool characterUnder) const
{
    // Mouse handlers are given no drawing context, so a small offscreen one is created just to
    // measure text. If there is none, the caret's present offset is the answer.
    SharedPointer<COffscreenContext> measure(COffscreenContext::create(1, 1), true);
    if (!measure)
        return caret_;
    if (font_)
        measure->setFont(font_.get());
    // Both answers come from one walk over the character borders. With characters 10 wide starting
    // at 0, x = 17 is nearest to border 2 (3 away against 7) but lies over the character at offset
    // 1.
    std::size_t nearest = 0;
    std::size_t under = 0;
    CCoord nearestDistance = std::abs(x - caretX(measure.get(), 0));
    for (std::size_t at = 0; at < platformText_.size();) {
        const std::size_t next = nextCharacter(platformText_, at);
        const CCoord nextX = caretX(measure.get(), next);
        // The strict comparison gives a tie to the earlier border.
        if (std::abs(x - nextX) < nearestDistance) {
            nearest = next;
            nearestDistance = std::abs(x - nextX);
        }
        // The bound keeps the result on the last character when x lies beyond the text.
        if (nextX <= x && next < platformText_.size())
            under = next;
        at = next;
    }
    return characterUnder ? under : nearest;
}

void CTextEdit::selectWordAt(std::size_t offset)
{
    const std::size_t size = platformText_.size();
    if (offset >= size)
        return;
    std::size_t from = offset;
    std::size_t to = nextCharacter(platformText_, offset);
    // In "foo bar", offset 5 grows to the range 4 to 7. On a space or punctuation mark the loops
    // are skipped and that one character is selected. Going byte by byte cannot split a character,
    // since all bytes of a non-ASCII one count as word bytes.
    if (isWordByte(platformText_[offset])) {
        while (from > 0 && isWordByte(platformText_[from - 1]))
            --from;
        while (to < size && isWordByte(platformText_[to]))
            ++to;
    }
    anchor_ = from;
    caret_ = to;
}

CCoord CTextEdit::caretX(CDrawContext* context, std::size_t offset) const
{
    const CRect& r = getViewSize();
    // Alignment depends on the width of the whole text, even for a caret in its middle. Text 40
    // wide, centred in a field from 0 to 100, starts at 30, so a prefix 15 wide puts the caret at
    // 45.
    const CCoord width = context->getStringWidth(platformText_);
    CCoord left = r.left;
    if (align_ == kCenterText)
        left = r.left + (r.getWidth() - width) / 2.0;
    else if (align_ == kRightText)
        left = r.right - width;
    return left + context->getStringWidth(platformText_.substr(0, offset));
}

void CTextEdit::draw(CDrawContext* context)
{
    const CRect& r = getViewSize();
    context->setDrawMode(kAliasing);
    context->setFillColor(backColor_);
    context->drawRect(r, kDrawFilled);
    if (font_)
        context->setFont(font_.get());
    context->setFontColor(fontColor_);
    context->drawString(platformText_, r, align_, true);
    const std::size_t from = std::min(caret_, anchor_);
    const std::size_t to = std::max(caret_, anchor_);
    if (from != to) {
        // The selection inverted: the text's colour behind, the background's colour for its text.
        CRect selected(std::floor(caretX(context, from)), r.top + 2, std::ceil(caretX(context, to)), r.bottom - 2);
        selected.bound(r);
        // The whole text is drawn a second time with the clip letting through just the selected
        // part, so its glyphs stay exactly in place. Restoring the state removes the clip again.
        context->saveGlobalState();
        context->setClipRect(selected);
        context->setFillColor(fontColor_);
        context->drawRect(selected, kDrawFilled);
        context->setFontColor(backColor_);
        context->drawString(platformText_, r, align_, true);
        context->restoreGlobalState();
    } else if (getFrame() && getFrame()->getFocusView() == this) {
        // Whole coordinates are pixel edges, so the added half puts the one pixel wide line in the
        // middle of a pixel column.
        const CCoord x = std::floor(caretX(context, caret_)) + 0.5;
        context->setFrameColor(fontColor_);
        context->setLineWidth(1);
        context->drawLine(CPoint(x, r.top + 3), CPoint(x, r.bottom - 3));
    }
    setDirty(false);
}

} // namespace VSTGUI
