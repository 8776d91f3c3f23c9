/*
 * Implements a frame's window on X11, as a child of a window the host supplies. Drawing goes
 * through a bitmap whose pixels an XImage shares: invalidRect collects the dirty area, and update
 * has the frame draw it and copies it to the window. The frames share one connection, so pumpAll
 * reads events for all of them and routes each by its window to a handler, which updates the mouse
 * state and calls the frame's callback. create takes one use of the connection, and destroyWindow
 * or a failing openWindow gives it back exactly once.
 */
#include "gui/view/X11PlatformFrame.h"

#include "gui/view/COffscreenContext.h"
#include "gui/view/X11Clipboard.h"
#include "gui/view/X11Connection.h"
#include "gui/view/X11PopupMenu.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>

namespace VSTGUI {

namespace {

// Maps to the server's standard cursor font; an unknown type gets the plain arrow.
unsigned int cursorShape(CCursorType type)
{
    switch (type) {
    case kCursorWait: return XC_watch;
    case kCursorHSize: return XC_sb_h_double_arrow;
    case kCursorVSize: return XC_sb_v_double_arrow;
    case kCursorSizeAll: return XC_fleur;
    case kCursorNESWSize: return XC_bottom_left_corner;
    case kCursorNWSESize: return XC_bottom_right_corner;
    case kCursorCopy: return XC_plus;
    case kCursorNotAllowed: return XC_X_cursor;
    case kCursorHand: return XC_hand2;
    case kCursorDefault:
    default: return XC_left_ptr;
    }
}

// Mod1 is taken as Alt, its usual place in the X modifier map.
std::int32_t modifierBits(unsigned int state)
{
    std::int32_t bits = 0;
    if (state & ShiftMask)
        bits |= kShift;
    if (state & ControlMask)
        bits |= kControl;
    if (state & Mod1Mask)
        bits |= kAlt;
    return bits;
}

// The buttons the server reports held with a pointer event (the first three have masks); the
// extra buttons are those whose press and release the window saw.
std::int32_t heldButtons(unsigned int state, const CButtonState& seen)
{
    // The X state word has no masks for buttons 8 and 9, so their bits are carried over from the
    // state built by earlier presses and releases.
    std::int32_t bits = seen.getButtonState() & (kButton4 | kButton5);
    if (state & Button1Mask)
        bits |= kLButton;
    if (state & Button2Mask)
        bits |= kMButton;
    if (state & Button3Mask)
        bits |= kRButton;
    return bits;
}

// X numbers 4 to 7 are wheel steps, which handleButton deals with before asking here. The side
// buttons therefore arrive as 8 and 9; 0 means a button the frame does not know.
std::int32_t buttonBit(unsigned int button)
{
    switch (button) {
    case 1: return kLButton;
    case 2: return kMButton;
    case 3: return kRButton;
    case 8: return kButton4;
    case 9: return kButton5;
    default: return 0;
    }
}

// Returns 0 for keys without a virtual code, which handleKey then reports by their character.
// Shift+Tab usually arrives as XK_ISO_Left_Tab, so both symbols give VKEY_TAB.
std::uint8_t virtualKey(KeySym sym)
{
    switch (sym) {
    case XK_BackSpace: return VKEY_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab: return VKEY_TAB;
    case XK_Return: return VKEY_RETURN;
    case XK_KP_Enter: return VKEY_ENTER;
    case XK_Escape: return VKEY_ESCAPE;
    case XK_space: return VKEY_SPACE;
    case XK_End: return VKEY_END;
    case XK_Home: return VKEY_HOME;
    case XK_Left: return VKEY_LEFT;
    case XK_Up: return VKEY_UP;
    case XK_Right: return VKEY_RIGHT;
    case XK_Down: return VKEY_DOWN;
    case XK_Delete: return VKEY_DELETE;
    default: return 0;
    }
}

// The first code point of a UTF-8 text; 0 for none or a control character.
std::int32_t firstCodePoint(const char* text, int length)
{
    // The first byte tells how many continuation bytes follow, and each adds six bits. For é, the
    // bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    if (length <= 0)
        return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::int32_t cp = 0;
    int extra = 0;
    if (s[0] < 0x80) {
        cp = s[0];
    } else if ((s[0] & 0xE0) == 0xC0) {
        cp = s[0] & 0x1F;
        extra = 1;
    } else if ((s[0] & 0xF0) == 0xE0) {
        cp = s[0] & 0x0F;
        extra = 2;
    } else if ((s[0] & 0xF8) == 0xF0) {
        cp = s[0] & 0x07;
        extra = 3;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text yields 0 instead of reading past it.
    if (extra >= length)
        return 0;
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return cp < 0x20 || cp == 0x7F ? 0 : cp;
}

} // namespace

// ---- Creation and lifetime ----------------------------------------------------------------------

IPlatformFrame* X11PlatformFrame::create(IPlatformFrameCallback* frame, const CRect& size, void* parent)
{
    // The pointer carries the parent's X window ID as a number; it is never dereferenced.
    const auto parentWindow = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent));
    if (parentWindow == 0 || size.getWidth() < 1 || size.getHeight() < 1)
        return nullptr;
    if (!X11Connection::open())
        return nullptr;
    auto* platform = new X11PlatformFrame(frame, size);
    // On failure openWindow has already given back the use of the connection taken above, so it
    // must not be closed again here.
    if (!platform->openWindow(parentWindow)) {
        platform->forget();
        return nullptr;
    }
    X11PopupMenu::frameOpened();
    return platform;
}

X11PlatformFrame::X11PlatformFrame(IPlatformFrameCallback* frame, const CRect& size)
    : IPlatformFrame(frame), size_(size)
{
}

// After onFrameClosed or a failed openWindow nothing is left to release, and destroyWindow returns
// at once.
X11PlatformFrame::~X11PlatformFrame()
{
    destroyWindow();
}

bool X11PlatformFrame::openWindow(unsigned long parent)
{
    X11Connection& connection = X11Connection::shared();
    Display* display = connection.display;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    // The image is copied as 32-bit pixels 0x00RRGGBB.
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xFF0000
        || visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF) {
        X11Connection::close();
        return false;
    }
    XWindowAttributes parentAttributes;
    Status status = 0;
    // Asks for the parent first, as the ID comes from outside and may name no window. Both the
    // recorded error and the call's own zero status count as failure.
    if (!X11Connection::checked([&] { status = XGetWindowAttributes(display, parent, &parentAttributes); }) ||
        status == 0) {
        X11Connection::close();
        return false;
    }
    XSetWindowAttributes attributes{};
    // Without a background the server does not paint the window before we do, which avoids flicker
    // on resizing.
    attributes.background_pixmap = None;
    // Border pixel and colormap are given explicitly because a parent of another depth would
    // otherwise make the creation fail with BadMatch.
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(display, screen);
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask
                            | LeaveWindowMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask
                            | FocusChangeMask;
    Window window = None;
    // XCreateWindow returns an ID chosen on the client side even when the server refuses the
    // request, so only the checked round trip shows whether the window exists.
    const bool made = X11Connection::checked([&] {
        window = XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(size_.getWidth()),
                               static_cast<unsigned>(size_.getHeight()), 0, depth, InputOutput, visual,
                               CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    });
    if (!made || window == None) {
        if (window != None)
            X11Connection::checked([&] { XDestroyWindow(display, window); });
        X11Connection::close();
        return false;
    }
    // From here on cleanup goes through destroyWindow, which also closes the connection; the paths
    // above call close themselves.
    window_ = window;
    // pumpAll finds the frame through this entry and discards events of windows that are not
    // listed.
    connection.frames[window] = this;
    X11DropTarget::advertise(window);
    gc_ = XCreateGC(display, window, 0, nullptr);
    // The input context is optional: without one, handleKey falls back to XLookupString. The style
    // leaves composing text and status out of our window.
    if (connection.inputMethod != nullptr)
        inputContext_ = XCreateIC(connection.inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                  XNClientWindow, window, XNFocusWindow, window, nullptr);
    if (!makeImage()) {
        destroyWindow();
        return false;
    }
    setMouseCursor(kCursorDefault);
    // Mapped last, when the image, cursor and drop property are in place.
    if (!X11Connection::checked([&] { XMapWindow(display, window); })) {
        destroyWindow();
        return false;
    }
    return true;
}

// Builds a bitmap of the current size and an XImage over the same memory, so drawing into the
// bitmap needs no copy before XPutImage. The image must go before the bitmap is replaced, as it
// points into the bitmap's pixels.
bool X11PlatformFrame::makeImage()
{
    X11Connection& connection = X11Connection::shared();
    Display* display = connection.display;
    if (image_ != nullptr) {
        auto* old = static_cast<XImage*>(image_);
        old->data = nullptr; // the pixels are the bitmap's
        XDestroyImage(old);
        image_ = nullptr;
    }
    // Sizes below one pixel are raised to 1, because X and the image need a non-empty area.
    const int width = std::max(1, static_cast<int>(size_.getWidth()));
    const int height = std::max(1, static_cast<int>(size_.getHeight()));
    bitmap_ = SharedPointer<CBitmap>(new CBitmap(width, height), true);
    cairo_surface_t* surface = bitmap_->getPlatformBitmap();
    if (surface == nullptr)
        return false;
    const int screen = DefaultScreen(display);
    // The row length is cairo's stride, which may be larger than width * 4.
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                 cairo_image_surface_get_stride(surface));
    if (image == nullptr)
        return false;
    image_ = image;
    // The new bitmap has no content yet, so the whole of it is due for drawing.
    invalid_ = CRect(0, 0, width, height);
    return true;
}

void X11PlatformFrame::destroyWindow()
{
    X11Connection& connection = X11Connection::shared();
    // Makes repeated calls harmless. The graphics context and image are tested too: after the host
    // destroyed the window, window_ is 0, yet these and the use of the connection must still be
    // released.
    if (connection.display == nullptr || (window_ == 0 && gc_ == nullptr && image_ == nullptr))
        return;
    Display* display = connection.display;
    if (image_ != nullptr) {
        auto* image = static_cast<XImage*>(image_);
        // XDestroyImage would free the pixels, which belong to the bitmap.
        image->data = nullptr;
        XDestroyImage(image);
        image_ = nullptr;
    }
    if (inputContext_ != nullptr)
        XDestroyIC(static_cast<XIC>(inputContext_));
    inputContext_ = nullptr;
    if (gc_ != nullptr)
        XFreeGC(display, static_cast<GC>(gc_));
    gc_ = nullptr;
    if (window_ != 0) {
        connection.frames.erase(window_);
        // The host may have destroyed its window (and ours with it) already.
        X11Connection::checked([&] { XDestroyWindow(display, window_); });
        window_ = 0;
    }
    // Comes last, since closing the last use ends the connection that the calls above need.
    X11Connection::close();
}

void X11PlatformFrame::onFrameClosed()
{
    IPlatformFrame::onFrameClosed();
    // The pop-up menus hear of it while the window and the connection still exist.
    X11PopupMenu::frameClosing(this);
    drop_.reset();
    destroyWindow();
}

Display* X11PlatformFrame::getDisplay()
{
    X11Connection& connection = X11Connection::shared();
    return connection.display;
}

// The map keeps a plain pointer, so a target has to be removed before it is destroyed. A second
// target for the same window replaces the first.
void X11PlatformFrame::addEventTarget(unsigned long window, EventTarget* target)
{
    X11Connection& connection = X11Connection::shared();
    if (connection.display != nullptr)
        connection.targets[window] = target;
}

void X11PlatformFrame::removeEventTarget(unsigned long window)
{
    X11Connection& connection = X11Connection::shared();
    connection.targets.erase(window);
}

// Counts frames with a living window: one whose window the host destroyed is no longer included,
// even before it is closed.
int X11PlatformFrame::getOpenFrameCount()
{
    X11Connection& connection = X11Connection::shared();
    return static_cast<int>(connection.frames.size());
}

// ---- IPlatformFrame -----------------------------------------------------------------------------

bool X11PlatformFrame::getSize(CRect& size) const
{
    size = size_;
    return true;
}

bool X11PlatformFrame::setSize(const CRect& size)
{
    X11Connection& connection = X11Connection::shared();
    // Compared before size_ is overwritten. A change of position alone sends nothing to the server
    // and keeps the bitmap.
    const bool resized = size.getWidth() != size_.getWidth() || size.getHeight() != size_.getHeight();
    size_ = size;
    if (!resized || window_ == 0)
        return true;
    Display* display = connection.display;
    XResizeWindow(display, window_, static_cast<unsigned>(std::max<CCoord>(1, size.getWidth())),
                  static_cast<unsigned>(std::max<CCoord>(1, size.getHeight())));
    XFlush(display);
    // The new bitmap is entirely invalid, so the next update redraws the frame at its new size.
    return makeImage();
}

bool X11PlatformFrame::invalidRect(const CRect& rect)
{
    if (!bitmap_)
        return false;
    CRect r(rect);
    // Clipped to the bitmap, because update uses the area directly as the source rectangle of
    // XPutImage.
    r.bound(CRect(0, 0, bitmap_->getWidth(), bitmap_->getHeight()));
    invalid_.unite(r);
    return true;
}

bool X11PlatformFrame::setMouseCursor(CCursorType type)
{
    X11Connection& connection = X11Connection::shared();
    // Remembered even when there is no window to show it on.
    cursor_ = type;
    if (window_ == 0)
        return false;
    // The type doubles as the index into the connection's cursor table; a negative value turns
    // into a huge one and is rejected as well.
    const auto index = static_cast<std::size_t>(type);
    if (index >= connection.cursors.size())
        return false;
    Display* display = connection.display;
    // Cursors are made on first use and shared by the frames; X11Connection::close frees them.
    if (connection.cursors[index] == None)
        connection.cursors[index] = XCreateFontCursor(display, cursorShape(type));
    XDefineCursor(display, window_, connection.cursors[index]);
    XFlush(display);
    return true;
}

bool X11PlatformFrame::getCurrentMousePosition(CPoint& where) const
{
    where = mouse_;
    return true;
}

// Like the position, this is the state as of the last handled event; the server is not asked.
bool X11PlatformFrame::getCurrentMouseButtons(CButtonState& buttons) const
{
    buttons = buttons_;
    return true;
}

void* X11PlatformFrame::getPlatformRepresentation() const
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_));
}

bool X11PlatformFrame::update()
{
    X11Connection& connection = X11Connection::shared();
    if (invalid_.isEmpty() || !frame_ || window_ == 0 || image_ == nullptr)
        return false;
    const CRect area = invalid_;
    // Cleared before drawing, so that what the frame invalidates while it draws is kept for the
    // next update.
    invalid_ = CRect();
    {
        // The inner block ends the context's life before the pixels are copied to the window.
        SharedPointer<COffscreenContext> context(COffscreenContext::create(bitmap_.get()), true);
        if (!context)
            return false;
        context->beginDraw();
        context->clearRect(area);
        context->setClipRect(area);
        frame_->platformDrawRect(context.get(), area);
        context->endDraw();
    }
    const int x = static_cast<int>(area.left);
    const int y = static_cast<int>(area.top);
    // Bitmap and window share one coordinate system, so source and destination offsets are equal.
    XPutImage(connection.display, window_, static_cast<GC>(gc_), static_cast<XImage*>(image_), x, y, x, y,
              static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()));
    XFlush(connection.display);
    return true;
}

bool X11PlatformFrame::getClipboardText(std::string& text)
{
    // Passing false keeps other events queued, so keys typed after the paste are handled after it.
    return X11Clipboard::readText(text, kClipboardWaitMs, false);
}

bool X11PlatformFrame::setClipboardText(const std::string& text)
{
    return X11Clipboard::writeText(text);
}

// ---- Events -------------------------------------------------------------------------------------

void X11PlatformFrame::pumpEvents()
{
    // Pumping through one frame serves the others as well, as they share the event queue.
    pumpAll();
}

void X11PlatformFrame::pumpAll()
{
    X11Connection& connection = X11Connection::shared();
    Display* display = connection.display;
    if (display == nullptr)
        return;
    // The display is tested again each time round, because a handler may close the last frame and
    // the connection with it.
    while (connection.display != nullptr && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // The input method sees events first and swallows those it needs, such as the keys of a
        // composed character.
        if (XFilterEvent(&event, None))
            continue;
        if (X11Clipboard::handleEvent(event))
            continue;
        auto target = connection.targets.find(event.xany.window);
        if (target != connection.targets.end()) {
            target->second->handleX11Event(event);
            continue;
        }
        auto it = connection.frames.find(event.xany.window);
        if (it == connection.frames.end())
            continue;
        X11PlatformFrame* frame = it->second;
        // Keeps the frame alive until its handler returns, even if the callback closes and
        // releases it.
        SharedPointer<X11PlatformFrame> guard(frame);
        frame->handleEvent(event);
    }
}

void X11PlatformFrame::handleEvent(XEvent& event)
{
    X11Connection& connection = X11Connection::shared();
    switch (event.type) {
    case Expose:
        // Only marks the area; the redraw happens in the next update. X gives a width and height,
        // the rectangle wants right and bottom edges.
        invalidRect(CRect(event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                          event.xexpose.y + event.xexpose.height));
        break;
    case ButtonPress:
        handleButton(event, true);
        break;
    case ButtonRelease:
        handleButton(event, false);
        break;
    case MotionNotify: {
        mouse_ = CPoint(event.xmotion.x, event.xmotion.y);
        // The server's word on the buttons: a release another window took (a pop-up menu's grab)
        // leaves no button held here.
        buttons_ = CButtonState(heldButtons(event.xmotion.state, buttons_) | modifierBits(event.xmotion.state));
        CPoint where(mouse_);
        if (frame_)
            frame_->platformOnMouseMoved(where, buttons_);
        break;
    }
    case EnterNotify: {
        mouse_ = CPoint(event.xcrossing.x, event.xcrossing.y);
        // Entering counts as a move, and also refreshes the buttons that changed while the pointer
        // was elsewhere.
        buttons_ = CButtonState(heldButtons(event.xcrossing.state, buttons_) | modifierBits(event.xcrossing.state));
        CPoint where(mouse_);
        if (frame_)
            frame_->platformOnMouseMoved(where, buttons_);
        break;
    }
    case LeaveNotify: {
        // Other modes come from a pointer grab starting or ending, such as a pop-up menu's, not
        // from the pointer leaving.
        if (event.xcrossing.mode != NotifyNormal)
            break;
        mouse_ = CPoint(event.xcrossing.x, event.xcrossing.y);
        CPoint where(mouse_);
        if (frame_)
            frame_->platformOnMouseExited(where, buttons_);
        break;
    }
    case KeyPress:
        handleKey(event, true);
        break;
    case KeyRelease:
        handleKey(event, false);
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == window_) {
            // The host destroyed its window with ours: nothing left to draw into.
            connection.frames.erase(window_);
            // With window_ at 0, destroyWindow skips the window but still frees the rest and gives
            // back the connection.
            window_ = 0;
        }
        break;
    case ClientMessage:
        // drop_ ignores messages that are not part of the drag protocol.
        drop_.handleClientMessage(event, *this);
        break;
    case SelectionNotify:
        drop_.handleSelection(event, *this);
        break;
    default:
        break;
    }
}

void X11PlatformFrame::handleButton(XEvent& event, bool press)
{
    X11Connection& connection = X11Connection::shared();
    const XButtonEvent& b = event.xbutton;
    mouse_ = CPoint(b.x, b.y);
    const std::int32_t modifiers = modifierBits(b.state);
    if (b.button >= 4 && b.button <= 7) {
        // X sends a press and a release for each wheel step; counting the press alone avoids
        // scrolling twice.
        if (!press || !frame_)
            return;
        const CMouseWheelAxis axis = b.button <= 5 ? kMouseWheelAxisY : kMouseWheelAxisX;
        // Buttons 4 and 5 are the vertical steps, 6 and 7 the horizontal ones. The first of each
        // pair gives +1, the second -1.
        const float distance = (b.button == 4 || b.button == 6) ? 1.0f : -1.0f;
        frame_->platformOnMouseWheel(mouse_, axis, distance, CButtonState(modifiers));
        return;
    }
    const std::int32_t bit = buttonBit(b.button);
    if (bit == 0)
        return;
    CPoint where(mouse_);
    if (press) {
        // X11Clipboard takes ownership of the selection with this time, so it must be the server's
        // time of a real input event.
        connection.lastInputTime = b.time;
        // A click takes the keyboard focus for our window (the host may refuse; errors are ours).
        X11Connection::checked([&] { XSetInputFocus(connection.display, window_, RevertToParent, b.time); });
        std::int32_t state = (buttons_.getButtonState() | bit) | modifiers;
        const bool sameButton = hasLastPress_ && lastPressButton_ == b.button;
        const unsigned long elapsed = b.time - lastPressTime_;
        // A double click needs the same button, within both the time and the distance on each
        // axis, measured from the first press.
        if (sameButton && elapsed <= kDoubleClickMs && std::abs(b.x - lastPressWhere_.x) <= kDoubleClickDistance
            && std::abs(b.y - lastPressWhere_.y) <= kDoubleClickDistance) {
            state |= kDoubleClick;
            hasLastPress_ = false; // a third click starts afresh
        } else {
            hasLastPress_ = true;
            lastPressButton_ = b.button;
            lastPressTime_ = b.time;
            lastPressWhere_ = mouse_;
        }
        // The double click flag goes to this one callback; kept in buttons_, it would show up in
        // later moves.
        buttons_ = CButtonState(state & ~kDoubleClick);
        if (frame_)
            frame_->platformOnMouseDown(where, CButtonState(state));
    } else {
        // The callback gets only the button that was released, while buttons_ keeps the others
        // still held.
        const CButtonState released(bit | modifiers);
        buttons_ = CButtonState((buttons_.getButtonState() & ~bit) | modifiers);
        if (frame_)
            frame_->platformOnMouseUp(where, released);
    }
}

void X11PlatformFrame::handleKey(XEvent& event, bool press)
{
    X11Connection& connection = X11Connection::shared();
    if (!frame_)
        return;
    // Key presses count as user input for the clipboard too, so a copy by shortcut carries the
    // time of its key.
    if (press)
        connection.lastInputTime = event.xkey.time;
    char text[32] = {};
    KeySym sym = NoSymbol;
    int length = 0;
    // Xutf8LookupString is defined for key presses only, so releases take the other branch even
    // with an input context.
    if (press && inputContext_ != nullptr) {
        Status status = 0;
        length = Xutf8LookupString(static_cast<XIC>(inputContext_), &event.xkey, text, sizeof text - 1, &sym,
                                   &status);
        // On overflow the returned length is the size needed, which can exceed the buffer, and the
        // buffer holds no usable text.
        if (status == XBufferOverflow || status == XLookupNone)
            length = 0;
    } else {
        length = XLookupString(&event.xkey, text, sizeof text - 1, &sym, nullptr);
    }
    KeyCode key;
    key.virt = virtualKey(sym);
    // Return or Backspace would also yield a control character, so named keys carry no character.
    // Space is the exception and has both VKEY_SPACE and 32.
    key.character = key.virt != 0 && key.virt != VKEY_SPACE ? 0 : firstCodePoint(text, length);
    // With Control held the input method gives a control character: the letter is what counts
    // (Ctrl+V pastes).
    if (key.character == 0 && key.virt == 0 && (event.xkey.state & ControlMask)) {
        // Index 0 is the key's symbol without modifiers. For Ctrl+V the text is 0x16, which
        // firstCodePoint turns into 0; the symbol is XK_v, and 'a' + 21 gives 'v'.
        const KeySym lower = XLookupKeysym(&event.xkey, 0);
        if (lower >= XK_a && lower <= XK_z)
            key.character = static_cast<std::int32_t>('a' + (lower - XK_a));
    }
    if (event.xkey.state & ShiftMask)
        key.modifier |= MODIFIER_SHIFT;
    if (event.xkey.state & ControlMask)
        key.modifier |= MODIFIER_CONTROL;
    if (event.xkey.state & Mod1Mask)
        key.modifier |= MODIFIER_ALTERNATE;
    // Keys with neither a virtual code nor a character, such as Shift alone, are not reported.
    if (key.virt == 0 && key.character == 0)
        return;
    if (press)
        frame_->platformOnKeyDown(key);
    else
        frame_->platformOnKeyUp(key);
}

} // namespace VSTGUI
