#pragma once
// The knob a UI script makes ("Knob"): a vector knob whose look is read under its own item name
// (CustomKnob::CustomProperties, per variant), with the script hooks "whenChanged",
// "whenSecondaryArcStartChanged", "whenSecondaryArcEndChanged" and the release hooks, and the
// default value of its bound parameter. GUI thread only.
#include "gui/widgets/CustomPanelItem.h"
#include "gui/widgets/VectorKnob.h"

namespace Sunfold {

class CustomKnob : public CustomPanelItemControl<VectorKnob<&CustomClassName>> {
public:
    // The per-name knob set: the knob record with the item defaults (unset colours magenta, a
    // mark 1 pixel long). A state falls back on the plain key for the font, the text, arc, mark
    // and secondary-arc colours and the strip; every other key on its default.
    class CustomProperties : public Named::NamedProperties, public VectorKnobBaseProperties {
    public:
        CustomProperties(const Named& item, std::string_view variant);
    };

    explicit CustomKnob(const std::string& name = std::string(), std::int32_t parameter = -1);

    VSTGUI_CLASS_METHODS(CustomKnob, VectorKnobBase)

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override;

    const IProperties* getProperties(const char* variant) const override;
    const char* getVariant() const override;
    void setValueAndNotify(float value) override;
    void secondaryArcStartChanged() override;
    void secondaryArcEndChanged() override;
    // The bound parameter's default, else the control's own.
    float getDefaultValue() const override;

    // The value-arc and secondary-arc widths of the item name's plain set: a script's write
    // changes every knob of that name.
    std::int32_t getArcLineWidth() const;
    void setArcLineWidth(std::int32_t width);
    std::int32_t getSecondaryArcLineWidth() const;
    void setSecondaryArcLineWidth(std::int32_t width);

    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;

protected:
    VSTGUI::CMouseEventResult mouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
};

} // namespace Sunfold
