#pragma once
// The curve style set: colours and widths a curve display draws its curve, fill and axes with.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

namespace Sunfold {

// ICurveDisplayer::ICurveDisplayerProperties; the per-name waveform sets share it.
struct CurveDisplayerPropertiesRecord {
    VSTGUI::CColor curveColor = VSTGUI::kTransparentCColor; // transparent draws no line
    VSTGUI::CColor fillColor = VSTGUI::kTransparentCColor;  // transparent draws no fill
    VSTGUI::CColor fillColorGradientEnd = VSTGUI::kTransparentCColor;
    bool fillWithGradient = false;
    float gradientRandomization = 0.0f;
    double curveLineWidth = 1.0;
    VSTGUI::CColor horizontalAxisColor = VSTGUI::kTransparentCColor;
    float horizontalAxisValue = 0.0f;
    VSTGUI::CColor verticalAxisColor = VSTGUI::kTransparentCColor;
    float verticalAxisValue = 0.0f;
    double axisLineWidth = 1.0;
};

// Every field form A, in the order curveColor, fillColor, fillColorGradientEnd,
// fillWithGradient, gradientRandomization, curveLineWidth, horizontalAxisColor,
// verticalAxisColor, axisLineWidth, horizontalAxisValue, verticalAxisValue.
void readCurveDisplayerProperties(CurveDisplayerPropertiesRecord& record, const StyleLookup::StyleReader& reader);

// CurveDisplayer::CurveDisplayerProperties of style class C in variant V.
template <const char* const* C, const char* const* V>
class CurveDisplayerProperties : public CurveDisplayerPropertiesRecord {
public:
    static const CurveDisplayerProperties* instance() { return Executionner<CurveDisplayerProperties>::instance(false); }

    CurveDisplayerProperties() { readCurveDisplayerProperties(*this, StyleLookup::StyleReader(*C, *V)); }
};

// The curve display's choice: the hover set while hovered, the plain set otherwise.
template <const char* const* C>
const CurveDisplayerPropertiesRecord* selectCurveDisplayerProperties(const char* variant)
{
    if (variant == VARIANT_HOVER)
        return CurveDisplayerProperties<C, &VARIANT_HOVER>::instance();
    return CurveDisplayerProperties<C, &VARIANT_NONE>::instance();
}

} // namespace Sunfold
