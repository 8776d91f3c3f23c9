/*
 * Opens a plug-in's editor inside a plain X11 window, keeps it running with idle calls and saves
 * its pixels as a PNG through cairo. EditorCommand::run holds the whole sequence: display,
 * plug-in, parent window, effEditOpen, idle loop, screenshot, effEditClose. The order matters,
 * because the editor needs a parent that exists on the X server and must be closed before that
 * parent is destroyed. closeAsked ends the loop when it is not counted, and writeScreenshot does
 * the pixel conversion.
 */
#include "hosts/minihost/EditorCommand.h"

#include "hosts/minihost/PluginInstance.h"

#include <Poco/Exception.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <thread>

namespace Minihost {

namespace {

// Lets unique_ptr close the connection on each way out of run, exceptions included.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The window's pixels as an opaque PNG.
void writeScreenshot(Display* display, Window window, int width, int height, const std::string& path)
{
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        throw Poco::RuntimeException("cannot read the editor's window");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // Cairo requires a flush before its pixel memory is touched directly, and the mark_dirty call
    // below once it has been changed.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows may be padded, so each row's address comes from the stride and not from width * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Brings one colour channel to 0..255 whatever the visual's depth. With a green mask
            // of 0x07E0 the shift is 5 and max is 63, so a channel value of 32 gives 32 * 255 / 63
            // = 129. The zero test comes first because the search for the lowest set bit would not
            // end on an empty mask.
            const auto scale = [](unsigned long value, unsigned long mask) -> std::uint32_t {
                if (mask == 0)
                    return 0;
                int shift = 0;
                while (((mask >> shift) & 1) == 0)
                    ++shift;
                const unsigned long max = mask >> shift;
                return static_cast<std::uint32_t>(((value & mask) >> shift) * 255 / max);
            };
            row[x] = (scale(pixel, image->red_mask) << 16) | (scale(pixel, image->green_mask) << 8)
                     | scale(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    // Tested after the destroy, so the surface is released on failure too.
    if (status != CAIRO_STATUS_SUCCESS)
        throw Poco::WriteFileException("cannot write " + path);
}

// Whether a WM_DELETE_WINDOW message for the window came; the other events of our connection go.
bool closeAsked(Display* display, Window window, Atom deleteWindow)
{
    // Drains the queue completely even after a match, so events do not pile up between idle calls.
    // The format is compared before data.l is read, since that view of the message holds for
    // 32-bit items.
    bool asked = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.window == window && event.xclient.format == 32
            && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow)
            asked = true;
    }
    return asked;
}

} // namespace

void EditorCommand::run(const EditorOptions& options, std::ostream& out)
{
    // Declared before the plug-in, so it is destroyed after it: the connection outlasts the
    // plug-in instance.
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        throw Poco::RuntimeException("cannot open the display (is DISPLAY set?)");
    PluginInstance plugin(options.plugin, VstHost::Settings());
    AEffect* effect = plugin.effect();
    if ((effect->flags & effFlagsHasEditor) == 0)
        throw Poco::InvalidArgumentException(plugin.name() + " has no editor");
    auto dispatch = [&](VstInt32 opcode, void* ptr) { return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f); };

    ERect* rect = nullptr;
    // Used when the plug-in gives no rectangle or an empty or inverted one; X refuses a window of
    // zero width or height.
    int width = 100, height = 100;
    if (dispatch(effEditGetRect, &rect) != 0 && rect != nullptr && rect->right > rect->left
        && rect->bottom > rect->top) {
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
    }
    Display* d = display.get();
    const Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, 0);
    XStoreName(d, parent, plugin.name().c_str());
    XMapWindow(d, parent);
    // Waits until the server has handled the requests, so the window's id is valid for a plug-in
    // that uses a connection of its own.
    XSync(d, False);
    if (dispatch(effEditOpen, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent))) == 0) {
        XDestroyWindow(d, parent);
        throw Poco::RuntimeException(plugin.name() + " did not open its editor");
    }
    const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // Without this protocol a window manager may cut the client off on close; with it, it sends a
    // message and the window stays up for the screenshot.
    if (options.untilClosed) {
        Atom protocols[] = {deleteWindow};
        XSetWMProtocols(d, parent, protocols, 1);
        XFlush(d);
    }
    // With untilClosed the count is not looked at. Otherwise the default of 10 calls gives the
    // editor about 10 * 20 = 200 ms to draw.
    for (int i = 0; options.untilClosed || i < options.idleCalls; ++i) {
        dispatch(effEditIdle, nullptr);
        XSync(d, False);
        if (options.untilClosed && closeAsked(d, parent, deleteWindow))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The editor is the child window; its size may have changed since the rectangle was asked.
    Window target = parent;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists children from bottom to top, so the last one is the topmost. With no child,
    // the parent itself is captured.
    if (XQueryTree(d, parent, &root, &up, &children, &count) != 0 && count > 0)
        target = children[count - 1];
    if (children != nullptr)
        XFree(children);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, target, &attributes);
    // A failed screenshot must still close the editor and then its parent, in the same order as
    // the normal path, before the error goes on.
    try {
        writeScreenshot(d, target, attributes.width, attributes.height, options.output);
    } catch (...) {
        dispatch(effEditClose, nullptr);
        XDestroyWindow(d, parent);
        throw;
    }
    dispatch(effEditClose, nullptr);
    XDestroyWindow(d, parent);
    XSync(d, False);
    out << "wrote " << options.output << " (" << attributes.width << " x " << attributes.height << ")\n";
}

} // namespace Minihost
