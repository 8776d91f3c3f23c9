/*
 * Fills a text box's placement record with form A reads, so a state lacking its own key gets the
 * fixed default, not the plain value.
 */
#include "gui/style/TextVectorBoxProperties.h"

namespace Sunfold {

void readTextVectorBoxProperties(TextVectorBoxPropertiesBase& record, const StyleLookup::StyleReader& reader)
{
    record.align = reader.formA<VSTGUI::CHoriTxtAlign>("align", VSTGUI::kCenterText);
    record.textPosition = reader.formA<VSTGUI::CPoint>("textPosition", VSTGUI::CPoint(0, 0));
    record.horizontalPadding = reader.formA<std::int32_t>("horizontalPadding", 0);
}

} // namespace Sunfold
