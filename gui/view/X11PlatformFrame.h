#pragma once
// A platform frame in an X11 child window of the host's window.
//
// Every frame of the process shares one Xlib connection to $DISPLAY, opened with the first frame
// and closed after the last (X11Connection.h): a bogus parent window makes the frame fail to open
// instead of ending the host.
//
// The frame draws into a cairo image of the window's size and copies the invalidated area to the
// window at update(). pumpEvents() hands every pending event of the connection to the frame that
// owns its window: mouse (buttons 1/2/3/8/9 as left/middle/right/4/5, 4 to 7 as the wheel, the
// same button again within 400 ms and 4 pixels as a double click), keys (to the focus view; a
// click takes the input focus), enter and leave (hover), exposure, XDND version 5 drops of
// "text/uri-list" file URIs, handed to the frame as file paths (X11DropTarget.h), and other
// clients' requests for the CLIPBOARD text the frames copied (X11Clipboard.h).
//
// Threads: everything runs on the main thread (the thread holding the main lock); the error
// handler may be called by Xlib on any thread that uses a connection.
#include "gui/view/CBitmap.h"
#include "gui/view/IPlatformFrame.h"
#include "gui/view/X11DropTarget.h"

#include <cstdint>
#include <string>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace VSTGUI {

class X11PlatformFrame : public IPlatformFrame {
public:
    static constexpr std::uint32_t kDoubleClickMs = 400;
    static constexpr int kDoubleClickDistance = 4;
    static constexpr std::uint32_t kClipboardWaitMs = 500;

    // The maker installed for kX11Window and kDefaultNative: parent is the host's X11 window id.
    // Null when there is no display, the parent is not a window, or the window cannot be made.
    static IPlatformFrame* create(IPlatformFrameCallback* frame, const CRect& size, void* parent);

    ~X11PlatformFrame() override;
    VSTGUI_CLASS_METHODS(X11PlatformFrame, IPlatformFrame)

    // ---- IPlatformFrame ----
    bool getSize(CRect& size) const override;
    // The window follows the size at once.
    bool setSize(const CRect& size) override;
    bool invalidRect(const CRect& rect) override;
    bool setMouseCursor(CCursorType type) override;
    bool getCurrentMousePosition(CPoint& where) const override;
    bool getCurrentMouseButtons(CButtonState& buttons) const override;
    // The X11 window id.
    void* getPlatformRepresentation() const override;
    // Handles every pending event of the shared connection (all frames' windows).
    void pumpEvents() override;
    bool update() override;
    // The CLIPBOARD selection, waiting at most kClipboardWaitMs for its owner.
    bool getClipboardText(std::string& text) override;
    // Takes CLIPBOARD with the text (see X11Clipboard::writeText).
    bool setClipboardText(const std::string& text) override;
    void onFrameClosed() override;

    unsigned long getWindow() const { return window_; }
    CCursorType getCursor() const { return cursor_; }
    // The frame this one serves; null once it closed.
    IPlatformFrameCallback* getCallback() const { return frame_; }

    // The shared connection, or null while no frame is open.
    static Display* getDisplay();
    // Frames open in the process.
    static int getOpenFrameCount();
    // Handles every pending event of the shared connection; nothing without one.
    static void pumpAll();

    // A window of ours that is no frame (a pop-up menu's): pumpAll hands it that window's events.
    class EventTarget {
    public:
        virtual ~EventTarget() = default;
        virtual void handleX11Event(XEvent& event) = 0;
    };
    static void addEventTarget(unsigned long window, EventTarget* target);
    static void removeEventTarget(unsigned long window);

private:
    X11PlatformFrame(IPlatformFrameCallback* frame, const CRect& size);
    bool openWindow(unsigned long parent);
    bool makeImage();
    void destroyWindow();
    void handleEvent(XEvent& event);
    void handleButton(XEvent& event, bool press);
    void handleKey(XEvent& event, bool press);

    CRect size_;
    unsigned long window_ = 0;
    void* gc_ = nullptr;
    void* image_ = nullptr; // XImage over bitmap_'s pixels
    void* inputContext_ = nullptr;
    SharedPointer<CBitmap> bitmap_;
    CRect invalid_;
    CCursorType cursor_ = kCursorDefault;
    CPoint mouse_;
    CButtonState buttons_;
    // The last press, for double clicks.
    unsigned int lastPressButton_ = 0;
    unsigned long lastPressTime_ = 0;
    CPoint lastPressWhere_;
    bool hasLastPress_ = false;

    // ---- The drag in progress (XDND) ----
    X11DropTarget drop_;
};

} // namespace VSTGUI
