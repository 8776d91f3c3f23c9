#include "gui/editor/NoticeBox.h"

#include "gui/editor/VstEditor.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/PlatformFont.h"

#include <algorithm>
#include <cmath>

namespace Sunfold {

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6"; // "…"
// Longer lines break whatever they measure (characters that take no width), so that laying a
// message out measures a bounded text per line.
constexpr std::size_t kMaxLineBytes = 1024;

// The byte after the UTF-8 character that starts at `at` (a continuation byte never starts one).
std::size_t nextCharacter(const std::string& text, std::size_t at)
{
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

// The text cut to its first `bytes` bytes, never inside a character.
std::string cutAtCharacter(const std::string& text, std::size_t bytes)
{
    if (bytes >= text.size())
        return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

// The byte length of the longest start of `word` that fits `width`, at least one character. Only
// starts up to the first that does not fit are measured, so a huge word costs one line's worth.
std::size_t fittingStart(const std::string& word, VSTGUI::CCoord width,
                         const std::function<VSTGUI::CCoord(const std::string&)>& measure)
{
    std::size_t fits = nextCharacter(word, 0);
    while (fits < word.size() && fits < kMaxLineBytes) {
        const std::size_t end = nextCharacter(word, fits);
        if (measure(word.substr(0, end)) > width)
            break;
        fits = end;
    }
    return fits;
}

} // namespace

std::vector<std::string> NoticeBox::wrap(const std::string& text, VSTGUI::CCoord width,
                                         const std::function<VSTGUI::CCoord(const std::string&)>& measure,
                                         std::size_t maxLines)
{
    maxLines = std::max<std::size_t>(maxLines, 1);
    std::vector<std::string> lines;
    bool cut = false;
    // Adds a finished line; false once there is no room for it.
    const auto add = [&](std::string line) {
        if (lines.size() == maxLines) {
            cut = true;
            return false;
        }
        lines.push_back(std::move(line));
        return true;
    };
    // Line breaks at the end start no line.
    const std::size_t length = text.find_last_not_of("\r\n") + 1;
    std::size_t start = 0;
    while (!cut && start <= length) {
        const std::size_t end = std::min(text.find('\n', start), length);
        std::string paragraph = text.substr(start, end - start);
        if (!paragraph.empty() && paragraph.back() == '\r')
            paragraph.pop_back();
        start = end + 1;

        std::string line;
        std::size_t at = 0;
        while (!cut && at < paragraph.size()) {
            const std::size_t space = std::min(paragraph.find(' ', at), paragraph.size());
            std::string word = paragraph.substr(at, space - at);
            at = space + 1;
            if (word.empty())
                continue;
            // A word is measured alone first, so that a huge one costs a line's worth.
            std::size_t fits = fittingStart(word, width, measure);
            if (!line.empty()) {
                if (fits == word.size() && line.size() + 1 + word.size() <= kMaxLineBytes) {
                    std::string longer = line + " " + word;
                    if (measure(longer) <= width) {
                        line = std::move(longer);
                        continue;
                    }
                }
                if (!add(std::move(line)))
                    break;
                line.clear();
            }
            // A word alone on its line: broken between characters while it is too wide.
            for (; fits < word.size(); fits = fittingStart(word, width, measure)) {
                if (!add(word.substr(0, fits)))
                    break;
                word.erase(0, fits);
            }
            line = std::move(word);
        }
        if (!cut)
            add(std::move(line));
    }
    if (cut && !lines.empty()) {
        std::string& last = lines.back();
        while (!last.empty() && measure(last + kEllipsis) > width) {
            std::size_t end = 0;
            for (std::size_t next = nextCharacter(last, 0); next < last.size(); next = nextCharacter(last, next))
                end = next;
            last.erase(end);
        }
        while (!last.empty() && last.back() == ' ')
            last.pop_back();
        last += kEllipsis;
    }
    return lines;
}

NoticeBox::NoticeBox(VstEditor* editor, VSTGUI::CCoord maxWidth, VSTGUI::CCoord maxHeight, const std::string& message)
    : editor_(editor), defaultFont_(new VSTGUI::CFontDesc("sans-serif", 12), true)
{
    const VSTGUI::CCoord width = std::max<VSTGUI::CCoord>(maxWidth, 1);
    const VSTGUI::CCoord highest = std::max<VSTGUI::CCoord>(maxHeight, 1);
    setText(message);

    // The lines are measured in this font and drawn in it, whatever variant the box is in later.
    font_.reset(getFont(getVariant()));
    VSTGUI::PlatformFont* font = font_->getPlatformFont();
    lineHeight_ = font ? std::ceil(font->getAscent() + font->getDescent()) + 2 : 16;
    const auto measure = [font](const std::string& line) { return font ? font->getStringWidth(line) : 0.0; };
    const VSTGUI::CRect area = textAreaOf(width, highest);
    const auto fitting = static_cast<std::size_t>(std::max<VSTGUI::CCoord>(area.getHeight() / lineHeight_, 1));
    std::string shown = message.size() > kMaxShownBytes ? cutAtCharacter(message, kMaxShownBytes) + kEllipsis : message;
    lines_ = wrap(shown, area.getWidth(), measure, fitting);

    const VSTGUI::CCoord needed = static_cast<VSTGUI::CCoord>(lines_.size()) * lineHeight_ + 2 * kMargin;
    const VSTGUI::CCoord height = std::min(highest, std::max(kOneLineHeight, needed));
    const VSTGUI::CRect rect(0, 0, width, height);
    setViewSize(rect, false);
    setMouseableArea(rect);
}

VSTGUI::CRect NoticeBox::textAreaOf(VSTGUI::CCoord width, VSTGUI::CCoord height)
{
    VSTGUI::CRect area(0, 0, width, height);
    adjustTextRect(area);
    area.left += kMargin;
    area.right -= kMargin;
    area.top += kMargin;
    area.bottom -= kMargin;
    if (area.right < area.left + 1)
        area.right = area.left + 1;
    if (area.bottom < area.top + 1)
        area.bottom = area.top + 1;
    return area;
}

VSTGUI::CRect NoticeBox::getTextArea() const
{
    return const_cast<NoticeBox*>(this)->textAreaOf(getWidth(), getHeight());
}

VSTGUI::CMouseEventResult NoticeBox::onMouseDown(VSTGUI::CPoint& /*where*/, const VSTGUI::CButtonState& /*buttons*/)
{
    editor_->dismissNotice(this);
    return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

void NoticeBox::adjustColors(VSTGUI::CColor& frameColor, VSTGUI::CColor& fillColor)
{
    if (fillColor == VSTGUI::kTransparentCColor)
        fillColor = VSTGUI::kWhiteCColor;
    if (frameColor == VSTGUI::kTransparentCColor)
        frameColor = VSTGUI::kBlackCColor;
}

void NoticeBox::adjustTextColor(VSTGUI::CColor& color)
{
    if (color == VSTGUI::kTransparentCColor)
        color = VSTGUI::kBlackCColor;
}

VSTGUI::CFontDesc* NoticeBox::getFont(const char* variant) const
{
    VSTGUI::CFontDesc* styled = TextVectorBox::getFont(variant);
    return styled ? styled : defaultFont_.get();
}

void NoticeBox::draw(VSTGUI::CDrawContext* context)
{
    drawBox(context);
    const char* variant = getVariant();
    const IProperties* p = getCurrentProperties();
    VSTGUI::CColor color = p ? p->foregroundColor : VSTGUI::kTransparentCColor;
    if (color != VSTGUI::kTransparentCColor)
        color.alpha = textAlpha;
    adjustTextColor(color);
    context->setFont(font_.get(), 0, -1);
    context->setFontColor(color);
    // The lines as one block, centred in the text area.
    const VSTGUI::CRect& box = getViewSize();
    VSTGUI::CRect area = getTextArea();
    area.offset(box.left, box.top);
    const VSTGUI::CCoord block = static_cast<VSTGUI::CCoord>(lines_.size()) * lineHeight_;
    VSTGUI::CCoord top = area.top + std::max<VSTGUI::CCoord>((area.getHeight() - block) / 2, 0);
    for (const std::string& line : lines_) {
        context->drawString(
            line, VSTGUI::CRect(area.left, top, area.right, top + lineHeight_), getTextAlign(variant), true);
        top += lineHeight_;
    }
    setDirty(false);
}

} // namespace Sunfold
