#pragma once
// The fader a UI script makes ("Fader"): a slider whose look (CustomFader::CustomProperties, per
// variant) and geometry (CustomFader::CustomGlobalProperties) are read under its item name, with
// the "whenChanged" hook and the default value of its bound parameter. GUI thread only.
#include "gui/widgets/CustomPanelItem.h"
#include "gui/widgets/Slider.h"

namespace Sunfold {

class CustomFader : public CustomPanelItemControl<Slider<&CustomClassName>> {
public:
    // The look: unset colours are magenta; a state falls back on the plain key for the colours
    // and the font, on the defaults for the bitmaps and the alignment.
    class CustomProperties : public Named::NamedProperties, public AbstractSliderProperties {
    public:
        CustomProperties(const Named& item, std::string_view variant);
    };
    // The geometry, one per item name; the handle range defaults to the item's own rectangle.
    class CustomGlobalProperties : public Named::NamedProperties, public AbstractSliderGlobalProperties {
    public:
        CustomGlobalProperties(const Named& item, std::string_view variant);
    };

    explicit CustomFader(const std::string& name = std::string(), std::int32_t parameter = -1);

    VSTGUI_CLASS_METHODS(CustomFader, AbstractSlider)

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override;

    const char* getVariant() const override;
    void setValueAndNotify(float value) override;
    const IProperties* getProperties(const char* variant) const override;
    const IGlobalProperties* getGeometry() const override;
    float getDefaultValue() const override;
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
};

} // namespace Sunfold
