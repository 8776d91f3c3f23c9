#pragma once
// The border a container (or box) draws around a rectangle from its border style set: nested
// one-pixel rectangles for a full border, single lines for a partial one. GUI thread only.
#include "gui/style/BorderProperties.h"
#include "gui/view/CRect.h"

#include <cstdint>
#include <string_view>

namespace VSTGUI {
class CDrawContext;
}

namespace Sunfold {

class IBorderDrawer {
public:
    using IBorderProperties = BorderPropertiesBase;
    template <const char* const* C, const char* const* V>
    using BorderProperties = Sunfold::BorderProperties<C, V>;

    virtual ~IBorderDrawer() = default;

    // The set to draw with; null draws nothing.
    virtual const IBorderProperties* getBorderProperties() const = 0;
    virtual bool wantsBorder() const { return true; }

    // Draws the border into rect (context coordinates). A full mask draws `border` rectangles
    // growing inward; any other mask one line per side, left, top, right, bottom.
    void drawBorder(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect) const;

    // "t", "r", "b", "l" add their side; the empty text is every side.
    static std::int32_t parseBorderMask(std::string_view text) { return Sunfold::parseBorderMask(text); }
};

} // namespace Sunfold
