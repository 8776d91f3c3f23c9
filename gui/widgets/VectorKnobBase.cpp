/*
 * Turns a value into angles, mouse drags into values and a style set into a drawing. setValue
 * refreshes the arc angles that drawKnob later reads. A press stores the down point, the start
 * value and the drag target; each move computes the new value afresh from these, and a release,
 * cancel, failure or removal closes the edit. drawKnob also records the handle midpoints against
 * which the next press is tested, so hit testing follows the last drawing.
 */
#include "gui/widgets/VectorKnobBase.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/ViewFailure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Sunfold {

namespace {

constexpr float kPi = 3.1415925f;
// The squared distance from a handle's midpoint within which a press drags that handle.
constexpr double kHandleReach = 100.0;

// Keeps NaN and infinity out of the angle and text arithmetic; the stored value is not changed.
float finiteOrZero(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}

} // namespace

VectorKnobBase::VectorKnobBase(const VSTGUI::CRect& rect, std::int32_t tag) : AbstractBitmapBox(rect, tag) {}

float VectorKnobBase::valueToAngle(float value)
{
    // Nothing is clamped or wrapped here: 0.25 gives 195, and 1 gives 420, which is the same
    // direction as 60.
    return finiteOrZero(value) * 300.0f + 120.0f;
}

VSTGUI::CPoint VectorKnobBase::valueToPoint(float value, const VSTGUI::CPoint& center, double radius)
{
    // Screen y grows downward, so a positive sine moves the point down: value 0 is at 120 degrees,
    // half a radius left of the centre and about 0.87 radius below it.
    const float a = valueToAngle(value) / 180.0f * kPi;
    return VSTGUI::CPoint(center.x + std::cos(a) * radius, center.y + std::sin(a) * radius);
}

void VectorKnobBase::setValueAndNotify(float value)
{
    // A NaN differs from everything, itself included.
    if (!(value == getOldValue())) {
        setValue(value);
        if (!notifyOnEndEditOnly)
            valueChanged();
    }
    // Reads the value back instead of taking the argument, so the next comparison starts from
    // whatever is stored once the listener has run.
    setOldValue(getValue());
}

void VectorKnobBase::setValue(float value)
{
    AbstractBitmapBox::setValue(value);
    // The arc angles are derived from the value, so they must follow each change before the
    // redraw. The listener is not told here; that is left to setValueAndNotify.
    updateArcAngles();
    invalid();
}

void VectorKnobBase::updateArcAngles()
{
    const float v = finiteOrZero(getValue());
    const float angle = valueToAngle(v);
    switch (knobMode) {
    case 0:
        // The sweep runs down from the value to the lower left: 0.5 goes from 270 to 120.
        arc.arcStart = angle;
        arc.arcEnd = 120.0f;
        break;
    case 1:
        // The ends swap at the top so that the start keeps the larger angle: 0.75 sweeps from 345
        // to 270, and 0.25 from 270 to 195. The wrong order would draw the rest of the circle.
        arc.arcStart = v >= 0.5f ? angle : 270.0f;
        arc.arcEnd = v >= 0.5f ? 270.0f : angle;
        break;
    case 2:
        // A pointer four degrees wide, centred on the value.
        arc.arcStart = angle + 2.0f;
        arc.arcEnd = angle - 2.0f;
        break;
    default:
        break;
    }
}

void VectorKnobBase::setKnobMode(std::int32_t mode)
{
    knobMode = mode;
    if (mode == 0) {
        arc.arcStart = 60.0f;
        arc.arcEnd = 120.0f;
    } else if (mode == 1 || mode == 2) {
        arc.arcStart = 120.0f;
        arc.arcEnd = 120.0f;
    }
    updateArcAngles();
    invalid();
}

void VectorKnobBase::setInverted(std::int32_t inverted)
{
    invert = inverted;
    // Sets the same value again, which refreshes the arc and asks for a redraw. The inversion
    // itself acts in mouseMoved.
    setValue(getValue());
}

void VectorKnobBase::valueToText(char* text, std::size_t size) const
{
    if (!text || size == 0)
        return;
    const float percent = finiteOrZero(getValue()) * 100.0f;
    // Converting a float outside the range of int is undefined, so the bounds stay just inside it.
    // The cast then truncates: 0.999 shows as 99.
    const float bounded = std::clamp(percent, -2.0e9f, 2.0e9f);
    std::snprintf(text, size, "%d", static_cast<int>(bounded));
}

void VectorKnobBase::setSecondaryArcStart(float value)
{
    secondaryArcStart = value;
    secondaryArcStartChanged();
    invalid();
}

void VectorKnobBase::setSecondaryArcEnd(float value)
{
    secondaryArcEnd = value;
    secondaryArcEndChanged();
    invalid();
}

bool VectorKnobBase::hasSecondaryArc() const
{
    const IProperties* p = getCurrentProperties();
    return p && p->secondaryArcLineWidth != 0;
}

void VectorKnobBase::setMin(float value)
{
    AbstractBitmapBox::setMin(value);
    invalid();
}

void VectorKnobBase::setMax(float value)
{
    AbstractBitmapBox::setMax(value);
    invalid();
}

VSTGUI::CBitmap* VectorKnobBase::getBitmap() const
{
    const IProperties* p = getCurrentProperties();
    return p ? p->backgroundBitmap.get() : nullptr;
}

bool VectorKnobBase::attached(VSTGUI::CView* parent)
{
    const bool done = AbstractBitmapBox::attached(parent);
    VSTGUI::CRect area = getViewSize();
    // If the style lookup throws, the area keeps the full view size, and the knob still attaches
    // and takes the mouse.
    try {
        if (const IProperties* p = getCurrentProperties())
            area.inset(p->mouseableAreaInset.x, p->mouseableAreaInset.x);
    } catch (...) {
        VSTGUI::reportCurrentException();
    }
    setMouseableArea(area);
    return done;
}

bool VectorKnobBase::removed(VSTGUI::CView* parent)
{
    // Comes before the base class handles the removal, so a listener that waits for the end of the
    // edit still hears it.
    endAllEdits();
    return AbstractBitmapBox::removed(parent);
}

void VectorKnobBase::endAllEdits()
{
    // Cleared first because endEdit may call the listener, and a move arriving from there must
    // find no drag.
    dragging = false;
    while (isEditing())
        endEdit();
}

void VectorKnobBase::endEdit()
{
    // Only the last end of nested edits tells the listener.
    if (notifyOnEndEditOnly && getListener() && isEditing())
        valueChanged();
    // Any notification above is sent while the edit is still open, so the value change falls
    // inside the gesture.
    AbstractBitmapBox::endEdit();
}

// ---- Mouse ----

VSTGUI::CMouseEventResult VectorKnobBase::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    // endAllEdits closes every open edit, so a failed press calls it only when no edit was open
    // beforehand.
    const bool wasEditing = isEditing();
    try {
        return mouseDown(where, buttons);
    } catch (...) {
        VSTGUI::reportCurrentException();
        // Not handled: no move or release of this press will come.
        dragging = false;
        if (!wasEditing)
            endAllEdits();
        return VSTGUI::kMouseEventNotHandled;
    }
}

VSTGUI::CMouseEventResult VectorKnobBase::onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    try {
        return mouseMoved(where, buttons);
    } catch (...) {
        // Not handled ends the press: no mouse-up will close the drag's edit.
        VSTGUI::reportCurrentException();
        endAllEdits();
        return VSTGUI::kMouseEventNotHandled;
    }
}

VSTGUI::CMouseEventResult VectorKnobBase::onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    try {
        return mouseUp(where, buttons);
    } catch (...) {
        VSTGUI::reportCurrentException();
        endAllEdits();
        return VSTGUI::kMouseEventNotHandled;
    }
}

VSTGUI::CMouseEventResult VectorKnobBase::onMouseCancel()
{
    // The value reached so far stays; the start value is not restored.
    endAllEdits();
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult VectorKnobBase::mouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return VSTGUI::kMouseEventNotHandled;
    // A gesture compares with the value it starts from (the old value also tracks redraws, and a
    // knob never drawn would otherwise ignore a first step to 1).
    setOldValue(getValue());
    // A Ctrl-click resets to the default as one complete edit. It never sets the dragging flag, so
    // later moves are ignored.
    if (buttons & VSTGUI::kControl) {
        beginEdit();
        setValueAndNotify(getDefaultValue());
        endEdit();
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    dragTarget = kDragValue;
    if (hasSecondaryArc()) {
        const auto squared = [&](const VSTGUI::CPoint& p) {
            const double dx = where.x - p.x;
            const double dy = where.y - p.y;
            return dx * dx + dy * dy;
        };
        // The reach is 10 pixels, exclusive: a press 6 across and 7 down from the midpoint gives
        // 85 and takes the handle, while exactly 10 away gives 100 and does not. Where both
        // handles are in reach, the start handle wins.
        if (squared(startHandleMid) < kHandleReach)
            dragTarget = kDragSecondaryStart;
        else if (squared(endHandleMid) < kHandleReach)
            dragTarget = kDragSecondaryEnd;
    }
    beginEdit();
    dragging = true;
    downPoint = where;
    startValue = dragTarget == kDragValue ? getValue()
                 : dragTarget == kDragSecondaryStart ? secondaryArcStart
                                                     : secondaryArcEnd;
    // No division by a style value: a step count below 1 is the item default.
    const std::int32_t steps = numSteps >= 1 ? numSteps : 200;
    // With a range of 0 to 1 and 100 steps, one pixel is worth 0.01.
    stepPerPixel = (getMax() - getMin()) / static_cast<float>(steps);
    lastPoint = where;
    // At the down point both offsets are zero, so this class's mouseMoved returns before it
    // changes anything.
    mouseMoved(where, buttons);
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult VectorKnobBase::mouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    // Only the drag this knob's own press began moves it: a move outside one has no down point or
    // start value to measure from.
    if (!dragging)
        return VSTGUI::kMouseEventNotHandled;
    const IProperties* p = getCurrentProperties();
    const std::int32_t direction = p ? p->dragDirection : 2;
    const float dragScale = p ? p->dragScale : 1.0f;
    const double dy = (direction == 1 || direction == 2) ? where.y - downPoint.y : 0.0;
    const double dx = (direction == 0 || direction == 2) ? -(where.x - downPoint.x) : 0.0;
    const double larger = std::fabs(dx) > std::fabs(dy) ? dx : dy;
    if (larger == 0.0)
        return VSTGUI::kMouseEventHandled;
    if (!buttons.isLeftButton()) {
        // The button went up unseen: not handled ends the press, so no release will end the drag.
        dragging = false;
        endEdit();
        return VSTGUI::kMouseEventNotHandled;
    }
    if (where == lastPoint)
        return VSTGUI::kMouseEventHandled;
    lastPoint = where;
    // Rightward and upward travel both count as positive, each cut to whole pixels: 30 right and
    // 20 up make 50, which at 0.01 per pixel and a drag scale of 1 adds 0.5 to the start value.
    auto d = static_cast<float>(static_cast<std::int32_t>(where.x - downPoint.x) +
                                static_cast<std::int32_t>(downPoint.y - where.y));
    // Only the number 1 inverts; other values leave the direction as it is.
    if (invert == 1)
        d = -d;
    // Shift scales the whole travel since the press, so those 50 pixels add 0.05 instead of 0.5.
    const float fine = (buttons & VSTGUI::kShift) ? 0.1f : 1.0f;
    float value = dragScale * d * fine * stepPerPixel + startValue;
    // A drag scale that is no number moves nothing (the host never gets a NaN from a drag).
    if (std::isnan(value))
        return VSTGUI::kMouseEventHandled;
    // An infinite result also ends at a limit here. NaN would pass both comparisons, which is why
    // it is turned away first.
    if (value > getMax())
        value = getMax();
    else if (value < getMin())
        value = getMin();
    // The hooks behind these may remove the knob.
    const VSTGUI::CViewContainer* owner = getOwningContainer();
    // The arc ends report through their own hooks and do not call valueChanged; only the main
    // value goes through setValueAndNotify.
    if (dragTarget == kDragSecondaryStart)
        setSecondaryArcStart(value);
    else if (dragTarget == kDragSecondaryEnd)
        setSecondaryArcEnd(value);
    else
        setValueAndNotify(value);
    // A different container means a hook or listener has taken the knob out of its place, so no
    // redraw is requested.
    if (getOwningContainer() == owner)
        invalid();
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult VectorKnobBase::mouseUp(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    // Any release that reaches the knob ends its drag: the frame takes every release for the end of
    // the press (the right button let go in the middle of a drag with the left one too).
    if (dragging) {
        // Cleared before endEdit for the same reason as in endAllEdits: the listener may run in
        // there.
        dragging = false;
        endEdit();
    }
    return VSTGUI::kMouseEventHandled;
}

// ---- Drawing ----

void VectorKnobBase::draw(VSTGUI::CDrawContext* context)
{
    if (const IProperties* style = getCurrentProperties())
        drawKnob(context, *style);
    // Cleared even when there is no style and nothing was drawn.
    setDirty(false);
}

void VectorKnobBase::drawKnob(VSTGUI::CDrawContext* context, const IProperties& s)
{
    using VSTGUI::CRect;
    const CRect view = getViewSize();
    const VSTGUI::CPoint center = view.getCenter();
    const float v = finiteOrZero(getValue());
    context->setDrawMode(VSTGUI::kAntiAliasing);

    // The layers are painted from back to front, so the order of the blocks below decides what
    // covers what. A background bitmap takes the place of the disc.
    if (s.backgroundBitmap) {
        AbstractBitmapBox::draw(context);
    } else {
        CRect disc = view;
        // Adding the line width to the inset makes a thicker outline shrink the disc instead of
        // spilling past the inset.
        disc.inset(s.discInsetX + s.discLineWidth, s.discInsetY + s.discLineWidth);
        context->setLineWidth(s.discLineWidth);
        context->setFrameColor(s.discFrameColor);
        context->setFillColor(s.discBackgroundColor);
        context->drawEllipse(disc, VSTGUI::kDrawFilledAndStroked);
    }

    if (s.textureBitmap) {
        VSTGUI::CGraphicsTransform rotation;
        rotation.rotate(valueToAngle(v), center);
        // The rotation lasts as long as this object, so the end of the block restores the context
        // before the arcs are drawn.
        VSTGUI::CDrawContext::Transform turned(*context, rotation);
        context->drawBitmap(s.textureBitmap.get(), view, VSTGUI::CPoint(), s.textureAlpha);
    }

    const VSTGUI::CCoord savedWidth = context->getLineWidth();
    if (s.arcLineWidth != 0) {
        CRect r = view;
        r.inset(s.arcInsetX, s.arcInsetY);
        context->setLineWidth(s.arcLineWidth);
        context->setFrameColor(s.arcColor);
        context->drawArc(r, arc.arcStart, arc.arcEnd, false);
        context->setLineWidth(savedWidth);
    }

    if (s.secondaryArcLineWidth != 0) {
        CRect r = view;
        r.inset(s.secondaryArcInsetX, s.secondaryArcInsetY);
        context->setLineWidth(s.secondaryArcLineWidth);
        context->setFrameColor(s.secondaryArcColor);
        // Unlike the value arc, these angles are worked out at drawing time, so the setters need
        // only request a redraw.
        context->drawArc(r, valueToAngle(secondaryArcStart), valueToAngle(secondaryArcEnd), false);
        if (s.secondaryArcHandleStartLength != 0 || s.secondaryArcHandleEndLength != 0) {
            // Handles start on the arc and point outward: a view 100 wide with an inset of 10
            // gives radius 40, so a length of 8 reaches 48 and the midpoint lies at 44.
            const double r0 = view.getWidth() / 2.0 - s.secondaryArcInsetX;
            const auto handle = [&](float value, std::int32_t length, const VSTGUI::CColor& color) {
                const VSTGUI::CPoint outer = valueToPoint(value, center, r0 + length);
                const VSTGUI::CPoint inner = valueToPoint(value, center, r0);
                context->setFrameColor(color);
                context->drawLine(outer, inner);
                return VSTGUI::CPoint((outer.x + inner.x) / 2.0, (outer.y + inner.y) / 2.0);
            };
            // mouseDown tests against these midpoints, so they must be stored on each drawing;
            // until handles have been drawn they hold their initial points.
            startHandleMid = handle(secondaryArcStart, s.secondaryArcHandleStartLength, s.secondaryArcHandleStartColor);
            endHandleMid = handle(secondaryArcEnd, s.secondaryArcHandleEndLength, s.secondaryArcHandleEndColor);
        }
        context->setLineWidth(savedWidth);
    }

    if (s.lightingBitmap)
        context->drawBitmap(s.lightingBitmap.get(), view, VSTGUI::CPoint(), s.lightingAlpha);

    if (s.markWidth != 0) {
        context->setLineWidth(s.markWidth);
        context->setFrameColor(s.markColor);
        const VSTGUI::CPoint outer = valueToPoint(v, center, s.markLength);
        // The coefficient is the share of the mark cut off at the centre: length 40 with 0.25
        // draws from radius 30 to 40. One that is not finite gives a full line from the centre.
        const double keep = std::isfinite(s.markLengthCoeff) ? 1.0 - s.markLengthCoeff : 0.0;
        const VSTGUI::CPoint inner(center.x + (outer.x - center.x) * keep, center.y + (outer.y - center.y) * keep);
        context->drawLine(inner, outer);
    }
}

} // namespace Sunfold
