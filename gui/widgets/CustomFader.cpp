/*
 * Connects a slider to the script item layer. Style values are read into records by item name and
 * variant, getVariant picks the state to show, and getProperties and getGeometry hand the matching
 * records to the slider. configure turns the item's description into size, stepping and hover
 * settings, which the constructor leaves alone. Value changes, attaching and removal then run
 * script hooks, ordered around the base calls because a hook may remove the fader.
 */
#include "gui/widgets/CustomFader.h"

#include "gui/widgets/ItemHooks.h"

namespace Sunfold {

CustomFader::CustomProperties::CustomProperties(const Named& item, std::string_view variant)
{
    using VSTGUI::CColor;
    // formB values fall back on the plain key, bitmapA and formA values do not: a hover state
    // without its own textAlign gets kLeftText even when the plain key sets another.
    const StyleLookup::StyleReader r(item.getStyleName(), variant);
    handleBitmap = r.bitmapA("handleBitmap");
    backgroundBitmap = r.bitmapA("backgroundBitmap");
    fillBitmap = r.bitmapA("fillBitmap");
    borderColor = r.formB<CColor>("borderColor");
    backgroundColor = r.formB<CColor>("backgroundColor");
    fillColor = r.formB<CColor>("fillColor");
    handleBorderColor = r.formB<CColor>("handleBorderColor");
    handleBackgroundColor = r.formB<CColor>("handleBackgroundColor");
    font = r.formB<FontRef>("font");
    textColor = r.formB<CColor>("textColor");
    textAlign = r.formA<VSTGUI::CHoriTxtAlign>("textAlign", VSTGUI::kLeftText);
}

CustomFader::CustomGlobalProperties::CustomGlobalProperties(const Named& item, std::string_view)
{
    // The variant argument is ignored, so hovering cannot change the geometry.
    readSliderGlobalProperties(*this, StyleLookup::StyleReader(item.getStyleName(), VARIANT_NONE));
}

CustomFader::CustomFader(const std::string& name, std::int32_t parameter)
    : CustomPanelItemControl(name, parameter, parameter)
{
}

VSTGUI::CView* CustomFader::configure(const picojson::value& description, const std::string& folder,
                                      const std::string& name, CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomPanelItem::configure(description, folder, name, newRoot);
    const VSTGUI::CRect rect = Named::getRect();
    setViewSize(rect, true);
    setMouseableArea(rect);
    setBipolar(Named::getProperty<bool>("bipolar", false));
    numSteps = Named::getProperty<std::int32_t>("numSteps", 0);
    hasHover = Named::getProperty<bool>("hasHover", true);
    setTag(tag);
    return view;
}

const char* CustomFader::getVariant() const
{
    // A variant set by name wins over hovering. The returned pointer is good until variant next
    // changes.
    if (!variant.empty())
        return variant.c_str();
    return hovered ? VARIANT_HOVER : VARIANT_NONE;
}

void CustomFader::setValueAndNotify(float value)
{
    // Opened before the base call, which may lead to the fader's removal. removed() is tested
    // first below, so a removed fader's members are not read.
    ItemHooks::Scope scope(this);
    AbstractSlider::setValueAndNotify(value);
    if (!scope.removed() && wantChangesNotifications)
        ItemHooks::call(*this, "whenChanged", value);
}

const AbstractSlider::IProperties* CustomFader::getProperties(const char* variantName) const
{
    return getNamedProperties<CustomProperties>(variantName);
}

const AbstractSlider::IGlobalProperties* CustomFader::getGeometry() const
{
    return getNamedProperties<CustomGlobalProperties>(VARIANT_NONE);
}

float CustomFader::getDefaultValue() const
{
    // A tag of -1 means no bound parameter, so the control's own default applies.
    if (tag == -1)
        return CControl::getDefaultValue();
    auto* self = const_cast<CustomFader*>(this);
    return ItemHooks::parameterDefault(*self, tag).value_or(CControl::getDefaultValue());
}

bool CustomFader::attached(VSTGUI::CView* parent)
{
    // The base goes first, so the hook finds the fader attached; a failed attach calls no hook.
    const bool done = AbstractSlider::attached(parent);
    if (done)
        ItemHooks::call(*this, "whenAttached");
    return done;
}

bool CustomFader::removed(VSTGUI::CView* parent)
{
    // The hook runs before the base detaches the fader, while its parent is still there.
    if (isAttached())
        ItemHooks::call(*this, "whenRemoved");
    return AbstractSlider::removed(parent);
}

} // namespace Sunfold
