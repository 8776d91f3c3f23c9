/*
 * Runs the target side of a file drag over a frame's window, as a small state machine fed by the
 * X11 events that X11PlatformFrame forwards. An enter message records the source and whether it
 * offers file URIs; position messages become enter and move callbacks and are answered with a
 * status. A drop with URIs only requests the data, so it completes later in handleSelection, which
 * parses the list, hands the paths to the frame and reports the outcome. The atoms are shared by
 * the process and must be interned by connectionOpened before a window is advertised or a message
 * compared.
 */
#include "gui/view/X11DropTarget.h"

#include "gui/view/IPlatformFrame.h"
#include "gui/view/X11Connection.h"
#include "gui/view/X11PlatformFrame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace VSTGUI {

namespace {

// The protocol's atoms on the connection's server.
struct XdndAtoms {
    Atom aware = None, enter = None, position = None, status = None, leave = None, drop = None, finished = None,
         selection = None, typeList = None, actionCopy = None, uriList = None, dropProperty = None;
};

// Filled again whenever a connection opens, because atom values belong to one server.
XdndAtoms xdnd;

// The value of one hexadecimal digit, or -1 for another character: '7' gives 7 and 'c' gives 12.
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

} // namespace

void X11DropTarget::connectionOpened(Display* display)
{
    // With False as its last argument XInternAtom creates a missing atom, so the names work even
    // if no drag source has used them yet.
    auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    xdnd.aware = atom("XdndAware");
    xdnd.enter = atom("XdndEnter");
    xdnd.position = atom("XdndPosition");
    xdnd.status = atom("XdndStatus");
    xdnd.leave = atom("XdndLeave");
    xdnd.drop = atom("XdndDrop");
    xdnd.finished = atom("XdndFinished");
    xdnd.selection = atom("XdndSelection");
    xdnd.typeList = atom("XdndTypeList");
    xdnd.actionCopy = atom("XdndActionCopy");
    xdnd.uriList = atom("text/uri-list");
    xdnd.dropProperty = atom("KRV_XDND_DATA");
}

void X11DropTarget::advertise(unsigned long window)
{
    // Xlib reads format 32 data as an array of long, also where a long has 64 bits, so the version
    // must be a long.
    const long version = kXdndVersion;
    const auto* data = reinterpret_cast<const unsigned char*>(&version);
    XChangeProperty(X11Connection::shared().display, window, xdnd.aware, XA_ATOM, 32, PropModeReplace, data, 1);
}

// Once dropPending_ is cleared, handleSelection ignores an answer that still arrives for the
// forgotten drag.
void X11DropTarget::reset()
{
    source_ = 0;
    offersUris_ = false;
    entered_ = false;
    dropPending_ = false;
    package_ = nullptr;
}

// Slot 0 names our window and the four values follow, so data[0] lands in l[1]. The source may
// vanish during a drag; checked records that error, and the message is simply lost.
void X11DropTarget::sendToSource(const X11PlatformFrame& frame, unsigned long type, const std::array<long, 4>& data)
{
    Display* display = X11Connection::shared().display;
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = display;
    reply.xclient.window = source_;
    reply.xclient.message_type = type;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(frame.getWindow());
    for (std::size_t i = 0; i < data.size(); ++i)
        reply.xclient.data.l[i + 1] = data[i];
    X11Connection::checked([&] { XSendEvent(display, source_, False, NoEventMask, &reply); });
}

void X11DropTarget::sendStatus(const X11PlatformFrame& frame, bool accept)
{
    // Accepted or not, and keep sending positions; the action taken.
    const long action = accept ? static_cast<long>(xdnd.actionCopy) : None;
    // Bit 0 accepts the drop and bit 1 asks for further positions, hence 3 or 2. The zeros are an
    // empty rectangle, so there is no area in which the source may stay silent.
    sendToSource(frame, xdnd.status, {accept ? 3 : 2, 0, 0, action});
}

void X11DropTarget::sendFinished(const X11PlatformFrame& frame, bool accepted)
{
    const long action = accepted ? static_cast<long>(xdnd.actionCopy) : None;
    // The action goes into slot 2 here, not slot 4 as in a status.
    sendToSource(frame, xdnd.finished, {accepted ? 1 : 0, action, 0, 0});
}

void X11DropTarget::handleClientMessage(XEvent& event, X11PlatformFrame& frame)
{
    const XClientMessageEvent& m = event.xclient;
    Display* display = X11Connection::shared().display;
    // Only format 32 messages carry their data in the l array read below.
    if (m.format != 32)
        return;
    if (m.message_type == xdnd.enter) {
        // A new drag replaces whatever an unfinished one left behind.
        reset();
        source_ = static_cast<unsigned long>(m.data.l[0]);
        if (m.data.l[1] & 1) {
            // More than three types: the list is a property of the source window.
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // If the source window is gone, data stays null and no URIs count as offered, so the
            // drag is refused.
            X11Connection::checked([&] {
                XGetWindowProperty(
                    display, source_, xdnd.typeList, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data);
            });
            if (data != nullptr && format == 32) {
                // Format 32 items arrive as longs, the size of an Atom, so the cast also fits
                // 64-bit systems.
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i)
                    offersUris_ = offersUris_ || atoms[i] == xdnd.uriList;
            }
            if (data != nullptr)
                XFree(data);
        } else {
            for (int i = 2; i <= 4; ++i)
                offersUris_ = offersUris_ || static_cast<Atom>(m.data.l[i]) == xdnd.uriList;
        }
        // The paths are unknown until the drop, so enter, move and leave callbacks get a package
        // without any.
        package_ = SharedPointer<IDataPackage>(new CDropSource, true);
    } else if (m.message_type == xdnd.position) {
        if (static_cast<unsigned long>(m.data.l[0]) != source_)
            return;
        // Root coordinates are packed as x in the upper and y in the lower 16 bits: 0x012C00C8 is
        // x 300, y 200.
        const int rootX = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF);
        const int rootY = static_cast<int>(m.data.l[2] & 0xFFFF);
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(display, DefaultRootWindow(display), frame.getWindow(), rootX, rootY, &x, &y, &child);
        where_ = CPoint(x, y);
        if (IPlatformFrameCallback* callback = frame.getCallback(); callback && package_) {
            if (!entered_)
                callback->platformOnDragEnter(package_.get(), where_);
            else
                callback->platformOnDragMove(package_.get(), where_);
        }
        entered_ = true;
        // The answer depends on the offered types alone, not on what the frame's callback did with
        // the position.
        sendStatus(frame, offersUris_);
    } else if (m.message_type == xdnd.leave) {
        if (static_cast<unsigned long>(m.data.l[0]) != source_)
            return;
        if (frame.getCallback() && entered_ && package_)
            frame.getCallback()->platformOnDragLeave(package_.get(), where_);
        reset();
    } else if (m.message_type == xdnd.drop) {
        if (static_cast<unsigned long>(m.data.l[0]) != source_)
            return;
        // The frame gets a leave to balance its enter, and the source a negative finish so that it
        // need not wait for one.
        if (!offersUris_) {
            if (frame.getCallback() && entered_ && package_)
                frame.getCallback()->platformOnDragLeave(package_.get(), where_);
            sendFinished(frame, false);
            reset();
            return;
        }
        // The data comes later as a SelectionNotify event; the flag lets handleSelection take it.
        dropPending_ = true;
        const Time time = static_cast<Time>(m.data.l[2]);
        XConvertSelection(display, xdnd.selection, xdnd.uriList, xdnd.dropProperty, frame.getWindow(), time);
        XFlush(display);
    }
}

void X11DropTarget::handleSelection(XEvent& event, X11PlatformFrame& frame)
{
    const XSelectionEvent& s = event.xselection;
    // Answers without a pending drop, or for another selection, are not ours to handle.
    if (!dropPending_ || s.selection != xdnd.selection)
        return;
    Display* display = X11Connection::shared().display;
    const Window window = frame.getWindow();
    std::string text;
    // None means the owner could not convert the data; the text stays empty and the drop ends as
    // refused.
    if (s.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 4 MiB are read. True deletes the property
        // once it has been read to its end.
        X11Connection::checked([&] {
            XGetWindowProperty(
                display, window, s.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data);
        });
        if (data != nullptr && format == 8)
            text.assign(reinterpret_cast<const char*>(data), count);
        if (data != nullptr)
            XFree(data);
    }
    const std::vector<std::string> paths = filePathsFromUriList(text);
    bool accepted = false;
    // This package replaces the empty one of the enter, now holding the decoded paths.
    if (!paths.empty() && frame.getCallback()) {
        SharedPointer<CDropSource> package(new CDropSource, true);
        for (const std::string& path : paths)
            package->addFilePath(path);
        // A drop may come without a position before it; the frame still sees an enter first.
        if (!entered_)
            frame.getCallback()->platformOnDragEnter(package.get(), where_);
        accepted = frame.getCallback()->platformOnDrop(package.get(), where_);
    } else if (frame.getCallback() && entered_ && package_) {
        frame.getCallback()->platformOnDragLeave(package_.get(), where_);
    }
    // Must come before reset, which clears the source_ the message is sent to.
    sendFinished(frame, accepted);
    reset();
}

std::vector<std::string> X11DropTarget::filePathsFromUriList(const std::string& text)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Lines end in CR LF, and some sources add a zero byte after the text; neither belongs to
        // a path.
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
            // A percent sign without two hex digits after it is kept as an ordinary character, so
            // "/a%4" stays "/a%4".
            if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
                const char c = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
                // A zero byte would cut the path short in C file calls, so the entire entry is
                // dropped.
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
