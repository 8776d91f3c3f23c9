/*
 * Keeps a control's value and the shown index of a film strip in step, and paints that frame. A
 * new value passes through valueToFrame to frame and draw; setFrame goes the other way and writes
 * the value through frameToValue. Both mappings rest on numFrames, which only updateFrameCount
 * sets, so a subclass has to call that once its strip is there and again when the strip or the
 * view height changes.
 */
#include "gui/widgets/AbstractBitmapBox.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"

#include <algorithm>

namespace Sunfold {

// The frames are not counted here, since getBitmap is pure virtual until the subclass is
// constructed; numFrames stays 1 until updateFrameCount runs.
AbstractBitmapBox::AbstractBitmapBox(const VSTGUI::CRect& rect, std::int32_t tag)
    : CControl(rect, nullptr, tag, nullptr)
{
    setMouseableArea(rect);
}

std::int32_t AbstractBitmapBox::valueToFrame(float value) const
{
    // Rounds to the nearest frame: with 5 frames, 0.6 gives 2.4 + 0.5, cut to 2. Nothing is
    // clamped (1.5 gives 6), so callers check the index.
    return static_cast<std::int32_t>(static_cast<float>(numFrames - 1) * value + 0.5f);
}

float AbstractBitmapBox::frameToValue(std::int32_t index) const
{
    // With 5 frames, index 3 gives 0.75. A single frame would divide by zero, so callers first
    // make sure there are more.
    return static_cast<float>(index) / static_cast<float>(numFrames - 1);
}

void AbstractBitmapBox::setValue(float value)
{
    CControl::setValue(value);
    if (isMultiFrame()) {
        const std::int32_t f = valueToFrame(value);
        // An index outside the strip leaves the frame shown before.
        if (f >= 0 && f < numFrames)
            frame = f;
    }
    // Marked dirty even when the frame is unchanged, because an interpolating box blends by the
    // value itself.
    setDirty(true);
}

void AbstractBitmapBox::setFrame(std::int32_t index)
{
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    index = std::clamp(index, 0, std::max(numFrames - 1, 0));
    if (index == frame)
        return;
    frame = index;
    // value_ is written directly; going through setValue would map the value back to a frame.
    if (isMultiFrame())
        value_ = frameToValue(index);
    setDirty(true);
}

void AbstractBitmapBox::updateFrameCount()
{
    // Frame 0 remains for a single-frame strip and for a value that maps outside the strip.
    frame = 0;
    VSTGUI::CBitmap* strip = getBitmap();
    const VSTGUI::CCoord height = getHeight();
    // The division drops a partial last frame: a strip 250 high in a view 60 high has 4 frames.
    // The height test prevents a division by zero.
    numFrames = (!strip || height == 0) ? 1 : static_cast<std::int32_t>(strip->getHeight() / height);
    // A strip shorter than the view still shows its one frame.
    numFrames = std::max(numFrames, 1);
    if (isMultiFrame()) {
        const std::int32_t f = valueToFrame(getValue());
        if (f >= 0 && f < numFrames)
            frame = f;
    }
    if (frame < 0 || frame >= numFrames) {
        const std::int32_t wanted = frame < 0 ? 0 : numFrames - 1;
        frame = -1; // so that setFrame does not skip an equal index
        setFrame(wanted);
    }
    setMouseableArea(getViewSize());
}

void AbstractBitmapBox::drawFrame(VSTGUI::CDrawContext* context, VSTGUI::CBitmap* strip, std::int32_t index, float alpha)
{
    // The offset selects the frame within the strip: index 3 in a view 40 high starts at 120.
    context->drawBitmap(strip, getViewSize(), VSTGUI::CPoint(0, getHeight() * index), alpha);
}

void AbstractBitmapBox::draw(VSTGUI::CDrawContext* context)
{
    VSTGUI::CBitmap* strip = getBitmap();
    if (strip) {
        const float alpha = getDrawAlpha();
        if (!interpolateFrames() || numFrames < 2) {
            drawFrame(context, strip, frame, alpha);
        } else {
            const float v = getFrameValue();
            const std::int32_t n = numFrames - 1;
            if (v == 1.0f) {
                drawFrame(context, strip, n, alpha);
            } else {
                // With 5 frames and v = 0.6, 4 * 0.6 = 2.4 makes frame 2 the lower one. Frame 3
                // goes over it at (0.6 - 0.5) / 0.25 = 0.4 of alpha.
                const std::int32_t lower = std::clamp(static_cast<std::int32_t>(static_cast<float>(n) * v), 0, n);
                drawFrame(context, strip, lower, alpha);
                if (lower < n)
                    drawFrame(context, strip, lower + 1, alpha * (v - frameToValue(lower)) / frameToValue(1));
            }
        }
    }
    setDirty(false);
}

bool AbstractBitmapBox::hitTest(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (!CControl::hitTest(where, buttons))
        return false;
    if (!usePixelHitTest())
        return true;
    VSTGUI::CBitmap* strip = getBitmap();
    if (!strip)
        return true;
    const auto x = static_cast<std::int32_t>(where.x - getViewSize().left);
    const auto y = static_cast<std::int32_t>(where.y - getViewSize().top);
    // A point beyond the strip's pixels counts as a hit, so getPixel is asked only for coordinates
    // inside the bitmap.
    if (x < 0 || y < 0 || x >= strip->getWidth() || y >= strip->getHeight())
        return true;
    return strip->getPixel(x, y).alpha != 0;
}

void AbstractBitmapBox::setHovered(bool value)
{
    if (!hasHover || hovered == value)
        return;
    // Stored before the hook runs, so hoverChanged sees the new state; a repeated enter or exit
    // does not reach it.
    hovered = value;
    hoverChanged();
}

VSTGUI::CMouseEventResult AbstractBitmapBox::onMouseEntered(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    setHovered(true);
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult AbstractBitmapBox::onMouseExited(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    setHovered(false);
    return VSTGUI::kMouseEventHandled;
}

} // namespace Sunfold
