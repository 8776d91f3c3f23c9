#pragma once
// The platform side of a frame: a window (X11) or an image (offscreen). The platform asks the
// frame to draw and hands it the user's events through IPlatformFrameCallback; the frame asks
// the platform to redraw, resize and change the cursor.
#include "gui/view/CBaseObject.h"
#include "gui/view/CButtonState.h"
#include "gui/view/CRect.h"
#include "gui/view/ViewTypes.h"

#include <cstdint>
#include <string>

namespace VSTGUI {

class CDrawContext;
class IDataPackage;

enum class PlatformType : std::int32_t {
    kDefaultNative = 0, // the window system's child window (X11 on Linux)
    kX11Window,
    kOffscreen,         // an image; the parent is ignored
};

// Implemented by the frame. Points are in frame coordinates. None of these lets an exception out.
class IPlatformFrameCallback {
public:
    virtual ~IPlatformFrameCallback() = default;
    virtual bool platformDrawRect(CDrawContext* context, const CRect& rect) = 0;
    virtual CMouseEventResult platformOnMouseDown(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseMoved(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseUp(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseExited(CPoint& where, const CButtonState& buttons) = 0;
    // The platform lost the pointer while a button was down: the pressed view gets a mouse-up.
    virtual void platformOnMouseCancel() = 0;
    virtual bool platformOnMouseWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                      const CButtonState& buttons) = 0;
    virtual bool platformOnDrop(IDataPackage* drag, const CPoint& where) = 0;
    virtual void platformOnDragEnter(IDataPackage* drag, const CPoint& where) = 0;
    virtual void platformOnDragLeave(IDataPackage* drag, const CPoint& where) = 0;
    virtual void platformOnDragMove(IDataPackage* drag, const CPoint& where) = 0;
    virtual bool platformOnKeyDown(KeyCode& keyCode) = 0;
    virtual bool platformOnKeyUp(KeyCode& keyCode) = 0;
    virtual void platformOnActivate(bool active) = 0;
};

class IPlatformFrame : public CBaseObject {
public:
    using Creator = IPlatformFrame* (*)(IPlatformFrameCallback* frame, const CRect& size, void* parent);

    // Installs the maker of a platform type; kX11Window and kDefaultNative make X11 child
    // windows, kOffscreen images.
    static void setCreator(PlatformType type, Creator creator);
    // A new platform frame (one reference, the caller's), or null when the type has no maker or
    // the maker failed. With the headless switch on every type makes an image.
    static IPlatformFrame* create(IPlatformFrameCallback* frame, const CRect& size, void* parent, PlatformType type);

    // The headless switch: frames open on images instead of windows (tests, headless renders).
    // Until set, it follows the environment variable KRV_HEADLESS ("1" turns it on).
    static void setHeadless(bool headless);
    static bool isHeadless();

    explicit IPlatformFrame(IPlatformFrameCallback* frame) : frame_(frame) {}
    VSTGUI_CLASS_METHODS(IPlatformFrame, CBaseObject)

    virtual bool getSize(CRect& size) const = 0;
    virtual bool setSize(const CRect& size) = 0;
    // Asks for the rectangle (frame coordinates) to be redrawn.
    virtual bool invalidRect(const CRect& rect) = 0;
    virtual bool setMouseCursor(CCursorType type) = 0;
    virtual bool getCurrentMousePosition(CPoint& where) const = 0;
    virtual bool getCurrentMouseButtons(CButtonState& buttons) const = 0;
    virtual void* getPlatformRepresentation() const { return nullptr; }
    // Hands the platform's pending user events to the frame (a window's event queue); an image
    // has none.
    virtual void pumpEvents() {}
    // Draws what was invalidated since the last update and shows it; false when nothing was
    // drawn.
    virtual bool update() { return false; }
    // The clipboard's text (UTF-8) for a paste; false when there is none or no clipboard.
    virtual bool getClipboardText(std::string& text) { (void)text; return false; }
    // Puts a text (UTF-8) on the clipboard for a copy; false when there is no clipboard.
    virtual bool setClipboardText(const std::string& text)
    {
        (void)text;
        return false;
    }
    // The frame is closing: no more callbacks.
    virtual void onFrameClosed() { frame_ = nullptr; }

protected:
    IPlatformFrameCallback* frame_;
};

} // namespace VSTGUI
