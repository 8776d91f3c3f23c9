#pragma once
// The knob style set: everything a vector knob draws with (disc or background strip, texture,
// value arc, secondary arc and its handles, lighting, value mark) and how it takes a drag.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

#include <cstdint>

namespace Sunfold {

// The record a vector knob reads (VectorKnobBase::IProperties); per-name knob sets share it.
struct VectorKnobBaseProperties {
    FontRef font;
    VSTGUI::CColor textColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor arcColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor discFrameColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor discBackgroundColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor markColor = VSTGUI::kTransparentCColor;
    BitmapRef backgroundBitmap; // a strip of frames; when present the disc is not drawn
    BitmapRef textureBitmap;    // rotated with the value
    BitmapRef lightingBitmap;   // drawn unrotated after the arcs
    float textureAlpha = 0.5f;
    float lightingAlpha = 0.5f;
    std::int32_t arcLineWidth = 1; // 0 draws no arc
    std::int32_t arcInsetX = 0;
    std::int32_t arcInsetY = 0;
    VSTGUI::CPoint mouseableAreaInset; // x insets the mouse area on all four sides
    VSTGUI::CColor secondaryArcColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor secondaryArcHandleStartColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor secondaryArcHandleEndColor = VSTGUI::kTransparentCColor;
    std::int32_t secondaryArcLineWidth = 0; // 0 draws neither the arc nor its handles
    std::int32_t secondaryArcHandleStartLength = 0;
    std::int32_t secondaryArcHandleEndLength = 0;
    std::int32_t secondaryArcInsetX = 0;
    std::int32_t secondaryArcInsetY = 0;
    std::int32_t discInsetX = 0;
    std::int32_t discInsetY = 0;
    std::int32_t discLineWidth = 0;
    std::int32_t markLength = 0;
    float markLengthCoeff = 1.0f; // share of markLength the mark covers, from its outer end
    std::int32_t markWidth = 0;   // 0 draws no mark
    std::int32_t dragDirection = 2; // 0 horizontal, 1 vertical, 2 either
    float dragScale = 1.0f;
};

// Reads every field (form A, the font form B) in the knob's reading order.
void readVectorKnobProperties(VectorKnobBaseProperties& record, const StyleLookup::StyleReader& reader);

// VectorKnob::Properties of style class C in variant V.
template <const char* const* C, const char* const* V>
class VectorKnobProperties : public VectorKnobBaseProperties {
public:
    static const VectorKnobProperties* instance() { return Executionner<VectorKnobProperties>::instance(false); }

    VectorKnobProperties() { readVectorKnobProperties(*this, StyleLookup::StyleReader(*C, *V)); }
};

// The knob's choice: the plain set, the hover set, none for any other variant.
template <const char* const* C>
const VectorKnobBaseProperties* selectVectorKnobProperties(const char* variant)
{
    if (variant == VARIANT_NONE)
        return VectorKnobProperties<C, &VARIANT_NONE>::instance();
    if (variant == VARIANT_HOVER)
        return VectorKnobProperties<C, &VARIANT_HOVER>::instance();
    return nullptr;
}

} // namespace Sunfold
