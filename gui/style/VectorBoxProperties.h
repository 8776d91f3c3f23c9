#pragma once
// The box style set: what a vector box (and a text box) draws its fill, frame, text and
// background bitmap with, read once per style class and variant and shared by every box of the
// class until the process-wide teardown.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

#include <cstdint>

namespace Sunfold {

// The record a vector box reads (AbstractVectorBox::IProperties); per-name text-box sets share it.
struct AbstractVectorBoxProperties {
    FontRef font;                                               // "font", form B
    BitmapRef backgroundBitmap;                                 // drawn first, at the top-left corner
    double borderWidth = 1.0;                                   // 0 draws no frame
    VSTGUI::CColor borderColor = VSTGUI::kTransparentCColor;    // frame colour
    VSTGUI::CColor backgroundColor = VSTGUI::kTransparentCColor; // fill colour
    VSTGUI::CColor foregroundColor = VSTGUI::kTransparentCColor; // text colour; default borderColor
    std::int32_t radius = 0; // 0 a rectangle, above 0 rounded corners, below 0 an ellipse
};

// Fills the record in the order backgroundBitmap, borderColor, backgroundColor, borderWidth,
// radius, foregroundColor (default: the border colour just read), font. Every value but the font
// is a form A read: a state never falls back on the plain key.
void readVectorBoxProperties(AbstractVectorBoxProperties& record, const StyleLookup::StyleReader& reader);

// The set of style class C in variant V (VectorBox::Properties).
template <const char* const* C, const char* const* V>
class VectorBoxProperties : public AbstractVectorBoxProperties {
public:
    // The process-wide set, built at the first request; a read that raises leaves no set and the
    // next request tries again.
    static const VectorBoxProperties* instance() { return Executionner<VectorBoxProperties>::instance(false); }

    VectorBoxProperties() { readVectorBoxProperties(*this, StyleLookup::StyleReader(*C, *V)); }
};

// The vector box's choice: the plain set, the hover set, none for any other variant.
template <const char* const* C>
const AbstractVectorBoxProperties* selectVectorBoxProperties(const char* variant)
{
    if (variant == VARIANT_NONE)
        return VectorBoxProperties<C, &VARIANT_NONE>::instance();
    if (variant == VARIANT_HOVER)
        return VectorBoxProperties<C, &VARIANT_HOVER>::instance();
    return nullptr;
}

// The text box's choice: the selected sets as well.
template <const char* const* C>
const AbstractVectorBoxProperties* selectTextBoxProperties(const char* variant)
{
    if (variant == VARIANT_SELECTED)
        return VectorBoxProperties<C, &VARIANT_SELECTED>::instance();
    if (variant == VARIANT_SELECTED_HOVER)
        return VectorBoxProperties<C, &VARIANT_SELECTED_HOVER>::instance();
    return selectVectorBoxProperties<C>(variant);
}

} // namespace Sunfold
