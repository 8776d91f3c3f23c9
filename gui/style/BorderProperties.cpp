/*
 * Fills a border record from a style reader, turning the side letters into a bit mask.
 */
#include "gui/style/BorderProperties.h"

namespace Sunfold {

std::int32_t parseBorderMask(std::string_view text)
{
    if (text.empty())
        return kBorderAll;
    // Order and repeats do not matter: "tl" and "ltt" both give 1 | 8 = 9. A text of unknown
    // letters gives 0, no side at all.
    std::int32_t mask = 0;
    for (const char c : text) {
        switch (c) {
        case 't': mask |= kBorderTop; break;
        case 'r': mask |= kBorderRight; break;
        case 'b': mask |= kBorderBottom; break;
        case 'l': mask |= kBorderLeft; break;
        default: break;
        }
    }
    return mask;
}

void readBorderProperties(BorderPropertiesBase& b, const StyleLookup::StyleReader& r)
{
    b.borderColor = r.formA<VSTGUI::CColor>("borderColor", VSTGUI::kTransparentCColor);
    b.border = r.formA<std::int32_t>("border", 0);
    b.borderMask = parseBorderMask(r.formA<std::string>("borderMask", std::string()));
}

} // namespace Sunfold
