#pragma once
// A message shown over the editor until it is clicked. Its style class is "Notice"; without a
// style it is black text on white in a black frame, so that it can always be read. The whole
// message is shown: a text wider than the box is wrapped at its spaces (a word wider than a line
// at a character), and the box grows downward from one line's height to hold the lines, up to the
// height it is allowed. Only a text that would not fit even then is cut, its last line ending in
// "…" (the message's whole text also went to the process's message sink). GUI thread only.
#include "gui/view/CFontDesc.h"
#include "gui/widgets/TextVectorBox.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Sunfold {

class VstEditor;

// The style class of the notices: "Notice" (defined with the editor).
extern const char* const VstEditorNoticeClassName;

class NoticeBox final : public TextVectorBox<&VstEditorNoticeClassName> {
public:
    // The height of a notice of one line, and the space between the box's edges and its text.
    static constexpr VSTGUI::CCoord kOneLineHeight = 48;
    static constexpr VSTGUI::CCoord kMargin = 10;
    // The part of a message that is laid out: far more than any box can show.
    static constexpr std::size_t kMaxShownBytes = 8192;

    // A notice of `maxWidth` (at least 1), as high as its lines need but no higher than
    // `maxHeight`; a click on it asks the editor to dismiss it.
    NoticeBox(VstEditor* editor, VSTGUI::CCoord maxWidth, VSTGUI::CCoord maxHeight, const std::string& message);

    // The lines drawn, top to bottom.
    const std::vector<std::string>& getLines() const { return lines_; }
    // Where the lines are drawn, in the box's own coordinates (its origin at its top-left).
    VSTGUI::CRect getTextArea() const;
    VSTGUI::CCoord getLineHeight() const { return lineHeight_; }

    // The text in at most maxLines lines (at least one), each no wider than `width` as `measure`
    // measures it: a line break starts a new line, spaces are where lines break, and a word wider
    // than a line breaks between two characters (never inside one). When the text needs more
    // lines, the last one ends in "…".
    static std::vector<std::string> wrap(const std::string& text, VSTGUI::CCoord width,
                                         const std::function<VSTGUI::CCoord(const std::string&)>& measure,
                                         std::size_t maxLines);

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void adjustColors(VSTGUI::CColor& frameColor, VSTGUI::CColor& fillColor) override;
    void adjustTextColor(VSTGUI::CColor& color) override;
    // The style's font, or the draw context's own default (sans-serif, 12 px). The lines are
    // drawn in the font of the variant the box had when it was made.
    VSTGUI::CFontDesc* getFont(const char* variant) const override;
    void draw(VSTGUI::CDrawContext* context) override;

private:
    // The text area of a box of that size, in its own coordinates.
    VSTGUI::CRect textAreaOf(VSTGUI::CCoord width, VSTGUI::CCoord height);

    VstEditor* editor_;
    VSTGUI::SharedPointer<VSTGUI::CFontDesc> defaultFont_;
    VSTGUI::SharedPointer<VSTGUI::CFontDesc> font_; // the lines' font
    std::vector<std::string> lines_;
    VSTGUI::CCoord lineHeight_ = 0;
};

} // namespace Sunfold
