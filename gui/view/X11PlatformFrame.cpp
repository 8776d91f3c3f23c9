#include "gui/view/X11PlatformFrame.h"

#include "framework/thread/WaitBound.h"
#include "gui/view/COffscreenContext.h"
#include "gui/view/IDataPackage.h"
#include "gui/view/X11PopupMenu.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include <poll.h>

namespace VSTGUI {

namespace {

// The process-wide connection and what hangs on it. Main thread only, except lastError, which
// the error handler writes on whatever thread Xlib reports from.
struct Connection {
    Display* display = nullptr;
    int users = 0;
    XErrorHandler previousHandler = nullptr;
    std::map<Window, X11PlatformFrame*> frames;
    std::map<Window, X11PlatformFrame::EventTarget*> targets;
    std::array<Cursor, 10> cursors{};
    XIM inputMethod = nullptr;
    Atom xdndAware = None, xdndEnter = None, xdndPosition = None, xdndStatus = None, xdndLeave = None,
         xdndDrop = None, xdndFinished = None, xdndSelection = None, xdndTypeList = None, xdndActionCopy = None,
         uriList = None, dropProperty = None;
    // The clipboard: an unmapped window of ours receives the owner's answer to a read, and owns
    // CLIPBOARD after a copy, answering other clients' requests with the copied text.
    Window clipboardWindow = None;
    bool clipboardReading = false;
    bool clipboardAnswered = false;
    XSelectionEvent clipboardReply{};
    bool clipboardOwned = false;
    std::string clipboardText;
    // The time of the last key or button press: a copy takes the selection as of then.
    Time lastInputTime = CurrentTime;
};

Connection connection;
std::atomic<Display*> ourDisplay{nullptr};
std::atomic<int> lastError{0};

int onXError(Display* display, XErrorEvent* error)
{
    if (display == ourDisplay.load(std::memory_order_acquire)) {
        lastError.store(error->error_code, std::memory_order_relaxed);
        return 0;
    }
    // Another connection of the process (the host's): whoever handled it before us decides.
    if (connection.previousHandler != nullptr)
        return connection.previousHandler(display, error);
    return 0;
}

bool openConnection()
{
    if (connection.display != nullptr) {
        ++connection.users;
        return true;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    connection.display = display;
    connection.users = 1;
    ourDisplay.store(display, std::memory_order_release);
    connection.previousHandler = XSetErrorHandler(&onXError);
    auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    connection.xdndAware = atom("XdndAware");
    connection.xdndEnter = atom("XdndEnter");
    connection.xdndPosition = atom("XdndPosition");
    connection.xdndStatus = atom("XdndStatus");
    connection.xdndLeave = atom("XdndLeave");
    connection.xdndDrop = atom("XdndDrop");
    connection.xdndFinished = atom("XdndFinished");
    connection.xdndSelection = atom("XdndSelection");
    connection.xdndTypeList = atom("XdndTypeList");
    connection.xdndActionCopy = atom("XdndActionCopy");
    connection.uriList = atom("text/uri-list");
    connection.dropProperty = atom("KRV_XDND_DATA");
    connection.inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
    return true;
}

void closeConnection()
{
    if (connection.display == nullptr || --connection.users > 0)
        return;
    X11PopupMenu::lastFrameClosed();
    Display* display = connection.display;
    for (Cursor& cursor : connection.cursors) {
        if (cursor != None)
            XFreeCursor(display, cursor);
        cursor = None;
    }
    if (connection.inputMethod != nullptr)
        XCloseIM(connection.inputMethod);
    connection.inputMethod = nullptr;
    if (connection.clipboardWindow != None)
        XDestroyWindow(display, connection.clipboardWindow);
    connection.clipboardWindow = None;
    connection.clipboardOwned = false;
    connection.clipboardText.clear();
    connection.lastInputTime = CurrentTime;
    XSync(display, False);
    XCloseDisplay(display);
    // Our handler stays until the connection is gone: closing may still report errors. A host
    // that installed its own handler meanwhile keeps it.
    const XErrorHandler current = XSetErrorHandler(connection.previousHandler);
    if (current != &onXError)
        XSetErrorHandler(current);
    connection.previousHandler = nullptr;
    ourDisplay.store(nullptr, std::memory_order_release);
    connection.display = nullptr;
    connection.frames.clear();
    connection.targets.clear();
}

// Runs a request and waits for the server's answer: true when no protocol error came back.
template <class F>
bool checked(F&& request)
{
    lastError.store(0, std::memory_order_relaxed);
    request();
    XSync(connection.display, False);
    return lastError.exchange(0, std::memory_order_relaxed) == 0;
}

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

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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
    if (extra >= length)
        return 0;
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return cp < 0x20 || cp == 0x7F ? 0 : cp;
}

Window clipboardWindow()
{
    if (connection.clipboardWindow == None)
        connection.clipboardWindow =
            XCreateSimpleWindow(connection.display, DefaultRootWindow(connection.display), 0, 0, 1, 1, 0, 0, 0);
    return connection.clipboardWindow;
}

// Another client asks for the CLIPBOARD we own: the targets we offer, or the copied text as
// UTF-8; anything else (and a text too large for one request) is refused.
void answerSelectionRequest(const XSelectionRequestEvent& request)
{
    Display* display = connection.display;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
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
    checked([&] {
        if (connection.clipboardOwned && request.selection == clipboard) {
            const std::string& text = connection.clipboardText;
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

// ---- Creation and lifetime ----------------------------------------------------------------------

IPlatformFrame* X11PlatformFrame::create(IPlatformFrameCallback* frame, const CRect& size, void* parent)
{
    const auto parentWindow = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent));
    if (parentWindow == 0 || size.getWidth() < 1 || size.getHeight() < 1)
        return nullptr;
    if (!openConnection())
        return nullptr;
    auto* platform = new X11PlatformFrame(frame, size);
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

X11PlatformFrame::~X11PlatformFrame()
{
    destroyWindow();
}

bool X11PlatformFrame::openWindow(unsigned long parent)
{
    Display* display = connection.display;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    // The image is copied as 32-bit pixels 0x00RRGGBB.
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xFF0000
        || visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF) {
        closeConnection();
        return false;
    }
    XWindowAttributes parentAttributes;
    Status status = 0;
    if (!checked([&] { status = XGetWindowAttributes(display, parent, &parentAttributes); }) || status == 0) {
        closeConnection();
        return false;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(display, screen);
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask
                            | LeaveWindowMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask
                            | FocusChangeMask;
    Window window = None;
    const bool made = checked([&] {
        window = XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(size_.getWidth()),
                               static_cast<unsigned>(size_.getHeight()), 0, depth, InputOutput, visual,
                               CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    });
    if (!made || window == None) {
        if (window != None)
            checked([&] { XDestroyWindow(display, window); });
        closeConnection();
        return false;
    }
    window_ = window;
    connection.frames[window] = this;
    const long version = kXdndVersion;
    XChangeProperty(display, window, connection.xdndAware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    gc_ = XCreateGC(display, window, 0, nullptr);
    if (connection.inputMethod != nullptr)
        inputContext_ = XCreateIC(connection.inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                  XNClientWindow, window, XNFocusWindow, window, nullptr);
    if (!makeImage()) {
        destroyWindow();
        return false;
    }
    setMouseCursor(kCursorDefault);
    if (!checked([&] { XMapWindow(display, window); })) {
        destroyWindow();
        return false;
    }
    return true;
}

bool X11PlatformFrame::makeImage()
{
    Display* display = connection.display;
    if (image_ != nullptr) {
        auto* old = static_cast<XImage*>(image_);
        old->data = nullptr; // the pixels are the bitmap's
        XDestroyImage(old);
        image_ = nullptr;
    }
    const int width = std::max(1, static_cast<int>(size_.getWidth()));
    const int height = std::max(1, static_cast<int>(size_.getHeight()));
    bitmap_ = SharedPointer<CBitmap>(new CBitmap(width, height), true);
    cairo_surface_t* surface = bitmap_->getPlatformBitmap();
    if (surface == nullptr)
        return false;
    const int screen = DefaultScreen(display);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                 cairo_image_surface_get_stride(surface));
    if (image == nullptr)
        return false;
    image_ = image;
    invalid_ = CRect(0, 0, width, height);
    return true;
}

void X11PlatformFrame::destroyWindow()
{
    if (connection.display == nullptr || (window_ == 0 && gc_ == nullptr && image_ == nullptr))
        return;
    Display* display = connection.display;
    if (image_ != nullptr) {
        auto* image = static_cast<XImage*>(image_);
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
        checked([&] { XDestroyWindow(display, window_); });
        window_ = 0;
    }
    closeConnection();
}

void X11PlatformFrame::onFrameClosed()
{
    IPlatformFrame::onFrameClosed();
    X11PopupMenu::frameClosing(this);
    resetDrag();
    destroyWindow();
}

Display* X11PlatformFrame::getDisplay()
{
    return connection.display;
}

void X11PlatformFrame::addEventTarget(unsigned long window, EventTarget* target)
{
    if (connection.display != nullptr)
        connection.targets[window] = target;
}

void X11PlatformFrame::removeEventTarget(unsigned long window)
{
    connection.targets.erase(window);
}

int X11PlatformFrame::getOpenFrameCount()
{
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
    const bool resized = size.getWidth() != size_.getWidth() || size.getHeight() != size_.getHeight();
    size_ = size;
    if (!resized || window_ == 0)
        return true;
    Display* display = connection.display;
    XResizeWindow(display, window_, static_cast<unsigned>(std::max<CCoord>(1, size.getWidth())),
                  static_cast<unsigned>(std::max<CCoord>(1, size.getHeight())));
    XFlush(display);
    return makeImage();
}

bool X11PlatformFrame::invalidRect(const CRect& rect)
{
    if (!bitmap_)
        return false;
    CRect r(rect);
    r.bound(CRect(0, 0, bitmap_->getWidth(), bitmap_->getHeight()));
    invalid_.unite(r);
    return true;
}

bool X11PlatformFrame::setMouseCursor(CCursorType type)
{
    cursor_ = type;
    if (window_ == 0)
        return false;
    const auto index = static_cast<std::size_t>(type);
    if (index >= connection.cursors.size())
        return false;
    Display* display = connection.display;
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
    if (invalid_.isEmpty() || !frame_ || window_ == 0 || image_ == nullptr)
        return false;
    const CRect area = invalid_;
    invalid_ = CRect();
    {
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
    XPutImage(connection.display, window_, static_cast<GC>(gc_), static_cast<XImage*>(image_), x, y, x, y,
              static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()));
    XFlush(connection.display);
    return true;
}

bool X11PlatformFrame::getClipboardText(std::string& text)
{
    return readClipboardText(text, kClipboardWaitMs, false);
}

bool X11PlatformFrame::setClipboardText(const std::string& text)
{
    return writeClipboardText(text);
}

// ---- Events -------------------------------------------------------------------------------------

void X11PlatformFrame::pumpEvents()
{
    pumpAll();
}

void X11PlatformFrame::pumpAll()
{
    Display* display = connection.display;
    if (display == nullptr)
        return;
    while (connection.display != nullptr && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (XFilterEvent(&event, None))
            continue;
        if (connection.clipboardWindow != None && event.xany.window == connection.clipboardWindow) {
            if (event.type == SelectionNotify && connection.clipboardReading) {
                connection.clipboardReply = event.xselection;
                connection.clipboardAnswered = true;
            } else if (event.type == SelectionRequest) {
                answerSelectionRequest(event.xselectionrequest);
            } else if (event.type == SelectionClear) {
                // Another client copied: our text is no longer the clipboard's.
                connection.clipboardOwned = false;
                connection.clipboardText.clear();
            }
            continue;
        }
        auto target = connection.targets.find(event.xany.window);
        if (target != connection.targets.end()) {
            target->second->handleX11Event(event);
            continue;
        }
        auto it = connection.frames.find(event.xany.window);
        if (it == connection.frames.end())
            continue;
        X11PlatformFrame* frame = it->second;
        SharedPointer<X11PlatformFrame> guard(frame);
        frame->handleEvent(event);
    }
}

bool X11PlatformFrame::writeClipboardText(const std::string& text)
{
    Display* display = connection.display;
    if (display == nullptr || clipboardWindow() == None)
        return false;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    connection.clipboardText = text;
    XSetSelectionOwner(display, clipboard, connection.clipboardWindow, connection.lastInputTime);
    // The server refuses a time older than the current owner's.
    connection.clipboardOwned = XGetSelectionOwner(display, clipboard) == connection.clipboardWindow;
    if (!connection.clipboardOwned)
        connection.clipboardText.clear();
    return connection.clipboardOwned;
}

bool X11PlatformFrame::readClipboardText(std::string& text, std::uint32_t timeoutMs, bool handOtherEvents)
{
    Display* display = connection.display;
    // A read started from an event that an outer read pumped would take the outer one's answer.
    if (display == nullptr || connection.clipboardReading)
        return false;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "KRV_CLIPBOARD", False);
    const Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == None)
        return false;
    // Our own copy: asking ourselves would wait for an answer only our event loop gives.
    if (connection.clipboardOwned && owner == connection.clipboardWindow) {
        text = connection.clipboardText;
        return true;
    }
    const Window window = clipboardWindow();
    if (window == None)
        return false;
    XDeleteProperty(display, window, property);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);

    connection.clipboardReading = true;
    connection.clipboardAnswered = false;
    // The editors stay alive meanwhile: every other event of the connection goes to its frame.
    const auto answered = [&] {
        if (handOtherEvents) {
            pumpAll();
        } else {
            XEvent reply;
            if (XCheckTypedWindowEvent(display, window, SelectionNotify, &reply)) {
                connection.clipboardReply = reply.xselection;
                connection.clipboardAnswered = true;
            }
        }
        return connection.clipboardAnswered || connection.display != display;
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
    connection.clipboardReading = false;
    // A frame event may have closed the last editor, and the connection with it.
    if (!connection.clipboardAnswered || connection.display != display)
        return false;
    connection.clipboardAnswered = false;
    if (connection.clipboardReply.property == None)
        return false;

    // At most 1 MiB is read; a larger text, or one sent in pieces (INCR), counts as no answer.
    constexpr long kMaxLongs = (1 << 20) / 4;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, kMaxLongs, True, AnyPropertyType, &type,
                                          &format, &count, &after, &data);
    bool good = status == Success && type == utf8 && format == 8 && after == 0;
    if (good)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return good;
}

void X11PlatformFrame::handleEvent(XEvent& event)
{
    switch (event.type) {
    case Expose:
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
        buttons_ = CButtonState(buttons_.getButtonState() | modifierBits(event.xmotion.state));
        CPoint where(mouse_);
        if (frame_)
            frame_->platformOnMouseMoved(where, buttons_);
        break;
    }
    case EnterNotify: {
        mouse_ = CPoint(event.xcrossing.x, event.xcrossing.y);
        CPoint where(mouse_);
        if (frame_)
            frame_->platformOnMouseMoved(where, buttons_);
        break;
    }
    case LeaveNotify: {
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
            window_ = 0;
        }
        break;
    case ClientMessage:
        handleClientMessage(event);
        break;
    case SelectionNotify:
        handleSelection(event);
        break;
    default:
        break;
    }
}

void X11PlatformFrame::handleButton(XEvent& event, bool press)
{
    const XButtonEvent& b = event.xbutton;
    mouse_ = CPoint(b.x, b.y);
    const std::int32_t modifiers = modifierBits(b.state);
    if (b.button >= 4 && b.button <= 7) {
        if (!press || !frame_)
            return;
        const CMouseWheelAxis axis = b.button <= 5 ? kMouseWheelAxisY : kMouseWheelAxisX;
        const float distance = (b.button == 4 || b.button == 6) ? 1.0f : -1.0f;
        frame_->platformOnMouseWheel(mouse_, axis, distance, CButtonState(modifiers));
        return;
    }
    const std::int32_t bit = buttonBit(b.button);
    if (bit == 0)
        return;
    CPoint where(mouse_);
    if (press) {
        connection.lastInputTime = b.time;
        // A click takes the keyboard focus for our window (the host may refuse; errors are ours).
        checked([&] { XSetInputFocus(connection.display, window_, RevertToParent, b.time); });
        std::int32_t state = (buttons_.getButtonState() | bit) | modifiers;
        const bool sameButton = hasLastPress_ && lastPressButton_ == b.button;
        const unsigned long elapsed = b.time - lastPressTime_;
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
        buttons_ = CButtonState(state & ~kDoubleClick);
        if (frame_)
            frame_->platformOnMouseDown(where, CButtonState(state));
    } else {
        const CButtonState released(bit | modifiers);
        buttons_ = CButtonState((buttons_.getButtonState() & ~bit) | modifiers);
        if (frame_)
            frame_->platformOnMouseUp(where, released);
    }
}

void X11PlatformFrame::handleKey(XEvent& event, bool press)
{
    if (!frame_)
        return;
    if (press)
        connection.lastInputTime = event.xkey.time;
    char text[32] = {};
    KeySym sym = NoSymbol;
    int length = 0;
    if (press && inputContext_ != nullptr) {
        Status status = 0;
        length = Xutf8LookupString(static_cast<XIC>(inputContext_), &event.xkey, text, sizeof text - 1, &sym,
                                   &status);
        if (status == XBufferOverflow || status == XLookupNone)
            length = 0;
    } else {
        length = XLookupString(&event.xkey, text, sizeof text - 1, &sym, nullptr);
    }
    KeyCode key;
    key.virt = virtualKey(sym);
    key.character = key.virt != 0 && key.virt != VKEY_SPACE ? 0 : firstCodePoint(text, length);
    // With Control held the input method gives a control character: the letter is what counts
    // (Ctrl+V pastes).
    if (key.character == 0 && key.virt == 0 && (event.xkey.state & ControlMask)) {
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
    if (key.virt == 0 && key.character == 0)
        return;
    if (press)
        frame_->platformOnKeyDown(key);
    else
        frame_->platformOnKeyUp(key);
}

// ---- XDND (version 5): we are a drop target -----------------------------------------------------

void X11PlatformFrame::resetDrag()
{
    dragSource_ = 0;
    dragOffersUris_ = false;
    dragEntered_ = false;
    dropPending_ = false;
    dragPackage_ = nullptr;
}

void X11PlatformFrame::sendXdndStatus(bool accept)
{
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = connection.display;
    reply.xclient.window = dragSource_;
    reply.xclient.message_type = connection.xdndStatus;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(window_);
    reply.xclient.data.l[1] = accept ? 3 : 2; // accept; keep sending positions
    reply.xclient.data.l[4] = accept ? static_cast<long>(connection.xdndActionCopy) : None;
    checked([&] { XSendEvent(connection.display, dragSource_, False, NoEventMask, &reply); });
}

void X11PlatformFrame::sendXdndFinished(bool accepted)
{
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = connection.display;
    reply.xclient.window = dragSource_;
    reply.xclient.message_type = connection.xdndFinished;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(window_);
    reply.xclient.data.l[1] = accepted ? 1 : 0;
    reply.xclient.data.l[2] = accepted ? static_cast<long>(connection.xdndActionCopy) : None;
    checked([&] { XSendEvent(connection.display, dragSource_, False, NoEventMask, &reply); });
}

void X11PlatformFrame::handleClientMessage(XEvent& event)
{
    const XClientMessageEvent& m = event.xclient;
    Display* display = connection.display;
    if (m.format != 32)
        return;
    if (m.message_type == connection.xdndEnter) {
        resetDrag();
        dragSource_ = static_cast<unsigned long>(m.data.l[0]);
        if (m.data.l[1] & 1) {
            // More than three types: the list is a property of the source window.
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            checked([&] {
                XGetWindowProperty(display, dragSource_, connection.xdndTypeList, 0, 1024, False, XA_ATOM, &type,
                                   &format, &count, &after, &data);
            });
            if (data != nullptr && format == 32) {
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i)
                    dragOffersUris_ = dragOffersUris_ || atoms[i] == connection.uriList;
            }
            if (data != nullptr)
                XFree(data);
        } else {
            for (int i = 2; i <= 4; ++i)
                dragOffersUris_ = dragOffersUris_ || static_cast<Atom>(m.data.l[i]) == connection.uriList;
        }
        dragPackage_ = SharedPointer<IDataPackage>(new CDropSource, true);
    } else if (m.message_type == connection.xdndPosition) {
        if (static_cast<unsigned long>(m.data.l[0]) != dragSource_)
            return;
        const int rootX = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF);
        const int rootY = static_cast<int>(m.data.l[2] & 0xFFFF);
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(display, DefaultRootWindow(display), window_, rootX, rootY, &x, &y, &child);
        dragWhere_ = CPoint(x, y);
        if (frame_ && dragPackage_) {
            if (!dragEntered_)
                frame_->platformOnDragEnter(dragPackage_.get(), dragWhere_);
            else
                frame_->platformOnDragMove(dragPackage_.get(), dragWhere_);
        }
        dragEntered_ = true;
        sendXdndStatus(dragOffersUris_);
    } else if (m.message_type == connection.xdndLeave) {
        if (static_cast<unsigned long>(m.data.l[0]) != dragSource_)
            return;
        if (frame_ && dragEntered_ && dragPackage_)
            frame_->platformOnDragLeave(dragPackage_.get(), dragWhere_);
        resetDrag();
    } else if (m.message_type == connection.xdndDrop) {
        if (static_cast<unsigned long>(m.data.l[0]) != dragSource_)
            return;
        if (!dragOffersUris_) {
            if (frame_ && dragEntered_ && dragPackage_)
                frame_->platformOnDragLeave(dragPackage_.get(), dragWhere_);
            sendXdndFinished(false);
            resetDrag();
            return;
        }
        dropPending_ = true;
        const Time time = static_cast<Time>(m.data.l[2]);
        XConvertSelection(display, connection.xdndSelection, connection.uriList, connection.dropProperty, window_,
                          time);
        XFlush(display);
    }
}

void X11PlatformFrame::handleSelection(XEvent& event)
{
    const XSelectionEvent& s = event.xselection;
    if (!dropPending_ || s.selection != connection.xdndSelection)
        return;
    Display* display = connection.display;
    std::string text;
    if (s.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        checked([&] {
            XGetWindowProperty(display, window_, s.property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &after, &data);
        });
        if (data != nullptr && format == 8)
            text.assign(reinterpret_cast<const char*>(data), count);
        if (data != nullptr)
            XFree(data);
    }
    const std::vector<std::string> paths = filePathsFromUriList(text);
    bool accepted = false;
    if (!paths.empty() && frame_) {
        SharedPointer<CDropSource> package(new CDropSource, true);
        for (const std::string& path : paths)
            package->addFilePath(path);
        if (!dragEntered_)
            frame_->platformOnDragEnter(package.get(), dragWhere_);
        accepted = frame_->platformOnDrop(package.get(), dragWhere_);
    } else if (frame_ && dragEntered_ && dragPackage_) {
        frame_->platformOnDragLeave(dragPackage_.get(), dragWhere_);
    }
    sendXdndFinished(accepted);
    resetDrag();
}

std::vector<std::string> X11PlatformFrame::filePathsFromUriList(const std::string& text)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0'))
            line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, 5, "file:") != 0)
            continue;
        std::string rest = line.substr(5);
        if (rest.compare(0, 2, "//") == 0) {
            // An authority: empty or "localhost" is this machine; any other host is not ours.
            const std::size_t slash = rest.find('/', 2);
            if (slash == std::string::npos)
                continue;
            const std::string host = rest.substr(2, slash - 2);
            if (!host.empty() && host != "localhost")
                continue;
            rest = rest.substr(slash);
        }
        if (rest.empty() || rest[0] != '/')
            continue;
        std::string path;
        bool valid = true;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
                const char c = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
                if (c == '\0') {
                    valid = false;
                    break;
                }
                path += c;
                i += 2;
            } else if (rest[i] == '\0') {
                valid = false;
                break;
            } else {
                path += rest[i];
            }
        }
        if (valid)
            paths.push_back(path);
    }
    return paths;
}

} // namespace VSTGUI
