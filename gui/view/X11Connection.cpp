#include "gui/view/X11Connection.h"

#include "gui/view/X11Clipboard.h"
#include "gui/view/X11DropTarget.h"
#include "gui/view/X11PopupMenu.h"

#include <atomic>

namespace VSTGUI {

namespace {

X11Connection theConnection;
int connectionUsers = 0;
XErrorHandler replacedErrorHandler = nullptr;
// Read and written by the error handler, on whatever thread Xlib reports from.
std::atomic<Display*> ourDisplay{nullptr};
std::atomic<int> lastXError{0};

int onXError(Display* display, XErrorEvent* error)
{
    if (display == ourDisplay.load(std::memory_order_acquire)) {
        lastXError.store(error->error_code, std::memory_order_relaxed);
        return 0;
    }
    // Another connection of the process (the host's): whoever handled it before us decides.
    if (replacedErrorHandler != nullptr)
        return replacedErrorHandler(display, error);
    return 0;
}

} // namespace

X11Connection& X11Connection::shared()
{
    return theConnection;
}

void X11Connection::clearError()
{
    lastXError.store(0, std::memory_order_relaxed);
}

int X11Connection::takeError()
{
    return lastXError.exchange(0, std::memory_order_relaxed);
}

bool X11Connection::open()
{
    if (theConnection.display != nullptr) {
        ++connectionUsers;
        return true;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    theConnection.display = display;
    connectionUsers = 1;
    ourDisplay.store(display, std::memory_order_release);
    replacedErrorHandler = XSetErrorHandler(&onXError);
    X11DropTarget::connectionOpened(display);
    theConnection.inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
    return true;
}

void X11Connection::close()
{
    if (theConnection.display == nullptr || --connectionUsers > 0)
        return;
    X11PopupMenu::lastFrameClosed();
    Display* display = theConnection.display;
    for (Cursor& cursor : theConnection.cursors) {
        if (cursor != None)
            XFreeCursor(display, cursor);
        cursor = None;
    }
    if (theConnection.inputMethod != nullptr)
        XCloseIM(theConnection.inputMethod);
    theConnection.inputMethod = nullptr;
    X11Clipboard::connectionClosing();
    theConnection.lastInputTime = CurrentTime;
    XSync(display, False);
    XCloseDisplay(display);
    // Our handler stays until the connection is gone: closing may still report errors. A host
    // that installed its own handler meanwhile keeps it.
    const XErrorHandler current = XSetErrorHandler(replacedErrorHandler);
    if (current != &onXError)
        XSetErrorHandler(current);
    replacedErrorHandler = nullptr;
    ourDisplay.store(nullptr, std::memory_order_release);
    theConnection.display = nullptr;
    theConnection.frames.clear();
    theConnection.targets.clear();
}

} // namespace VSTGUI
