#pragma once
// The slider of a fixed style class C: look and geometry from the class sets
// (Slider::Properties per variant, Slider::GlobalProperties), and "bipolar", "numSteps" and
// "hasHover" of C read when it is made. GUI thread only.
#include "gui/widgets/AbstractSlider.h"

namespace Sunfold {

template <const char* const* C>
class Slider : public AbstractSlider, public NamedObject<C> {
public:
    template <const char* const* V>
    using Properties = SliderProperties<C, V>;
    using GlobalProperties = SliderGlobalProperties<C>;

    explicit Slider(std::int32_t tag = -1) : AbstractSlider(NamedObject<C>::getRect(), tag)
    {
        bipolar = NamedObject<C>::getProperty("bipolar", false);
        numSteps = NamedObject<C>::getProperty("numSteps", std::int32_t{0});
        hasHover = NamedObject<C>::getProperty("hasHover", true);
    }

    const char* getClassName() const override { return "Slider"; }
    bool isTypeOf(const char* className) const override
    {
        return std::strcmp(className, "Slider") == 0 || AbstractSlider::isTypeOf(className);
    }

    const IProperties* getProperties(const char* variant) const override { return selectSliderProperties<C>(variant); }
    const IGlobalProperties* getGeometry() const override { return GlobalProperties::instance(); }
    VSTGUI::CColor getFillColor() const override
    {
        const IProperties* p = getCurrentProperties();
        return p ? p->fillColor : VSTGUI::kTransparentCColor;
    }
    VSTGUI::CBitmap* getFillBitmap() const override
    {
        const IProperties* p = getCurrentProperties();
        return p ? p->fillBitmap.get() : nullptr;
    }
};

} // namespace Sunfold
