/*
 * Fills the drawing record of a box from one style prefix and variant, in an order that lets the
 * text colour reuse the border colour.
 */
#include "gui/style/VectorBoxProperties.h"

namespace Sunfold {

void readVectorBoxProperties(AbstractVectorBoxProperties& record, const StyleLookup::StyleReader& reader)
{
    using VSTGUI::CColor;
    record.backgroundBitmap = reader.bitmapA("backgroundBitmap");
    record.borderColor = reader.formA<CColor>("borderColor", VSTGUI::kTransparentCColor);
    record.backgroundColor = reader.formA<CColor>("backgroundColor", VSTGUI::kTransparentCColor);
    record.borderWidth = reader.formA<float>("borderWidth", 1.0f);
    record.radius = reader.formA<std::int32_t>("radius", 0);
    // Needs borderColor to be read already; otherwise the fallback would be the record's initial
    // transparent colour.
    record.foregroundColor = reader.formA<CColor>("foregroundColor", record.borderColor);
    record.font = reader.formB<FontRef>("font");
}

} // namespace Sunfold
