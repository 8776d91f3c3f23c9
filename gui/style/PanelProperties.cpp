/*
 * Reads a panel's look and a text field's inline editor look into plain records, and hands the
 * panel's background to its container. The editor's reads need the field's box set to be filled
 * already, because their defaults come from it.
 */
#include "gui/style/PanelProperties.h"

#include "gui/style/VectorBoxProperties.h"
#include "gui/view/CViewContainer.h"

namespace Sunfold {

void readPanelProperties(PanelProperties& p, const StyleLookup::StyleReader& r)
{
    p.backgroundBitmap = BitmapRef(r.plain<VSTGUI::CBitmap*>("backgroundBitmap", nullptr));
    p.backgroundColor = r.formB<VSTGUI::CColor>("backgroundColor");
    p.borderColor = r.formB<VSTGUI::CColor>("borderColor");
    p.radius = r.formB<std::int32_t>("radius");
    p.borderWidth = r.formB<std::int32_t>("borderWidth");
}

void applyPanelProperties(VSTGUI::CViewContainer& panel, const PanelProperties& record)
{
    panel.setBackground(record.backgroundBitmap.get());
    panel.setBackgroundColor(record.backgroundColor);
}

TextEditorProperties readTextEditorProperties(const StyleLookup::StyleReader& r, const AbstractVectorBoxProperties& box)
{
    TextEditorProperties e;
    // Alpha is forced on a copy that serves only as the default: a box alpha of 0 becomes 255,
    // while a colour given by the sheet keeps its own alpha.
    VSTGUI::CColor opaque = box.backgroundColor;
    opaque.alpha = 255;
    e.editorBackgroundColor = r.plain<VSTGUI::CColor>("editorBackgroundColor", opaque);
    e.editorForegroundColor = r.plain<VSTGUI::CColor>("editorForegroundColor", box.foregroundColor);
    e.editorFont = r.plain<FontRef>("editorFont", box.font);
    return e;
}

} // namespace Sunfold
