// The I/O panel's fields under real X input (XTest on an Xvfb of each test's own), in the render
// host's mini host: the tempo field edited with the keyboard, the pointer and the clipboard (its
// copies offered to other clients), its range, the fields' look under the pointer, and a close of
// the panel that edits no parameter.
#include "tests/gui/editor/XTestSupport.h"

#include "plugin/shell/MiniHostProtocol.h"

#include <X11/Xatom.h>

#include <cmath>

namespace XTestInput {
namespace {

// A client owning CLIPBOARD on a thread of its own, answering UTF8_STRING requests with its text.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const std::string& text) : text_(text)
    {
        display_ = XOpenDisplay(std::getenv("DISPLAY"));
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] {
            while (!stop_) {
                while (XPending(display_) > 0) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    if (event.type == SelectionRequest)
                        answer(event.xselectionrequest);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~ClipboardOwner()
    {
        stop_ = true;
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

private:
    void answer(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        if (request.target == utf8_) {
            XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
            reply.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    std::string text_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = None;
    Atom utf8_ = None;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A rectangle's pixels, 0xRRGGBB, row by row.
using Pixels = std::vector<unsigned long>;

class IoPanelFields : public ProductEditor {
protected:
    // The fields, in panel coordinates (the skin's).
    struct Field {
        const char* name;
        int x, y, width, height;
    };
    static constexpr Field kFields[] = {
        {"MIDI input", 20, 40, 280, 24},   {"audio output", 20, 72, 280, 24}, {"sample rate", 20, 104, 280, 24},
        {"buffer size", 20, 140, 280, 24}, {"tempo", 20, 180, 120, 24},
    };
    static constexpr const Field& kRate = kFields[2];
    static constexpr const Field& kTempo = kFields[4];

    int fieldX(const Field& f) const { return panelLeft() + f.x; }
    int fieldY(const Field& f) const { return panelTop() + f.y; }

    // The field's pixels once the editor's drawing there has reached the X server.
    Pixels settled(const Field& f)
    {
        return settledPicture([&] { return capture(f); });
    }
    Pixels capture(const Field& f)
    {
        XImage* image = XGetImage(host_, parent_, fieldX(f), fieldY(f), static_cast<unsigned>(f.width),
                                  static_cast<unsigned>(f.height), AllPlanes, ZPixmap);
        Pixels pixels;
        if (image == nullptr)
            return pixels;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return pixels;
    }
    // The panel opened again over the host's configuration with this tempo.
    void reopenPanelWithHostTempo(const picojson::value& tempo)
    {
        if (panelOpen_) {
            clickAt(host_, panelLeft() + 292 + 8, panelTop() + 8 + 8); // the close button
            settle();
        }
        picojson::value config = plugin_->host().configuration();
        config.get<picojson::object>()["tempo"] = tempo;
        plugin_->host().setConfiguration(config);
        openIoPanel();
        moveTo(host_, 1, height_ - 2); // away from every field
        settle();
        panelOpen_ = true;
    }
    // Clicks the tempo field open, sends the keys and Return; the tempo of the 'krv5' it sent.
    double enterTempo(const std::function<void()>& keys)
    {
        const std::size_t before = requestCount();
        clickAt(host_, fieldX(kTempo) + kTempo.width / 2, fieldY(kTempo) + kTempo.height / 2);
        settle();
        keys();
        tap(host_, XK_Return);
        idleUntil([&] { return requestCount() > before; });
        settle();
        const std::vector<VstIntPtr> sent = requestsSince(before);
        if (std::find(sent.begin(), sent.end(), MiniHost::kApplyConfig) == sent.end())
            return NAN;
        return plugin_->host().configuration().get("tempo").to_double(NAN);
    }

    bool panelOpen_ = false;
};

TEST_F(IoPanelFields, EditingKeysAndAPasteEditTheTempoAroundTheCaret)
{
    struct Case {
        const char* name;
        std::function<void(Display*)> keys;
        double tempo;
    };
    const Case cases[] = {
        {"typing replaces the whole text", [](Display* d) { type(d, "96.5"); }, 96.5},
        {"End, Backspace twice, 5",
         [](Display* d) {
             tap(d, XK_End);
             tap(d, XK_BackSpace);
             tap(d, XK_BackSpace);
             type(d, "5");
         },
         120.5},
        {"Home, Delete, 2",
         [](Display* d) {
             tap(d, XK_Home);
             tap(d, XK_Delete);
             type(d, "2");
         },
         220.0},
        {"Left, Right and a paste at the caret",
         [](Display* d) {
             tap(d, XK_Left); // the selection's start
             tap(d, XK_Right);
             tap(d, XK_Right);
             tap(d, XK_Right);
             tap(d, XK_Delete); // "120" and "00" left
             tap(d, XK_v, {XK_Control_L});
         },
         120.7500},
    };
    ClipboardOwner clipboard(".75\n"); // the line break is left out
    openEditor();
    for (const Case& c : cases) {
        reopenPanelWithHostTempo(picojson::value(120.0));
        EXPECT_EQ(enterTempo([&] { c.keys(host_); }), c.tempo) << c.name;
    }
}

TEST_F(IoPanelFields, TheTempoFieldSelectsWithKeysAndThePointerAndCopiesAndCutsWithinIt)
{
    // The field shows "120.00", centred; it opens with the text selected. Inside it, near its
    // ends (set once the editor is open).
    int left = 0, right = 0, middle = 0;
    struct Case {
        const char* name;
        std::function<void(Display*)> keys;
        double tempo;
    };
    const Case cases[] = {
        {"End, Ctrl+A, 77",
         [](Display* d) {
             tap(d, XK_End);
             tap(d, XK_a, {XK_Control_L});
             type(d, "77");
         },
         77.0},
        {"Shift+Home from the middle, then typing",
         [](Display* d) {
             tap(d, XK_End);
             for (int i = 0; i < 3; ++i)
                 tap(d, XK_Left); // after "120"
             tap(d, XK_Home, {XK_Shift_L});
             type(d, "99");
         },
         99.0},
        {"Shift+End from the middle, then typing",
         [](Display* d) {
             tap(d, XK_Home);
             tap(d, XK_Right);
             tap(d, XK_Right);
             tap(d, XK_End, {XK_Shift_L});
             type(d, "5.5");
         },
         125.5},
        {"Shift+Left twice from the end, then typing",
         [](Display* d) {
             tap(d, XK_End);
             tap(d, XK_Left, {XK_Shift_L});
             tap(d, XK_Left, {XK_Shift_L});
             type(d, "5");
         },
         120.5},
        {"Ctrl+C of a Shift selection, pasted at the end",
         [](Display* d) {
             tap(d, XK_Home);
             tap(d, XK_Right, {XK_Shift_L}); // "1"
             tap(d, XK_c, {XK_Control_L});
             tap(d, XK_End);
             tap(d, XK_v, {XK_Control_L});
         },
         120.001},
        {"Ctrl+X of a Shift selection, pasted after the next two digits",
         [](Display* d) {
             tap(d, XK_Home);
             tap(d, XK_Right, {XK_Shift_L}); // "1"
             tap(d, XK_x, {XK_Control_L}); // "20.00"
             tap(d, XK_Right);
             tap(d, XK_Right);
             tap(d, XK_v, {XK_Control_L});
         },
         201.0},
        {"a click past the text places the caret at its end",
         [&](Display* d) {
             clickAt(d, right, middle);
             type(d, "5");
         },
         120.005},
        {"a drag from past the end to before the start selects the text",
         [&](Display* d) {
             clickAt(d, right, middle); // the caret at the end: nothing selected
             moveTo(d, right - 8, middle); // still past the text, too far for a double click
             button(d, 1, true);
             moveTo(d, (left + right) / 2, middle);
             moveTo(d, left, middle);
             button(d, 1, false);
             type(d, "88");
         },
         88.0},
    };
    openEditor();
    left = fieldX(kTempo) + 3;
    right = fieldX(kTempo) + kTempo.width - 3;
    middle = fieldY(kTempo) + kTempo.height / 2;
    for (const Case& c : cases) {
        reopenPanelWithHostTempo(picojson::value(120.0));
        EXPECT_EQ(enterTempo([&] { c.keys(host_); }), c.tempo) << c.name;
    }
}

TEST_F(IoPanelFields, WhatTheTempoFieldCopiesOrCutsIsTheClipboardOfOtherClientsUntilOneCopies)
{
    // Another client's read of CLIPBOARD, on a connection of its own on a thread, while the host's
    // idle calls let the editor answer: the type and bytes of the answer to that target.
    const auto read = [&](const char* target) {
        std::pair<std::string, std::string> answer;
        Driver driver([&](Display* d) {
            const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            const Atom property = XInternAtom(d, "KRV_TEST_READ", False);
            XConvertSelection(
                d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target, False), property, window, CurrentTime);
            XFlush(d);
            XEvent reply{};
            if (!waitFor([&] { return XCheckTypedWindowEvent(d, window, SelectionNotify, &reply) == True; }) ||
                reply.xselection.property == None)
                return;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(
                d, window, property, 0, 1024, True, AnyPropertyType, &type, &format, &count, &after, &data);
            if (data != nullptr) {
                char* name = XGetAtomName(d, type);
                answer.first = name != nullptr ? name : "";
                if (name != nullptr)
                    XFree(name);
                if (format == 8) {
                    answer.second.assign(reinterpret_cast<const char*>(data), count);
                } else if (format == 32) {
                    for (unsigned long i = 0; i < count; ++i) {
                        char* atom = XGetAtomName(d, reinterpret_cast<const Atom*>(data)[i]);
                        answer.second += std::string(atom != nullptr ? atom : "?") + " ";
                        if (atom != nullptr)
                            XFree(atom);
                    }
                }
                XFree(data);
            }
            XDestroyWindow(d, window);
        });
        idleUntil([&] { return driver.done(); });
        driver.join();
        return answer;
    };
    using Answer = std::pair<std::string, std::string>;
    const auto openField = [&] {
        clickAt(host_, fieldX(kTempo) + kTempo.width / 2, fieldY(kTempo) + kTempo.height / 2);
        settle();
    };
    openEditor();
    reopenPanelWithHostTempo(picojson::value(120.0));

    openField();
    tap(host_, XK_Home);
    for (int i = 0; i < 3; ++i)
        tap(host_, XK_Right, {XK_Shift_L});
    tap(host_, XK_c, {XK_Control_L});
    settle();
    EXPECT_EQ(read("UTF8_STRING"), (Answer{"UTF8_STRING", "120"}));
    EXPECT_EQ(read("TARGETS"), (Answer{"ATOM", "TARGETS UTF8_STRING "}));
    EXPECT_EQ(read("STRING").second, "") << "only UTF-8 text is offered";

    // A cut takes the text out of the field and onto the clipboard.
    tap(host_, XK_End);
    tap(host_, XK_Left, {XK_Shift_L});
    tap(host_, XK_Left, {XK_Shift_L});
    tap(host_, XK_x, {XK_Control_L}); // "120."
    type(host_, "5");
    settle();
    EXPECT_EQ(read("UTF8_STRING"), (Answer{"UTF8_STRING", "00"}));
    std::size_t before = requestCount();
    tap(host_, XK_Return);
    idleUntil([&] { return requestCount() > before; });
    settle();
    EXPECT_EQ(plugin_->host().configuration().get("tempo").to_double(0), 120.5);

    // Another client copies: a paste takes its text, and our old text is no longer offered.
    {
        ClipboardOwner other("96");
        reopenPanelWithHostTempo(picojson::value(120.0));
        EXPECT_EQ(enterTempo([&] {
                      tap(host_, XK_a, {XK_Control_L});
                      tap(host_, XK_v, {XK_Control_L});
                  }),
                  96.0);
    }
    EXPECT_EQ(read("UTF8_STRING").second, "") << "the clipboard has no owner now";
}

TEST_F(IoPanelFields, TheTempoFieldShowsAndSendsATempoWithinItsRange)
{
    openEditor();
    reopenPanelWithHostTempo(picojson::value(30.0));
    const Pixels low = settled(kTempo);
    reopenPanelWithHostTempo(picojson::value(300.0));
    const Pixels high = settled(kTempo);
    ASSERT_NE(low, high);

    struct Case {
        const char* typed;
        double tempo;
        const Pixels& shown;
    };
    const Case cases[] = {{"25", 30.0, low}, {"301.5", 300.0, high}};
    for (const Case& c : cases) {
        reopenPanelWithHostTempo(picojson::value(120.0));
        EXPECT_EQ(enterTempo([&] { type(host_, c.typed); }), c.tempo) << c.typed;
        moveTo(host_, 1, height_ - 2);
        // The redraw may lag a loaded machine's idle calls: wait for it with a deadline.
        EXPECT_TRUE(idleUntil([&] { return capture(kTempo) == c.shown; })) << c.typed;
    }

    // A host tempo beyond single precision shows the range's end, and the next 'krv5' carries it.
    reopenPanelWithHostTempo(picojson::value(1e39));
    EXPECT_TRUE(idleUntil([&] { return capture(kTempo) == high; })) << "not 300.00";
    const std::size_t before = requestCount();
    EXPECT_TRUE(chooseFromPopup(fieldX(kRate) + kRate.width / 2, fieldY(kRate) + kRate.height / 2, 1, 1).closed);
    const std::vector<VstIntPtr> sent = requestsSince(before);
    EXPECT_NE(std::find(sent.begin(), sent.end(), MiniHost::kApplyConfig), sent.end());
    EXPECT_EQ(plugin_->host().configuration().get("tempo").to_double(0), 300.0);
}

TEST_F(IoPanelFields, OpeningAndClosingThePanelEditsNoParameter)
{
    openEditor();
    const Field whole{"panel", 0, 0, 320, 236};
    const Pixels closed = settled(whole);
    openIoPanel();
    // The panel is drawn at a host call after the click reached the editor: wait for it to show.
    ASSERT_TRUE(idleUntil([&] { return capture(whole) != closed; })) << "no panel appeared";
    settled(whole);
    clickAt(host_, panelLeft() + 292 + 8, panelTop() + 8 + 8); // the close button
    moveTo(host_, 1, height_ - 2);
    // The host calls an editor tick causes are made at the host's next call: idle past them.
    EXPECT_TRUE(idleUntil([&] { return capture(whole) == closed; })) << "the panel stayed";
    settle();
    for (const Minihost::VstHost::ParameterCall& call : plugin_->host().parameterCalls())
        ADD_FAILURE() << "the host was told of an edit: opcode " << call.opcode << ", parameter " << call.index;
}

TEST_F(IoPanelFields, HoveringAFieldLeavesItsTextReadable)
{
    // The skin's text colour of the fields, and how many of its pixels the text shows unhovered.
    constexpr unsigned long kText = 0xF2E6D0;
    const auto textPixels = [&](const Pixels& pixels) {
        return std::count_if(pixels.begin(), pixels.end(), [&](unsigned long p) {
            const auto near = [](unsigned long a, unsigned long b) { return std::abs(static_cast<long>(a) - static_cast<long>(b)) <= 24; };
            return near(p >> 16, kText >> 16) && near((p >> 8) & 0xFF, (kText >> 8) & 0xFF) && near(p & 0xFF, kText & 0xFF);
        });
    };
    openEditor();
    reopenPanelWithHostTempo(picojson::value(120.0));
    for (const Field& f : kFields) {
        moveTo(host_, 1, height_ - 2);
        settle();
        const Pixels plain = settled(f);
        moveTo(host_, fieldX(f) + f.width - 3, fieldY(f) + f.height / 2);
        Pixels hovered;
        EXPECT_TRUE(idleUntil([&] { return (hovered = capture(f)) != plain; })) << f.name << ": no hover look";
        EXPECT_GT(textPixels(plain), 10) << f.name;
        EXPECT_GE(textPixels(hovered), textPixels(plain) / 2) << f.name << ": the text faded under the pointer";
    }
}

} // namespace
} // namespace XTestInput
