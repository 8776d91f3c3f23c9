#pragma once
// The process-wide Xlib connection to $DISPLAY that the X11 frames, their pop-up menus, the
// clipboard (X11Clipboard.h) and drops (X11DropTarget.h) share: opened with the first frame and
// closed after the last. While it is open our X error handler is installed: protocol errors of our
// connection are recorded (checked), errors of other connections go to the handler we replaced,
// which is restored when the connection closes.
//
// Only the X11 files of the view include this header (it brings Xlib's names in).
//
// Threads: main thread only, except the error handler, which Xlib may call on any thread that
// uses a connection.
#include "gui/view/X11PlatformFrame.h"

#include <X11/Xlib.h>

#include <array>
#include <map>

namespace VSTGUI {

class X11Connection {
public:
    // The connection of the process: display is null while it is closed.
    static X11Connection& shared();

    // One user more; the first opens the connection. False when there is no display.
    static bool open();
    // One user less; the last closes the connection, and the pop-up menus' and the clipboard's
    // windows with it.
    static void close();

    // Runs a request and waits for the server's answer: true when no protocol error came back.
    template <class F>
    static bool checked(F&& request)
    {
        clearError();
        request();
        XSync(shared().display, False);
        return takeError() == 0;
    }

    Display* display = nullptr;
    // The frames' windows, and our other windows whose events go elsewhere (pop-up menus).
    std::map<Window, X11PlatformFrame*> frames;
    std::map<Window, X11PlatformFrame::EventTarget*> targets;
    std::array<Cursor, 10> cursors{};
    XIM inputMethod = nullptr;
    // The time of the last key or button press: a copy takes the selection as of then.
    Time lastInputTime = CurrentTime;

private:
    static void clearError();
    // The error recorded since clearError (0 for none), cleared.
    static int takeError();
};

} // namespace VSTGUI
