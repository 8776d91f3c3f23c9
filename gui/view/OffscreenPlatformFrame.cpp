/*
 * Stands in for a window by keeping an image, one pending rectangle and the last pointer, button,
 * cursor and clipboard state in memory. Invalidations gather in the rectangle until a render
 * passes it to the frame's callback, which draws into the image. Injected events go straight to
 * the same callback, and those with a position record it first. Once the frame has closed, the
 * callback is null: renders draw nothing and events go unhandled.
 */
#include "gui/view/OffscreenPlatformFrame.h"

#include "gui/view/COffscreenContext.h"

namespace VSTGUI {

OffscreenPlatformFrame::OffscreenPlatformFrame(IPlatformFrameCallback* frame, const CRect& size)
    : IPlatformFrame(frame), size_(size)
{
    makeImage();
}

OffscreenPlatformFrame::~OffscreenPlatformFrame() = default;

void OffscreenPlatformFrame::makeImage()
{
    image_ = SharedPointer<CBitmap>(new CBitmap(size_.getWidth(), size_.getHeight()), true);
    // The image starts at 0, 0 whatever the frame's own origin: a size of (10, 20, 110, 70) leaves
    // (0, 0, 100, 50) pending.
    invalid_ = CRect(0, 0, image_->getWidth(), image_->getHeight());
}

bool OffscreenPlatformFrame::getSize(CRect& size) const
{
    size = size_;
    return true;
}

bool OffscreenPlatformFrame::setSize(const CRect& size)
{
    // Only a new width or height replaces the image, and a bitmap pointer fetched earlier is then
    // no longer the current one. A mere move keeps the pixels and the pending region.
    if (size.getWidth() != size_.getWidth() || size.getHeight() != size_.getHeight()) {
        size_ = size;
        makeImage();
    } else {
        size_ = size;
    }
    return true;
}

bool OffscreenPlatformFrame::invalidRect(const CRect& rect)
{
    // One rectangle holds all that is pending: in a 100 by 100 image, (0, 0, 10, 10) and (90, 90,
    // 100, 100) together make the whole image pending.
    CRect r(rect);
    r.bound(CRect(0, 0, image_->getWidth(), image_->getHeight()));
    invalid_.unite(r);
    return true;
}

bool OffscreenPlatformFrame::setMouseCursor(CCursorType type)
{
    cursor_ = type;
    return true;
}

bool OffscreenPlatformFrame::getCurrentMousePosition(CPoint& where) const
{
    where = mouse_;
    return true;
}

bool OffscreenPlatformFrame::getCurrentMouseButtons(CButtonState& buttons) const
{
    buttons = buttons_;
    return true;
}

bool OffscreenPlatformFrame::getClipboardText(std::string& text)
{
    // When nothing was ever copied, text stays untouched. A copied empty string still answers
    // true.
    if (!clipboard_)
        return false;
    text = *clipboard_;
    return true;
}

bool OffscreenPlatformFrame::setClipboardText(const std::string& text)
{
    clipboard_ = text;
    return true;
}

bool OffscreenPlatformFrame::render(bool all)
{
    if (all)
        invalid_ = CRect(0, 0, image_->getWidth(), image_->getHeight());
    if (invalid_.isEmpty() || !frame_)
        return false;
    SharedPointer<COffscreenContext> context(COffscreenContext::create(image_.get()), true);
    if (!context)
        return false;
    // Taken and reset before drawing, so that whatever the frame invalidates while it draws stays
    // pending for the next render. The early returns above keep the region for a later try.
    const CRect area = invalid_;
    invalid_ = CRect();
    context->beginDraw();
    // Without clearing, translucent drawing would build up over the pixels of the last render.
    context->clearRect(area);
    context->setClipRect(area);
    frame_->platformDrawRect(context.get(), area);
    context->endDraw();
    return true;
}

bool OffscreenPlatformFrame::renderToPng(const std::string& path)
{
    // The result is not needed: with nothing pending, the image is written as it stands.
    render();
    return image_->writePng(path);
}

CMouseEventResult OffscreenPlatformFrame::mouseDown(const CPoint& where, const CButtonState& buttons)
{
    // Recorded before the callback, so that a view asking for the pointer or the buttons while it
    // handles the event gets the new state. The callback may change its point, hence the copy.
    mouse_ = where;
    buttons_ = buttons;
    CPoint p(where);
    return frame_ ? frame_->platformOnMouseDown(p, buttons) : kMouseEventNotHandled;
}

CMouseEventResult OffscreenPlatformFrame::mouseMoved(const CPoint& where, const CButtonState& buttons)
{
    mouse_ = where;
    buttons_ = buttons;
    CPoint p(where);
    return frame_ ? frame_->platformOnMouseMoved(p, buttons) : kMouseEventNotHandled;
}

CMouseEventResult OffscreenPlatformFrame::mouseUp(const CPoint& where, const CButtonState& buttons)
{
    mouse_ = where;
    // After the release, no button is down any more.
    buttons_ = CButtonState(buttons.getModifierState());
    CPoint p(where);
    return frame_ ? frame_->platformOnMouseUp(p, buttons) : kMouseEventNotHandled;
}

CMouseEventResult OffscreenPlatformFrame::mouseExited(const CPoint& where)
{
    mouse_ = where;
    CPoint p(where);
    // An exit brings no buttons of its own, so the last recorded ones are sent.
    return frame_ ? frame_->platformOnMouseExited(p, buttons_) : kMouseEventNotHandled;
}

void OffscreenPlatformFrame::mouseCancel()
{
    if (frame_)
        frame_->platformOnMouseCancel();
    // Cleared after the callback, unlike in mouseUp: during the cancel, the buttons still read as
    // down.
    buttons_ = CButtonState(buttons_.getModifierState());
}

bool OffscreenPlatformFrame::wheel(const CPoint& where, float distance, const CButtonState& buttons, CMouseWheelAxis axis)
{
    // Only the position is recorded; the buttons go to the callback and leave the stored state
    // alone.
    mouse_ = where;
    return frame_ && frame_->platformOnMouseWheel(where, axis, distance, buttons);
}

bool OffscreenPlatformFrame::keyDown(KeyCode keyCode)
{
    return frame_ && frame_->platformOnKeyDown(keyCode);
}

bool OffscreenPlatformFrame::keyUp(KeyCode keyCode)
{
    return frame_ && frame_->platformOnKeyUp(keyCode);
}

void OffscreenPlatformFrame::dragEnter(IDataPackage* drag, const CPoint& where)
{
    mouse_ = where;
    if (frame_)
        frame_->platformOnDragEnter(drag, where);
}

void OffscreenPlatformFrame::dragMove(IDataPackage* drag, const CPoint& where)
{
    mouse_ = where;
    if (frame_)
        frame_->platformOnDragMove(drag, where);
}

void OffscreenPlatformFrame::dragLeave(IDataPackage* drag, const CPoint& where)
{
    mouse_ = where;
    if (frame_)
        frame_->platformOnDragLeave(drag, where);
}

bool OffscreenPlatformFrame::drop(IDataPackage* drag, const CPoint& where)
{
    mouse_ = where;
    return frame_ && frame_->platformOnDrop(drag, where);
}

void OffscreenPlatformFrame::activate(bool active)
{
    if (frame_)
        frame_->platformOnActivate(active);
}

} // namespace VSTGUI
