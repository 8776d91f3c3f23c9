/*
 * Fills a curve record from a style reader, so that the templated sets of each class and variant
 * share one body of code.
 */
#include "gui/style/CurveDisplayerProperties.h"

namespace Sunfold {

void readCurveDisplayerProperties(CurveDisplayerPropertiesRecord& c, const StyleLookup::StyleReader& r)
{
    using VSTGUI::CColor;
    // Every field is assigned below, so these defaults, not the record's initialisers, decide what
    // an absent key gives.
    const CColor none = VSTGUI::kTransparentCColor;
    c.curveColor = r.formA<CColor>("curveColor", none);
    c.fillColor = r.formA<CColor>("fillColor", none);
    c.fillColorGradientEnd = r.formA<CColor>("fillColorGradientEnd", none);
    c.fillWithGradient = r.formA<bool>("fillWithGradient", false);
    c.gradientRandomization = r.formA<float>("gradientRandomization", 0.0f);
    // Read as float and widened into a double field, so 0.1 keeps float precision only.
    c.curveLineWidth = r.formA<float>("curveLineWidth", 1.0f);
    c.horizontalAxisColor = r.formA<CColor>("horizontalAxisColor", none);
    c.verticalAxisColor = r.formA<CColor>("verticalAxisColor", none);
    c.axisLineWidth = r.formA<float>("axisLineWidth", 1.0f);
    c.horizontalAxisValue = r.formA<float>("horizontalAxisValue", 0.0f);
    c.verticalAxisValue = r.formA<float>("verticalAxisValue", 0.0f);
}

} // namespace Sunfold
