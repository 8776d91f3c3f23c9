#pragma once
// The bitmap-box style set: the strip of frames a bitmap box (or bitmap button) draws in one
// variant. The plain set's bitmap also gives the box its first size.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

namespace Sunfold {

// BitmapBox::Properties of style class C in variant V: "backgroundBitmap", form A, none.
template <const char* const* C, const char* const* V>
class BitmapBoxProperties {
public:
    static const BitmapBoxProperties* instance() { return Executionner<BitmapBoxProperties>::instance(false); }

    BitmapBoxProperties() : backgroundBitmap(StyleLookup::StyleReader(*C, *V).bitmapA("backgroundBitmap")) {}

    BitmapRef backgroundBitmap;
};

// The bitmap box's choice: the hover set while hovered, the plain set otherwise.
template <const char* const* C>
VSTGUI::CBitmap* selectBitmapBoxBitmap(const char* variant)
{
    if (variant == VARIANT_HOVER)
        return BitmapBoxProperties<C, &VARIANT_HOVER>::instance()->backgroundBitmap.get();
    return BitmapBoxProperties<C, &VARIANT_NONE>::instance()->backgroundBitmap.get();
}

} // namespace Sunfold
