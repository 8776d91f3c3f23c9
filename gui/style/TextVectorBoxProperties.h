#pragma once
// The text style set of a text box: alignment and placement of the text inside the box, read
// once per style class and variant.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

#include <cstdint>

namespace Sunfold {

// TextVectorBox::PropertiesBase: the record a text box reads; per-name text sets derive from it.
class TextVectorBoxPropertiesBase {
public:
    virtual ~TextVectorBoxPropertiesBase() = default;

    VSTGUI::CHoriTxtAlign align = VSTGUI::kCenterText; // "align": left, center or right
    VSTGUI::CPoint textPosition;                        // added to the text area's left and top
    std::int32_t horizontalPadding = 0;                 // then both side edges move inward by it
};

// "align" (default center), "textPosition" ((0, 0)), "horizontalPadding" (0), form A.
void readTextVectorBoxProperties(TextVectorBoxPropertiesBase& record, const StyleLookup::StyleReader& reader);

// TextVectorBox::Properties of style class C in variant V.
template <const char* const* C, const char* const* V>
class TextVectorBoxProperties : public TextVectorBoxPropertiesBase {
public:
    static const TextVectorBoxProperties* instance() { return Executionner<TextVectorBoxProperties>::instance(false); }

    TextVectorBoxProperties() { readTextVectorBoxProperties(*this, StyleLookup::StyleReader(*C, *V)); }
};

// The text box's choice: selected, selected hover and hover have their sets; anything else the
// plain set (never none).
template <const char* const* C>
const TextVectorBoxPropertiesBase* selectTextVectorBoxProperties(const char* variant)
{
    if (variant == VARIANT_SELECTED)
        return TextVectorBoxProperties<C, &VARIANT_SELECTED>::instance();
    if (variant == VARIANT_SELECTED_HOVER)
        return TextVectorBoxProperties<C, &VARIANT_SELECTED_HOVER>::instance();
    if (variant == VARIANT_HOVER)
        return TextVectorBoxProperties<C, &VARIANT_HOVER>::instance();
    return TextVectorBoxProperties<C, &VARIANT_NONE>::instance();
}

} // namespace Sunfold
