#pragma once
// The slider style sets: the look of a slider in one variant (SliderProperties) and its geometry,
// one per style class (SliderGlobalProperties). "CustomClass" and "ioConfigPanel.bufferSize"
// have them.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

#include <cstdint>

namespace Sunfold {

// AbstractSlider::IProperties; the per-name fader sets share it.
struct AbstractSliderProperties {
    BitmapRef handleBitmap;
    BitmapRef backgroundBitmap; // without it: a backgroundColor fill with a 1-pixel borderColor frame
    BitmapRef fillBitmap;
    VSTGUI::CColor borderColor = VSTGUI::kMagentaCColor;
    VSTGUI::CColor backgroundColor = VSTGUI::kMagentaCColor;
    VSTGUI::CColor fillColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor handleBorderColor = VSTGUI::kMagentaCColor;
    VSTGUI::CColor handleBackgroundColor = VSTGUI::kMagentaCColor;
    FontRef font;
    VSTGUI::CColor textColor = VSTGUI::kMagentaCColor;
    VSTGUI::CHoriTxtAlign textAlign = VSTGUI::kLeftText;
};

// AbstractSlider::IGlobalProperties.
struct AbstractSliderGlobalProperties {
    VSTGUI::CPoint handleSize;     // (0, 0): no handle drawn
    VSTGUI::CRect handleRange;     // the track, relative to the slider's top-left corner
    bool isHorizontal = true;
    std::int32_t stripWidth = 4;
    std::int32_t stripInset = 0;
    std::int32_t stripOffset = 0;  // 0 centres the strip
};

// In the order backgroundBitmap, handleBitmap, borderColor, backgroundColor, fillColor,
// fillBitmap, handleBorderColor, handleBackgroundColor, font, textColor, textAlign. The five
// colours and the font are form B (a hovered slider keeps its plain colours; unstyled is
// magenta); bitmaps, fillColor and textAlign are form A.
void readSliderProperties(AbstractSliderProperties& record, const StyleLookup::StyleReader& reader);
// The geometry; the track defaults to the class rectangle moved to the origin.
void readSliderGlobalProperties(AbstractSliderGlobalProperties& record, const StyleLookup::StyleReader& reader);

// Slider::Properties of style class C in variant V.
template <const char* const* C, const char* const* V>
class SliderProperties : public AbstractSliderProperties {
public:
    static const SliderProperties* instance() { return Executionner<SliderProperties>::instance(false); }

    SliderProperties() { readSliderProperties(*this, StyleLookup::StyleReader(*C, *V)); }
};

// Slider::GlobalProperties of style class C.
template <const char* const* C>
class SliderGlobalProperties : public AbstractSliderGlobalProperties {
public:
    static const SliderGlobalProperties* instance() { return Executionner<SliderGlobalProperties>::instance(false); }

    SliderGlobalProperties() { readSliderGlobalProperties(*this, StyleLookup::StyleReader(*C, VARIANT_NONE)); }
};

// The slider's choice: the plain set, the hover set, none for any other variant.
template <const char* const* C>
const AbstractSliderProperties* selectSliderProperties(const char* variant)
{
    if (variant == VARIANT_NONE)
        return SliderProperties<C, &VARIANT_NONE>::instance();
    if (variant == VARIANT_HOVER)
        return SliderProperties<C, &VARIANT_HOVER>::instance();
    return nullptr;
}

} // namespace Sunfold
