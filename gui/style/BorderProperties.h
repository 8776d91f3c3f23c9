#pragma once
// The border style set of a container: colour, width and the sides that get a border.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

#include <cstdint>
#include <string_view>

namespace Sunfold {

// Sides of a border mask.
enum BorderSide : std::int32_t {
    kBorderTop = 1,
    kBorderRight = 2,
    kBorderBottom = 4,
    kBorderLeft = 8,
    kBorderAll = 15,
};

// IBorderDrawer::IBorderProperties; per-name container sets derive from it.
class BorderPropertiesBase {
public:
    virtual ~BorderPropertiesBase() = default;

    VSTGUI::CColor borderColor = VSTGUI::kTransparentCColor;
    std::int32_t border = 0; // width in pixels; 0 draws no border
    std::int32_t borderMask = kBorderAll;
};

// IBorderDrawer::parseBorderMask: the empty text is every side; otherwise "t", "r", "b" and "l"
// add their side and every other character (upper case included) is ignored.
std::int32_t parseBorderMask(std::string_view text);

// "borderColor" (transparent), "border" (0) and the text "borderMask" (empty: 15), form A.
void readBorderProperties(BorderPropertiesBase& record, const StyleLookup::StyleReader& reader);

// IBorderDrawer::BorderProperties of style class C in variant V.
template <const char* const* C, const char* const* V>
class BorderProperties : public BorderPropertiesBase {
public:
    static const BorderProperties* instance() { return Executionner<BorderProperties>::instance(false); }

    BorderProperties() { readBorderProperties(*this, StyleLookup::StyleReader(*C, *V)); }
};

// The container's choice: the hover set while hovered, the plain set otherwise.
template <const char* const* C>
const BorderPropertiesBase* selectBorderProperties(const char* variant)
{
    if (variant == VARIANT_HOVER)
        return BorderProperties<C, &VARIANT_HOVER>::instance();
    return BorderProperties<C, &VARIANT_NONE>::instance();
}

} // namespace Sunfold
