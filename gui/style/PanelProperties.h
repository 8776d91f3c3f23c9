#pragma once
// The look of a panel (the I/O configuration panel): read once when the panel is made, no
// cached set.
#include "gui/style/NamedObject.h"

#include <cstdint>

namespace VSTGUI {
class CViewContainer;
}

namespace Sunfold {

struct AbstractVectorBoxProperties;

struct PanelProperties {
    BitmapRef backgroundBitmap;
    VSTGUI::CColor backgroundColor = VSTGUI::kMagentaCColor;
    VSTGUI::CColor borderColor = VSTGUI::kMagentaCColor;
    std::int32_t radius = 0;      // 0: the ordinary container background, no frame
    std::int32_t borderWidth = 0;
};

// "backgroundBitmap", "backgroundColor", "borderColor", "radius" and "borderWidth" of the plain
// variant, template first; an unstyled panel is magenta.
void readPanelProperties(PanelProperties& record, const StyleLookup::StyleReader& reader);

template <const char* const* C>
PanelProperties readPanelProperties()
{
    PanelProperties record;
    readPanelProperties(record, StyleLookup::StyleReader(*C, VARIANT_NONE));
    return record;
}

// Panel::applyProperties: the background bitmap and colour become the container's; the panel
// keeps the record for its frame (borderColor, radius, borderWidth).
void applyPanelProperties(VSTGUI::CViewContainer& panel, const PanelProperties& record);

// The inline text editor of a text field: its colours and font, each falling back on the
// field's plain box set (the background made opaque).
struct TextEditorProperties {
    VSTGUI::CColor editorBackgroundColor;
    VSTGUI::CColor editorForegroundColor;
    FontRef editorFont;
};

// "editorBackgroundColor", "editorForegroundColor" and "editorFont" of class reads of C.
TextEditorProperties readTextEditorProperties(const StyleLookup::StyleReader& reader,
                                              const AbstractVectorBoxProperties& plainBox);

} // namespace Sunfold
