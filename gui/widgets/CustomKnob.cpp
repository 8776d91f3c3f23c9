/*
 * Connects a vector knob to the script item layer. The look comes from records kept by item name
 * and variant, and configure sizes the knob either from one frame of its bitmap strip or from the
 * item's rectangle. Value, arc, attachment and release events are passed to script hooks. Where a
 * hook or listener may remove the knob, a scope opened beforehand tells the method whether it may
 * go on.
 */
#include "gui/widgets/CustomKnob.h"

#include "gui/view/CBitmap.h"
#include "gui/widgets/ItemHooks.h"

namespace Sunfold {

CustomKnob::CustomProperties::CustomProperties(const Named& item, std::string_view variant)
{
    using VSTGUI::CColor;
    using Int = std::int32_t;
    const CColor none = VSTGUI::kTransparentCColor;
    // formB values fall back on the plain key, formA and bitmapA values on their defaults. If the
    // plain key sets arcLineWidth to 4 and hover sets none, the hover record holds 1, not 4.
    const StyleLookup::StyleReader r(item.getStyleName(), variant);
    font = r.formB<FontRef>("font");
    textColor = r.formB<CColor>("textColor");
    arcColor = r.formB<CColor>("arcColor");
    discFrameColor = r.formA<CColor>("discFrameColor", none);
    discBackgroundColor = r.formA<CColor>("discBackgroundColor", none);
    markColor = r.formB<CColor>("markColor");
    // Read with the plain-key fallback, unlike the two bitmaps below, so a state without its own
    // strip keeps the plain one.
    backgroundBitmap = BitmapRef(r.formB<VSTGUI::CBitmap*>("backgroundBitmap"));
    textureBitmap = r.bitmapA("textureBitmap");
    lightingBitmap = r.bitmapA("lightingBitmap");
    textureAlpha = r.formA<float>("textureAlpha", 0.5f);
    lightingAlpha = r.formA<float>("lightingAlpha", 0.5f);
    arcLineWidth = r.formA<Int>("arcLineWidth", 1);
    arcInsetX = r.formA<Int>("arcInsetX", 0);
    arcInsetY = r.formA<Int>("arcInsetY", 0);
    mouseableAreaInset = r.formA<VSTGUI::CPoint>("mouseableAreaInset", VSTGUI::CPoint(0, 0));
    secondaryArcColor = r.formB<CColor>("secondaryArcColor");
    secondaryArcHandleStartColor = r.formB<CColor>("secondaryArcHandleStartColor");
    secondaryArcHandleEndColor = r.formB<CColor>("secondaryArcHandleEndColor");
    secondaryArcLineWidth = r.formA<Int>("secondaryArcLineWidth", 0);
    secondaryArcHandleStartLength = r.formA<Int>("secondaryArcHandleStartLength", 0);
    secondaryArcHandleEndLength = r.formA<Int>("secondaryArcHandleEndLength", 0);
    secondaryArcInsetX = r.formA<Int>("secondaryArcInsetX", 0);
    secondaryArcInsetY = r.formA<Int>("secondaryArcInsetY", 0);
    discInsetX = r.formA<Int>("discInsetX", 0);
    discInsetY = r.formA<Int>("discInsetY", 0);
    discLineWidth = r.formA<Int>("discLineWidth", 0);
    markLength = r.formA<Int>("markLength", 1);
    markLengthCoeff = r.formA<float>("markLengthCoeff", 1.0f);
    markWidth = r.formA<Int>("markWidth", 0);
    dragDirection = r.formA<Int>("dragDirection", 2);
    dragScale = r.formA<float>("dragScale", 1.0f);
}

CustomKnob::CustomKnob(const std::string& name, std::int32_t parameter)
    : CustomPanelItemControl(name, parameter, VSTGUI::CRect(0, 0, 1, 1), parameter)
{
    // The same number configure uses when the description gives no numSteps.
    numSteps = 200;
}

VSTGUI::CView* CustomKnob::configure(const picojson::value& description, const std::string& folder,
                                     const std::string& name, CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomPanelItem::configure(description, folder, name, newRoot);
    // The plain strip decides the size, so hovering cannot resize the knob. The record is used
    // unchecked here, so getProperties must not return null.
    VSTGUI::CBitmap* strip = getProperties(VARIANT_NONE)->backgroundBitmap.get();
    setNumSteps(Named::getProperty<std::int32_t>("numSteps", 200));
    setKnobMode(Named::getProperty<bool>("bipolar", false) ? 1 : 0);
    // No division by a style value: fewer than one frame is one.
    const std::int32_t frames = std::max(Named::getProperty<std::int32_t>("numFrames", 1), 1);
    VSTGUI::CRect rect;
    if (strip) {
        // With a strip, just the position comes from the description; width and height come from
        // the bitmap.
        const VSTGUI::CPoint position = Named::getProperty<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0));
        // Frames are stacked vertically. A strip 64 wide and 6400 high with 100 frames gives a 64
        // by 64 knob; a numFrames of 0 counts as 1 and gives the full height. The division drops
        // any remainder.
        rect = VSTGUI::CRect(0, 0, strip->getWidth(), static_cast<std::int32_t>(strip->getHeight()) / frames);
        rect.offset(position);
    } else {
        // Without a strip there is nothing to measure, so the description gives both place and
        // size.
        rect = Named::getRect();
    }
    setViewSize(rect, true);
    updateFrameCount();
    hasHover = Named::getProperty<bool>("hasHover", true);
    setTag(tag);
    return view;
}

const VectorKnobBase::IProperties* CustomKnob::getProperties(const char* variantName) const
{
    return getNamedProperties<CustomProperties>(variantName);
}

const char* CustomKnob::getVariant() const
{
    // A variant set by name hides the hover state. The returned pointer is good until variant next
    // changes.
    if (!variant.empty())
        return variant.c_str();
    return hovered ? VARIANT_HOVER : VARIANT_NONE;
}

void CustomKnob::setValueAndNotify(float value)
{
    // Must precede the base call, whose listeners may remove the knob. The removed() test comes
    // first in the condition, so wantChangesNotifications is not read after a removal.
    ItemHooks::Scope scope(this);
    VectorKnobBase::setValueAndNotify(value);
    if (!scope.removed() && wantChangesNotifications)
        ItemHooks::call(*this, "whenChanged", value);
}

void CustomKnob::secondaryArcStartChanged()
{
    ItemHooks::call(*this, "whenSecondaryArcStartChanged", getSecondaryArcStart());
}

void CustomKnob::secondaryArcEndChanged()
{
    ItemHooks::call(*this, "whenSecondaryArcEndChanged", getSecondaryArcEnd());
}

float CustomKnob::getDefaultValue() const
{
    // Without a bound parameter (tag -1) there is nothing to look up. The control's own default
    // also serves when the lookup returns no value.
    if (tag == -1)
        return VectorKnobBase::getDefaultValue();
    // parameterDefault takes a non-const item, hence the cast in this const method.
    auto* self = const_cast<CustomKnob*>(this);
    return ItemHooks::parameterDefault(*self, tag).value_or(VectorKnobBase::getDefaultValue());
}

std::int32_t CustomKnob::getArcLineWidth() const
{
    return getNamedProperties<CustomProperties>(VARIANT_NONE)->arcLineWidth;
}

void CustomKnob::setArcLineWidth(std::int32_t width)
{
    // Writes the plain record alone: a hover record keeps the width it was read with, so a
    // script's change need not show while hovering.
    getNamedProperties<CustomProperties>(VARIANT_NONE)->arcLineWidth = width;
    invalid();
}

std::int32_t CustomKnob::getSecondaryArcLineWidth() const
{
    return getNamedProperties<CustomProperties>(VARIANT_NONE)->secondaryArcLineWidth;
}

void CustomKnob::setSecondaryArcLineWidth(std::int32_t width)
{
    // As with the value arc, other variants' records keep their own width.
    getNamedProperties<CustomProperties>(VARIANT_NONE)->secondaryArcLineWidth = width;
    invalid();
}

bool CustomKnob::attached(VSTGUI::CView* parent)
{
    // The hook waits for a successful attach, so a script can rely on the knob having its parent.
    const bool done = VectorKnobBase::attached(parent);
    if (done)
        ItemHooks::call(*this, "whenAttached");
    return done;
}

bool CustomKnob::removed(VSTGUI::CView* parent)
{
    // Called ahead of the base, while the knob is still attached; removing a knob that is not
    // attached calls no hook.
    if (isAttached())
        ItemHooks::call(*this, "whenRemoved");
    return VectorKnobBase::removed(parent);
}

VSTGUI::CMouseEventResult CustomKnob::mouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    // The release hooks run before the base ends the drag, and may remove the knob. The base
    // mouseUp is then skipped and the event reported as handled.
    ItemHooks::Scope scope(this);
    ItemHooks::release(*this, buttons, where);
    // Removed by the hook: its removal already ended the edit.
    if (scope.removed())
        return VSTGUI::kMouseEventHandled;
    return VectorKnobBase::mouseUp(where, buttons);
}

} // namespace Sunfold
