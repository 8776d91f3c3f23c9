/*
 * Paints a container's rounded background and centres the container when it is attached as its
 * frame's modal view. The colour, radius and border setters only store their values, so a change
 * shows at the next drawing. With radius 0 the base class draws the background and the border
 * settings have no effect.
 */
#include "gui/widgets/AbstractPanel.h"

#include "gui/view/CDrawContext.h"
#include "gui/view/CFrame.h"
#include "gui/view/CGraphicsPath.h"

#include <cmath>

namespace Sunfold {

AbstractPanel::AbstractPanel(const VSTGUI::CRect& rect) : CViewContainer(rect)
{
    setBackgroundColor(VSTGUI::kTransparentCColor);
}

bool AbstractPanel::attached(VSTGUI::CView* parent)
{
    const bool done = CViewContainer::attached(parent);
    VSTGUI::CFrame* frame = getFrame();
    // The frame must already name this panel as its modal view when it attaches it, otherwise the
    // panel keeps its own position. In a frame 801 wide, a panel 400 wide lands at 200.
    if (done && frame && frame->getModalView() == this) {
        // Centred, each offset truncated toward zero (a panel larger than the frame goes negative).
        const double left = std::trunc((frame->getWidth() - getWidth()) * 0.5);
        const double top = std::trunc((frame->getHeight() - getHeight()) * 0.5);
        VSTGUI::CRect r = getViewSize();
        r.moveTo(left, top);
        setViewSize(r, true);
        setMouseableArea(r);
    }
    return done;
}

void AbstractPanel::drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect)
{
    if (radius == 0) {
        CViewContainer::drawBackgroundRect(context, updateRect);
        return;
    }
    const double w = borderWidth;
    // The path is in the panel's own coordinates, inset by the full border width so that a stroke
    // centred on it stays inside the view.
    const VSTGUI::CRect inset(w, w, getWidth() - w, getHeight() - w);
    context->setDrawMode(VSTGUI::kAntiAliasing);
    context->setLineWidth(borderWidth);
    context->setFrameColor(borderColor);
    context->setFillColor(getBackgroundColor());
    VSTGUI::SharedPointer<VSTGUI::CGraphicsPath> path(context->createRoundRectGraphicsPath(inset, radius), true);
    if (!path)
        return;
    // The fill comes first, so the border lies on top of it.
    if (getBackgroundColor() != VSTGUI::kTransparentCColor)
        context->drawGraphicsPath(path.get(), VSTGUI::CDrawContext::kPathFilled);
    if (borderWidth != 0)
        context->drawGraphicsPath(path.get(), VSTGUI::CDrawContext::kPathStroked);
}

} // namespace Sunfold
