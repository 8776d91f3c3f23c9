#pragma once
// A platform frame without a window: the frame draws into an image of its size, events are
// injected by calls, and the image can be written as PNG. Tests and headless renders use it.
// GUI thread only.
#include "gui/view/CBitmap.h"
#include "gui/view/IPlatformFrame.h"

#include <optional>
#include <string>

namespace VSTGUI {

class OffscreenPlatformFrame : public IPlatformFrame {
public:
    OffscreenPlatformFrame(IPlatformFrameCallback* frame, const CRect& size);
    ~OffscreenPlatformFrame() override;
    VSTGUI_CLASS_METHODS(OffscreenPlatformFrame, IPlatformFrame)

    // ---- IPlatformFrame ----
    bool getSize(CRect& size) const override;
    bool setSize(const CRect& size) override;
    bool invalidRect(const CRect& rect) override;
    bool setMouseCursor(CCursorType type) override;
    bool getCurrentMousePosition(CPoint& where) const override;
    bool getCurrentMouseButtons(CButtonState& buttons) const override;
    void* getPlatformRepresentation() const override { return image_.get(); }
    bool update() override { return render(); }
    // The image's own clipboard: empty until a text is put on it.
    bool getClipboardText(std::string& text) override;
    bool setClipboardText(const std::string& text) override;

    // ---- Drawing ----
    // Redraws what was invalidated since the last render (everything the first time and after
    // a resize); all redraws the whole image. False when nothing was drawn.
    bool render(bool all = false);
    // Renders pending invalidations, then writes the image as PNG.
    bool renderToPng(const std::string& path);
    CBitmap* getImage() const { return image_.get(); }
    // The pending region (empty when the image is up to date).
    const CRect& getInvalidRect() const { return invalid_; }
    CCursorType getCursor() const { return cursor_; }

    // ---- Injected events (frame coordinates) ----
    CMouseEventResult mouseDown(const CPoint& where, const CButtonState& buttons);
    CMouseEventResult mouseMoved(const CPoint& where, const CButtonState& buttons);
    CMouseEventResult mouseUp(const CPoint& where, const CButtonState& buttons);
    CMouseEventResult mouseExited(const CPoint& where);
    void mouseCancel();
    bool wheel(const CPoint& where, float distance, const CButtonState& buttons = 0,
               CMouseWheelAxis axis = kMouseWheelAxisY);
    bool keyDown(KeyCode keyCode);
    bool keyUp(KeyCode keyCode);
    void dragEnter(IDataPackage* drag, const CPoint& where);
    void dragMove(IDataPackage* drag, const CPoint& where);
    void dragLeave(IDataPackage* drag, const CPoint& where);
    bool drop(IDataPackage* drag, const CPoint& where);
    void activate(bool active);

private:
    void makeImage();

    CRect size_;
    SharedPointer<CBitmap> image_;
    CRect invalid_;
    CPoint mouse_;
    CButtonState buttons_;
    CCursorType cursor_ = kCursorDefault;
    std::optional<std::string> clipboard_;
};

} // namespace VSTGUI
