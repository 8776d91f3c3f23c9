#pragma once
// Real X input for the tests that drive frames on an X server of each test's own (they move the
// one pointer and keyboard, and pop-ups grab them): XTest pointer moves, clicks and key taps as a
// user makes them, the open pop-up menus as the window tree shows them, and a Driver that runs
// steps on a thread and connection of its own (a pop-up menu runs modally inside the call that
// handed it the click, so while one is open the test's main thread is inside that call).
// gtest first: Xlib's macros (None, Bool ...) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace XTestInput {

using Clock = std::chrono::steady_clock;

// Polls the condition every 5 ms until it holds or the deadline passes.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    const auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
};

// ---- Input through XTest (each call flushed, so it reaches the server at once) ----
inline void moveTo(Display* d, int x, int y)
{
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
}
inline void button(Display* d, unsigned int b, bool press)
{
    XTestFakeButtonEvent(d, b, press ? True : False, CurrentTime);
    XFlush(d);
}
inline void clickAt(Display* d, int x, int y, unsigned int b = 1)
{
    moveTo(d, x, y);
    button(d, b, true);
    button(d, b, false);
}
inline void keyEvent(Display* d, KeySym sym, bool press)
{
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), press ? True : False, CurrentTime);
    XFlush(d);
}
// A key tapped with the modifiers (e.g. XK_Control_L) held.
inline void tap(Display* d, KeySym sym, std::vector<KeySym> modifiers = {})
{
    for (KeySym m : modifiers)
        keyEvent(d, m, true);
    keyEvent(d, sym, true);
    keyEvent(d, sym, false);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
        keyEvent(d, *m, false);
}
// Digits, '.', spaces and letters (capitals with Shift held).
inline void type(Display* d, const std::string& text)
{
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            tap(d, static_cast<KeySym>(XK_a + (c - 'A')), {XK_Shift_L});
        else
            tap(d, c == '.' ? XK_period : c == ' ' ? XK_space : static_cast<KeySym>(c));
    }
}

// ---- The window tree ----
inline Box rootBox(Display* d, Window w)
{
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    Box box;
    Window child = None;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &box.x, &box.y, &child);
    box.width = a.width;
    box.height = a.height;
    return box;
}
// The mapped override-redirect children of the root: the open pop-up menus, root menu first.
inline std::vector<Window> popups(Display* d)
{
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &list, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, list[i], &a) != 0 && a.override_redirect && a.map_state == IsViewable)
            found.push_back(list[i]);
    }
    if (list != nullptr)
        XFree(list);
    return found;
}
// The pixel at root coordinates, 0xRRGGBB.
inline unsigned long pixelAt(Display* d, int x, int y)
{
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// Steps run on a thread of their own with a connection of their own (the test's main thread may be
// inside a pop-up's loop meanwhile). Failures inside are reported by the test thread at join().
class Driver {
public:
    explicit Driver(std::function<void(Display*)> steps)
    {
        const std::string name = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        thread_ = std::thread([this, name, steps] {
            Display* d = XOpenDisplay(name.c_str());
            if (d != nullptr) {
                steps(d);
                XCloseDisplay(d);
            }
            done_.store(true);
        });
    }
    ~Driver() { join(); }
    bool done() const { return done_.load(); }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// After a choice: the pop-up gone, else Escape (so that a failed choice fails the test rather than
// leaving the test's thread in the pop-up's loop). True when the choice closed it.
inline bool closedByChoice(Display* d)
{
    if (waitFor([&] { return popups(d).empty(); }, std::chrono::seconds(5)))
        return true;
    tap(d, XK_Escape);
    waitFor([&] { return popups(d).empty(); });
    return false;
}

// Whether another client holds the pointer and the keyboard (a grab of ours that succeeds is let
// go at once).
inline bool grabbedByOthers(Display* d)
{
    const Window root = DefaultRootWindow(d);
    const int pointer = XGrabPointer(d, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                     CurrentTime);
    if (pointer == GrabSuccess)
        XUngrabPointer(d, CurrentTime);
    const int keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess)
        XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    return pointer == AlreadyGrabbed && keyboard == AlreadyGrabbed;
}

// The driver's wait for the first pop-up, shown and holding the pointer and keyboard: its box, or
// an empty one after the deadline.
inline Box waitForPopup(Display* d)
{
    Box box;
    waitFor([&] {
        const std::vector<Window> open = popups(d);
        if (open.empty() || !grabbedByOthers(d))
            return false;
        box = rootBox(d, open.front());
        return true;
    });
    return box;
}

// The test's connections look at windows that may go at any moment (a pop-up closing): errors
// are expected and ignored.
inline int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace XTestInput
