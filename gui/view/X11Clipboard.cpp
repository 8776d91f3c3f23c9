#include "gui/view/X11Clipboard.h"

#include "framework/thread/WaitBound.h"
#include "gui/view/X11Connection.h"
#include "gui/view/X11PlatformFrame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>

#include <poll.h>

namespace VSTGUI {

namespace {

// The clipboard's window and what it read or owns.
struct Clipboard {
    Window window = None;
    bool reading = false;
    bool answered = false;
    XSelectionEvent reply{};
    bool owned = false;
    std::string text;
};

Clipboard clipboard;

Window clipboardWindow()
{
    Display* display = X11Connection::shared().display;
    if (clipboard.window == None)
        clipboard.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    return clipboard.window;
}

// Another client asks for the CLIPBOARD we own: the targets we offer, or the copied text as
// UTF-8; anything else (and a text too large for one request) is refused.
void answerSelectionRequest(const XSelectionRequestEvent& request)
{
    Display* display = X11Connection::shared().display;
    const Atom selection = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    constexpr std::size_t kMaxBytes = 256 * 1024;
    // Requestors of old pass no property: the target names it.
    const Atom property = request.property != None ? request.property : request.target;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    X11Connection::checked([&] {
        if (clipboard.owned && request.selection == selection) {
            const std::string& text = clipboard.text;
            if (request.target == targets) {
                const Atom offered[] = {targets, utf8};
                const auto* atoms = reinterpret_cast<const unsigned char*>(offered);
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace, atoms, 2);
                reply.property = property;
            } else if (request.target == utf8 && text.size() <= kMaxBytes) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
                const int count = static_cast<int>(text.size());
                XChangeProperty(display, request.requestor, property, utf8, 8, PropModeReplace, bytes, count);
                reply.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    });
}

} // namespace

bool X11Clipboard::handleEvent(XEvent& event)
{
    if (clipboard.window == None || event.xany.window != clipboard.window)
        return false;
    if (event.type == SelectionNotify && clipboard.reading) {
        clipboard.reply = event.xselection;
        clipboard.answered = true;
    } else if (event.type == SelectionRequest) {
        answerSelectionRequest(event.xselectionrequest);
    } else if (event.type == SelectionClear) {
        // Another client copied: our text is no longer the clipboard's.
        clipboard.owned = false;
        clipboard.text.clear();
    }
    return true;
}

void X11Clipboard::connectionClosing()
{
    if (clipboard.window != None)
        XDestroyWindow(X11Connection::shared().display, clipboard.window);
    clipboard.window = None;
    clipboard.owned = false;
    clipboard.text.clear();
}

bool X11Clipboard::writeText(const std::string& text)
{
    Display* display = X11Connection::shared().display;
    if (display == nullptr || clipboardWindow() == None)
        return false;
    const Atom selection = XInternAtom(display, "CLIPBOARD", False);
    clipboard.text = text;
    XSetSelectionOwner(display, selection, clipboard.window, X11Connection::shared().lastInputTime);
    // The server refuses a time older than the current owner's.
    clipboard.owned = XGetSelectionOwner(display, selection) == clipboard.window;
    if (!clipboard.owned)
        clipboard.text.clear();
    return clipboard.owned;
}

bool X11Clipboard::readText(std::string& text, std::uint32_t timeoutMs, bool handOtherEvents)
{
    const X11Connection& connection = X11Connection::shared();
    Display* display = connection.display;
    // A read started from an event that an outer read pumped would take the outer one's answer.
    if (display == nullptr || clipboard.reading)
        return false;
    const Atom selection = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "KRV_CLIPBOARD", False);
    const Window owner = XGetSelectionOwner(display, selection);
    if (owner == None)
        return false;
    // Our own copy: asking ourselves would wait for an answer only our event loop gives.
    if (clipboard.owned && owner == clipboard.window) {
        text = clipboard.text;
        return true;
    }
    const Window window = clipboardWindow();
    if (window == None)
        return false;
    XDeleteProperty(display, window, property);
    XConvertSelection(display, selection, utf8, property, window, CurrentTime);
    XFlush(display);

    clipboard.reading = true;
    clipboard.answered = false;
    // The editors stay alive meanwhile: every other event of the connection goes to its frame.
    const auto answered = [&] {
        if (handOtherEvents) {
            X11PlatformFrame::pumpAll();
        } else {
            XEvent reply;
            if (XCheckTypedWindowEvent(display, window, SelectionNotify, &reply)) {
                clipboard.reply = reply.xselection;
                clipboard.answered = true;
            }
        }
        return clipboard.answered || connection.display != display;
    };
    // A script's call waits no longer than its entry has left, and the wait counts toward it.
    Sunfold::BoundedWait wait(std::chrono::milliseconds(timeoutMs), "the program holding the clipboard did not answer");
    if (!answered())
        wait.until([&](std::chrono::nanoseconds length) {
            pollfd poller{ConnectionNumber(display), POLLIN, 0};
            const auto step =
                std::min(std::chrono::ceil<std::chrono::milliseconds>(length), std::chrono::milliseconds(10));
            poll(&poller, 1, static_cast<int>(step.count()));
            return answered();
        });
    clipboard.reading = false;
    // A frame event may have closed the last editor, and the connection with it.
    if (!clipboard.answered || connection.display != display)
        return false;
    clipboard.answered = false;
    if (clipboard.reply.property == None)
        return false;

    // At most 1 MiB is read; a larger text, or one sent in pieces (INCR), counts as no answer.
    constexpr long kMaxLongs = (1 << 20) / 4;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(
        display, window, property, 0, kMaxLongs, True, AnyPropertyType, &type, &format, &count, &after, &data);
    bool good = status == Success && type == utf8 && format == 8 && after == 0;
    if (good)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return good;
}

} // namespace VSTGUI
