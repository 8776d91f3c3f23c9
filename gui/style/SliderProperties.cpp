/*
 * Fills the two slider records from a StyleReader: one holds the look for the reader's variant,
 * the other the geometry, which is read from plain keys and so is shared by the variants.
 */
#include "gui/style/SliderProperties.h"

namespace Sunfold {

void readSliderProperties(AbstractSliderProperties& s, const StyleLookup::StyleReader& r)
{
    using VSTGUI::CColor;
    s.backgroundBitmap = r.bitmapA("backgroundBitmap");
    s.handleBitmap = r.bitmapA("handleBitmap");
    s.borderColor = r.formB<CColor>("borderColor");
    s.backgroundColor = r.formB<CColor>("backgroundColor");
    // No plain-key fallback here: a hover set without its own fill colour gets transparent, even
    // if the plain set has one.
    s.fillColor = r.formA<CColor>("fillColor", VSTGUI::kTransparentCColor);
    s.fillBitmap = r.bitmapA("fillBitmap");
    s.handleBorderColor = r.formB<CColor>("handleBorderColor");
    s.handleBackgroundColor = r.formB<CColor>("handleBackgroundColor");
    s.font = r.formB<FontRef>("font");
    s.textColor = r.formB<CColor>("textColor");
    s.textAlign = r.formA<VSTGUI::CHoriTxtAlign>("textAlign", VSTGUI::kLeftText);
}

void readSliderGlobalProperties(AbstractSliderGlobalProperties& g, const StyleLookup::StyleReader& r)
{
    // Only the size of this rectangle is used, as the default track. A class rectangle of (10, 20,
    // 110, 40) gives (0, 0, 100, 20).
    const VSTGUI::CRect frame = StyleLookup::classRect(r.sheet(), r.prefix());
    g.handleSize = r.plain<VSTGUI::CPoint>("handleSize", VSTGUI::CPoint(0, 0));
    g.handleRange = r.plain<VSTGUI::CRect>("handleRange", VSTGUI::CRect(0, 0, frame.getWidth(), frame.getHeight()));
    g.isHorizontal = r.plain<bool>("isHorizontal", true);
    g.stripWidth = r.plain<std::int32_t>("stripWidth", 4);
    g.stripInset = r.plain<std::int32_t>("stripInset", 0);
    g.stripOffset = r.plain<std::int32_t>("stripOffset", 0);
}

} // namespace Sunfold
