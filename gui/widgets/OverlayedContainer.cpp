/*
 * Paints a container in layers and turns mouse entry, exit and presses into hover state and
 * handled clicks. drawBackgroundRect lays down the colour, the border, the background bitmap and,
 * when it belongs under the children, the overlay. drawRect runs the base class first and then
 * adds the border and overlay that belong on top. The background layers and drawOverlay measure
 * from the container's own corner, while drawRect works in the coordinates of getViewSize, so it
 * moves the origin before it calls drawOverlay.
 */
#include "gui/widgets/OverlayedContainer.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"

#include <vector>

namespace Sunfold {

OverlayedContainer::OverlayedContainer(const VSTGUI::CRect& rect) : CViewContainer(rect) {}

void OverlayedContainer::drawBackgroundBitmap(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect,
                                              VSTGUI::CBitmap* bitmap, float alpha)
{
    if (!bitmap)
        return;
    VSTGUI::CRect oldClip;
    context->getClipRect(oldClip);
    VSTGUI::CRect clip(updateRect);
    // The clip may only shrink: with an update of 0 to 100 and a current clip of 50 to 200,
    // drawing is held to 50 to 100. The old clip goes back afterwards because later layers use the
    // same context.
    clip.bound(oldClip);
    context->setClipRect(clip);
    const VSTGUI::CRect dest = stretchBackgroundBitmap() ? VSTGUI::CRect(0, 0, getWidth(), getHeight())
                                                         : VSTGUI::CRect(0, 0, bitmap->getWidth(), bitmap->getHeight());
    context->drawBitmap(bitmap, dest, getBackgroundOffset(), alpha);
    context->setClipRect(oldClip);
}

void OverlayedContainer::drawOverlay(VSTGUI::CDrawContext* context, const VSTGUI::CRect& localUpdate)
{
    VSTGUI::CBitmap* overlay = getOverlayBitmap();
    if (!overlay)
        return;
    VSTGUI::CRect oldClip;
    context->getClipRect(oldClip);
    VSTGUI::CRect clip(localUpdate);
    clip.bound(oldClip);
    context->setClipRect(clip);
    context->drawBitmap(overlay, VSTGUI::CRect(0, 0, getWidth(), getHeight()), getBackgroundOffset(), 1.0f);
    context->setClipRect(oldClip);
}

void OverlayedContainer::drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect)
{
    const VSTGUI::CColor fill = getBackgroundColor();
    // Skipped only for a transparent container whose colour has alpha 255; a transparent one with
    // alpha 128 still gets its tint. The border is drawn inside this branch, so it is skipped
    // along with the fill.
    if (!(getTransparency() && fill.alpha == 255)) {
        context->setFillColor(fill);
        context->setDrawMode(VSTGUI::kAliasing);
        std::size_t count = 0;
        const VSTGUI::CPoint* points = getSolidColorPolygon(count);
        if (points && count > 0) {
            context->setLineWidth(1);
            context->setFrameColor(fill);
            context->setLineStyle(VSTGUI::kLineSolid);
            context->drawPolygon(std::vector<VSTGUI::CPoint>(points, points + count), VSTGUI::kDrawFilledAndStroked);
        } else {
            const VSTGUI::CRect own(0, 0, getWidth(), getHeight());
            context->drawRect(own, VSTGUI::kDrawFilled);
            drawBorder(context, own);
        }
    }
    drawBackground(context, updateRect);
    if (!overlayOverChildren())
        drawOverlay(context, updateRect);
}

void OverlayedContainer::drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect)
{
    CViewContainer::drawRect(context, updateRect);
    if (borderOverChildren()) {
        context->saveGlobalState();
        VSTGUI::CRect clip;
        context->getClipRect(clip);
        clip.bound(updateRect);
        context->setClipRect(clip);
        drawBorder(context, getViewSize());
        context->restoreGlobalState();
    }
    if (getOverlayBitmap() && overlayOverChildren()) {
        context->saveGlobalState();
        {
            VSTGUI::CDrawContext::Transform transform(
                *context, VSTGUI::CGraphicsTransform().translate(getViewSize().left, getViewSize().top));
            VSTGUI::CRect local(updateRect);
            local.bound(getViewSize());
            // The update rectangle gets the same shift as the origin: for a view at 30, 20 a left
            // edge of 40 becomes 10 and a top of 25 becomes 5.
            local.offset(-getViewSize().left, -getViewSize().top);
            drawOverlay(context, local);
        }
        context->restoreGlobalState();
    }
    setDirty(false);
}

VSTGUI::CMouseEventResult OverlayedContainer::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    const VSTGUI::CMouseEventResult result = CViewContainer::onMouseDown(where, buttons);
    // Only a press that nobody took is claimed; a child's own result passes through unchanged.
    if (absorbsClicks() && (result == VSTGUI::kMouseEventNotHandled || result == VSTGUI::kMouseEventNotImplemented))
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    return result;
}

void OverlayedContainer::setHovered(bool value)
{
    // A repeated entry or exit stops here, so hoverChanged runs once per real change. With
    // hasHover off the state stays as it was.
    if (!hasHover || hovered == value)
        return;
    hovered = value;
    hoverChanged();
}

VSTGUI::CMouseEventResult OverlayedContainer::onMouseEntered(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    setHovered(true);
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult OverlayedContainer::onMouseExited(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    setHovered(false);
    return VSTGUI::kMouseEventHandled;
}

} // namespace Sunfold
