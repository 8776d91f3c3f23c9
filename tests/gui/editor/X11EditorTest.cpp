// The editor window on a real X server (Xvfb of our own): the test is the host, with its own
// connection and a top-level window as the parent.
#include "tests/gui/editor/EditorSupport.h"
#include "tests/gui/editor/XvfbServer.h"

#include "gui/view/CBitmap.h"
#include "gui/view/X11PlatformFrame.h"
#include "gui/view/X11PopupMenu.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <dlfcn.h>

namespace EditorTest {
namespace {

using VSTGUI::CRect;

// Shared by countHostError and the error-handler test. An Xlib handler is a plain function without
// a user pointer, so the count has to live at namespace scope, and the test resets it before use.
int hostErrors = 0;
// Returns normally after counting, while Xlib's default handler would end the test process. Xlib
// ignores the return value.
int countHostError(Display* /*display*/, XErrorEvent* /*error*/)
{
    ++hostErrors;
    return 0;
}

// Does nothing by design: the test recognises it by its address, so it only has to be a different
// function from countHostError.
int otherHostHandler(Display* /*display*/, XErrorEvent* /*error*/)
{
    return 0;
}

// Runs the editor against two separate X connections: host_, which belongs to the test, and the
// one the editor opens for itself. What one side sends reaches the other only after it has been
// flushed to the server, so the tests pair XSync on host_ with idle calls that let the editor read
// its events.
class X11Editor : public ShellTest::ShellFixture {
protected:
    void SetUp() override
    {
        // The skip returns before ShellFixture::SetUp has run and leaves host_ null, which is how
        // TearDown knows that there is nothing to undo.
        if (XvfbServer::instance() == nullptr)
            GTEST_SKIP() << XvfbServer::missingReason();
        ShellFixture::SetUp();
        ::unsetenv("KRV_HEADLESS");
        // Cleared after the base set-up, together with the environment variable, so that these are
        // the values in force when a test opens its editor.
        VSTGUI::IPlatformFrame::setHeadless(false);
        host_ = XOpenDisplay(XvfbServer::instance()->display().c_str());
        ASSERT_NE(host_, nullptr);
        parent_ = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(host_, parent_);
        // Xlib only queues the create and map requests. The editor names this parent over another
        // connection, so the window must exist on the server before any test passes it on.
        XSync(host_, False);
    }
    void TearDown() override
    {
        if (host_ == nullptr)
            return;
        // Several tests end with the editor still open, so the base is torn down while the parent
        // window and the host's connection still exist.
        ShellFixture::TearDown();
        XDestroyWindow(host_, parent_);
        XCloseDisplay(host_);
        host_ = nullptr;
        Sunfold::GuiProperties::setResourcesFolder("");
    }

    // A shell with an editor of 400 x 300 (made after the skin is written).
    void makeShell()
    {
        // Held until the function returns, so both the shell and its editor are constructed under
        // the main-thread lock.
        Sunfold::MainThread::Lock lock;
        shell_ = new EditorShell(&ShellTest::testHost,
                                 R"({"vstid":"KrvE","name":"Shell Test","vendorName":"Wrenfield",
                                     "numOutputs":2,"isSynth":true,"editorWidth":400,"editorHeight":300})",
                                 ShellTest::kParametersJson);
        open_.push_back(shell_->getAeffect());
        editor_ = new CountingEditor(shell_);
    }
    AEffect* effect() const { return shell_->getAeffect(); }
    // The window id travels by value in the dispatcher's pointer argument, widened through
    // uintptr_t; it is not the address of a Window. The tests expect 1 for an opened editor and 0
    // for a failure.
    VstIntPtr openOn(Window parent)
    {
        return dispatch(effect(), effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)));
    }
    void idle() { dispatch(effect(), effEditIdle); }
    // Idles the editor until the condition holds (events cross the server), at most 10 s, which
    // only a hang takes however busy the machine.
    bool idleUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The order inside the loop matters: XSync pushes the test's queued events to the server,
        // idle lets the editor read and handle them, and only then is the condition checked. It is
        // checked at least once and perhaps many times, so a condition that consumes events must
        // keep its results in variables outside itself.
        do {
            XSync(host_, False);
            idle();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Asks the server instead of the editor, so the result shows which windows really exist.
    // Without children the list stays null and the count 0, which gives an empty vector, and there
    // is nothing to free.
    std::vector<Window> children(Window window) const
    {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        XQueryTree(host_, window, &root, &parent, &list, &count);
        std::vector<Window> result(list, list + count);
        if (list != nullptr)
            XFree(list);
        return result;
    }
    // Gives 0 unless the parent has exactly one child, so a window left over from an earlier open
    // fails a test just as a missing one does.
    Window editorWindow() const
    {
        const auto list = children(parent_);
        return list.size() == 1 ? list[0] : 0;
    }
    // Zeroed first, so a query that fails shows up as a size of 0 x 0 and not as stray values.
    XWindowAttributes attributes(Window window) const
    {
        XWindowAttributes a{};
        XGetWindowAttributes(host_, window, &a);
        return a;
    }
    // With an empty event mask and no propagation the server delivers the event to the client that
    // created the window, which is the editor, whatever input it selected. The time is the
    // caller's, so double-click timing does not depend on how fast the machine runs. The event may
    // sit in Xlib's queue until the next XSync.
    void sendButton(Window window, int type, unsigned int button, int x, int y, unsigned long time,
                    unsigned int state = 0)
    {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = host_;
        e.xbutton.window = window;
        e.xbutton.root = DefaultRootWindow(host_);
        e.xbutton.button = button;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.time = time;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
        XSendEvent(host_, window, False, NoEventMask, &e);
    }

    // Null until SetUp has connected and again after TearDown, which uses it as its sign that a
    // connection exists.
    Display* host_ = nullptr;
    Window parent_ = 0;
    // Set by makeShell, not by SetUp: a test must call that before effect(), openOn() or idle().
    // This class deletes neither the shell nor the editor.
    EditorShell* shell_ = nullptr;
    CountingEditor* editor_ = nullptr;
};

TEST_F(X11Editor, OpensAChildWindowOfTheDescriptionsSizeAndDrawsTheFrameBackground)
{
    // A skin whose frame background is one colour.
    const std::string skin = dataFolder() + "skin/";
    std::filesystem::create_directories(skin);
    {
        VSTGUI::CBitmap image(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                image.setPixel(x, y, VSTGUI::CColor(20, 140, 60, 255));
        ASSERT_TRUE(image.writePng(skin + "back.png"));
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before makeShell constructs the editor.
        std::ofstream(skin + "frame.properties") << "Frame.background = back.png\n";
    }
    makeShell();
    ASSERT_EQ(openOn(parent_), 1);
    const Window child = editorWindow();
    ASSERT_NE(child, 0u);
    const XWindowAttributes a = attributes(child);
    EXPECT_EQ(a.width, 400);
    EXPECT_EQ(a.height, 300);
    // A window is viewable only if its ancestors are mapped too, so this also relies on SetUp
    // having mapped the parent.
    EXPECT_EQ(a.map_state, IsViewable);

    // The bitmap is drawn at its own size from the top left corner, at a host call: the X server
    // may answer the test before it has drawn what the editor sent, so the test waits for it.
    unsigned long pixel = 0;
    const bool drawn = idleUntil([&] {
        XSync(host_, False);
        XImage* shot = XGetImage(host_, child, 0, 0, 400, 300, AllPlanes, ZPixmap);
        // No image yet counts as not drawn, and the wait goes on.
        if (shot == nullptr)
            return false;
        // The mask keeps the 24 colour bits and drops whatever the server leaves in the byte
        // above. The colour 20, 140, 60 is 0x14, 0x8C, 0x3C in hex, hence 0x148C3C below. Pixel 3,
        // 3 lies inside the 8 x 8 bitmap.
        pixel = XGetPixel(shot, 3, 3) & 0xFFFFFF;
        XDestroyImage(shot);
        return pixel == 0x148C3Cu;
    });
    EXPECT_TRUE(drawn) << std::hex << pixel;
}

TEST_F(X11Editor, PopupMenusTakeTheirLookFromTheMenuStyleOfTheSkin)
{
    const std::string skin = dataFolder() + "skin/";
    std::filesystem::create_directories(skin);
    std::ofstream(skin + "menu.properties") << "Menu.backgroundColor = #102030\n"
                                                "Menu.foregroundColor.hover = #405060\n"
                                                "Menu.separatorColor = #708090\n"
                                                "Menu.font = DejaVu Serif-15\n";
    const VSTGUI::X11PopupMenu::Style defaults;
    // The style is shared by all popup menus of the process, so it is put back to the defaults
    // first; otherwise values set earlier could satisfy the checks.
    VSTGUI::X11PopupMenu::setStyle(defaults);
    makeShell();
    ASSERT_EQ(openOn(parent_), 1);
    const VSTGUI::X11PopupMenu::Style& style = VSTGUI::X11PopupMenu::getStyle();
    EXPECT_EQ(style.background, VSTGUI::CColor(0x10, 0x20, 0x30));
    EXPECT_EQ(style.hoverText, VSTGUI::CColor(0x40, 0x50, 0x60));
    EXPECT_EQ(style.separator, VSTGUI::CColor(0x70, 0x80, 0x90));
    // The one property value "DejaVu Serif-15" is split at the dash into the font name and the
    // size.
    EXPECT_EQ(style.fontName, "DejaVu Serif");
    EXPECT_EQ(style.fontSize, 15);
    EXPECT_EQ(style.text, defaults.text) << "what the skin does not give keeps the default";
    EXPECT_EQ(style.border, defaults.border);
    // The style outlives this editor and would colour the menus of later tests. The checks above
    // are expectations, not assertions, so a mismatch still reaches this reset.
    VSTGUI::X11PopupMenu::setStyle(defaults);
}

TEST_F(X11Editor, SentPressesReachAViewWithTheirButtonsAndDoubleClicks)
{
    makeShell();
    ASSERT_EQ(openOn(parent_), 1);
    auto* view = new RecordingView(CRect(10, 10, 110, 110));
    ASSERT_TRUE(editor_->getFrame()->addView(view));
    const Window child = editorWindow();

    // The positions are in the child window's coordinates, and each one falls inside the view's 10
    // to 110 square.
    sendButton(child, ButtonPress, 3, 20, 20, 1000, ShiftMask);
    sendButton(child, ButtonRelease, 3, 20, 20, 1010, ShiftMask);
    sendButton(child, ButtonPress, 1, 30, 30, 5000);
    sendButton(child, ButtonRelease, 1, 30, 30, 5050);
    sendButton(child, ButtonPress, 1, 32, 31, 5300); // 300 ms later, 2 px away: a double click
    sendButton(child, ButtonRelease, 1, 32, 31, 5350);
    // It comes 3700 ms after the press at 5300, on the same spot, so only the time rules out a
    // double click.
    sendButton(child, ButtonPress, 1, 32, 31, 9000); // too late for another
    sendButton(child, ButtonRelease, 1, 32, 31, 9050);
    // X numbers the wheel directions 4 to 7, so the first extra button of a mouse is 8, which the
    // view sees as kButton4.
    sendButton(child, ButtonPress, 8, 32, 31, 9500);
    sendButton(child, ButtonRelease, 8, 32, 31, 9550);
    ASSERT_TRUE(idleUntil([&] { return view->presses.size() == 5; })) << view->presses.size();
    EXPECT_EQ(view->presses, (std::vector<std::int32_t>{VSTGUI::kRButton | VSTGUI::kShift, VSTGUI::kLButton,
                                                        VSTGUI::kLButton | VSTGUI::kDoubleClick, VSTGUI::kLButton,
                                                        VSTGUI::kButton4}));
    EXPECT_EQ(view->releases.size(), 5u);
}

TEST_F(X11Editor, WheelButtonsScrollWithTheirAxisAndModifiers)
{
    makeShell();
    ASSERT_EQ(openOn(parent_), 1);
    auto* view = new RecordingView(CRect(0, 0, 400, 300));
    ASSERT_TRUE(editor_->getFrame()->addView(view));
    const Window child = editorWindow();
    const unsigned int buttons[] = {4, 5, 6, 7};
    // X reports a wheel step as a press and a release of a button: 4 and 5 for up and down, 6 and
    // 7 for left and right. The times follow from the button number: button 4 is pressed at 400
    // and released at 401.
    for (unsigned int b : buttons) {
        sendButton(child, ButtonPress, b, 50, 50, 100 * b, ControlMask);
        sendButton(child, ButtonRelease, b, 50, 50, 100 * b + 1, ControlMask);
    }
    // Eight events must give four wheel calls, since only the press of each pair scrolls.
    ASSERT_TRUE(idleUntil([&] { return view->wheels.size() == 4; })) << view->wheels.size();
    const RecordingView::Wheel expected[] = {{VSTGUI::kMouseWheelAxisY, 1.0f, VSTGUI::kControl},
                                             {VSTGUI::kMouseWheelAxisY, -1.0f, VSTGUI::kControl},
                                             {VSTGUI::kMouseWheelAxisX, 1.0f, VSTGUI::kControl},
                                             {VSTGUI::kMouseWheelAxisX, -1.0f, VSTGUI::kControl}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(view->wheels[i].axis, expected[i].axis) << i;
        EXPECT_EQ(view->wheels[i].distance, expected[i].distance) << i;
        EXPECT_EQ(view->wheels[i].buttons, expected[i].buttons) << i;
    }
    EXPECT_TRUE(view->presses.empty()) << "the wheel is no press";
}

TEST_F(X11Editor, KeysGoToTheFocusViewAndEnterAndLeaveDriveHover)
{
    makeShell();
    ASSERT_EQ(openOn(parent_), 1);
    auto* view = new RecordingView(CRect(10, 10, 110, 110));
    ASSERT_TRUE(editor_->getFrame()->addView(view));
    // Key events carry no target view, so without a focus view the recording view would have no
    // claim to them.
    editor_->getFrame()->setFocusView(view);
    const Window child = editorWindow();
    auto key = [&](KeySym sym, unsigned int state) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.display = host_;
        e.xkey.window = child;
        e.xkey.root = DefaultRootWindow(host_);
        // An X key event holds a keycode, not a symbol. The editor has to combine it with the
        // modifier state itself: the key of XK_a with ShiftMask must arrive as 'A'.
        e.xkey.keycode = XKeysymToKeycode(host_, sym);
        e.xkey.state = state;
        e.xkey.same_screen = True;
        XSendEvent(host_, child, False, NoEventMask, &e);
    };
    key(XK_a, ShiftMask);
    key(XK_Left, 0);
    key(XK_Return, ControlMask);
    ASSERT_TRUE(idleUntil([&] { return view->keys.size() == 3; })) << view->keys.size();
    EXPECT_EQ(view->keys[0].character, 'A');
    EXPECT_EQ(view->keys[0].modifier, VSTGUI::MODIFIER_SHIFT);
    // Keys without a printable character arrive as a virtual key, with the character left at 0.
    EXPECT_EQ(view->keys[1].virt, VSTGUI::VKEY_LEFT);
    EXPECT_EQ(view->keys[1].character, 0);
    EXPECT_EQ(view->keys[2].virt, VSTGUI::VKEY_RETURN);
    EXPECT_EQ(view->keys[2].modifier, VSTGUI::MODIFIER_CONTROL);

    auto crossing = [&](int type, int x, int y) {
        XEvent e{};
        e.xcrossing.type = type;
        e.xcrossing.display = host_;
        e.xcrossing.window = child;
        e.xcrossing.root = DefaultRootWindow(host_);
        e.xcrossing.x = x;
        e.xcrossing.y = y;
        // Marks a crossing caused by pointer movement, as opposed to one caused by a grab starting
        // or ending.
        e.xcrossing.mode = NotifyNormal;
        e.xcrossing.same_screen = True;
        XSendEvent(host_, child, False, NoEventMask, &e);
    };
    crossing(EnterNotify, 40, 40);
    // Waits for the enter before the leave is sent, so each crossing is seen to work by itself.
    ASSERT_TRUE(idleUntil([&] { return view->entered == 1; }));
    // x = 500 lies outside the 400 wide window, as it does when a pointer has really left.
    crossing(LeaveNotify, 500, 40);
    ASSERT_TRUE(idleUntil([&] { return view->exited == 1; }));
}

TEST_F(X11Editor, AnXdndDropFromAnotherClientArrivesAsFilePaths)
{
    makeShell();
    ASSERT_EQ(openOn(parent_), 1);
    auto* view = new RecordingView(CRect(0, 0, 400, 300));
    ASSERT_TRUE(editor_->getFrame()->addView(view));
    const Window target = editorWindow();

    // The window advertises the protocol version.
    const Atom aware = XInternAtom(host_, "XdndAware", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(host_, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data);
    ASSERT_NE(data, nullptr);
    // Xlib hands out property items of format 32 as an array of long, even where long has 64 bits,
    // so the version is read through a long pointer.
    EXPECT_EQ(*reinterpret_cast<long*>(data), 5);
    XFree(data);

    // The source: a window of the host's connection owning the drag selection.
    const Window source = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 1, 1, 0, 0, 0);
    // No event mask is needed: selection requests go to the selection's owner, and client messages
    // sent with an empty mask go to the window's creator.
    XSelectInput(host_, source, NoEventMask);
    const Atom selection = XInternAtom(host_, "XdndSelection", False);
    const Atom uriList = XInternAtom(host_, "text/uri-list", False);
    XSetSelectionOwner(host_, selection, source, CurrentTime);
    // Each message the source sends carries its own window in the first slot, so the target knows
    // where to send its answers. The other four slots depend on the message.
    auto message = [&](const char* name, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = host_;
        e.xclient.window = target;
        e.xclient.message_type = XInternAtom(host_, name, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(host_, target, False, NoEventMask, &e);
    };
    // The top byte holds the protocol version, 5 << 24 being 0x05000000. The lowest bit is clear,
    // which says that the offered types are all in the three slots that follow; here only the
    // first is used.
    message("XdndEnter", 5L << 24, static_cast<long>(uriList), None, None);
    // The position is packed into one long in root coordinates, x in the upper half and y in the
    // lower: x is 50 and y is 60.
    message("XdndPosition", 0, (50L << 16) | 60L, CurrentTime,
            static_cast<long>(XInternAtom(host_, "XdndActionCopy", False)));
    // The target answers with a status that accepts.
    bool accepted = false;
    ASSERT_TRUE(idleUntil([&] {
        XEvent e;
        // Takes only client messages for the source window and never blocks; other events stay
        // queued for the loop that serves the drop.
        while (XCheckTypedWindowEvent(host_, source, ClientMessage, &e))
            if (e.xclient.message_type == XInternAtom(host_, "XdndStatus", False))
                accepted = (e.xclient.data.l[1] & 1) != 0;
        return accepted;
    }));
    // Sent only once the status has accepted, as the protocol requires of a source.
    message("XdndDrop", 0, CurrentTime, 0, 0);
    // Answer the target's request for the data, then wait for its finish.
    bool served = false, finished = false, finishedAccepted = false;
    ASSERT_TRUE(idleUntil([&] {
        XEvent e;
        // XNextEvent blocks on an empty queue. Checking first lets the loop return to idleUntil,
        // whose idle call is what makes the editor go on with the drop.
        while (XPending(host_) > 0) {
            XNextEvent(host_, &e);
            if (e.type == SelectionRequest) {
                // The list covers the cases of the format: a comment line and an http address,
                // which must be left out, an escaped space that must be decoded, and a file
                // address with the host localhost. Four lines therefore give two paths.
                const std::string text = "# a comment\r\nfile:///tmp/a%20b.wav\r\nhttp://example/x.wav\r\n"
                                         "file://localhost/tmp/c.txt\r\n";
                // The data must be on the requestor's window before the notification goes out,
                // because the target reads the property as soon as it is told.
                XChangeProperty(host_, e.xselectionrequest.requestor, e.xselectionrequest.property,
                                e.xselectionrequest.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = e.xselectionrequest.requestor;
                reply.xselection.selection = e.xselectionrequest.selection;
                reply.xselection.target = e.xselectionrequest.target;
                reply.xselection.property = e.xselectionrequest.property;
                reply.xselection.time = e.xselectionrequest.time;
                XSendEvent(host_, e.xselectionrequest.requestor, False, NoEventMask, &reply);
                served = true;
            } else if (e.type == ClientMessage
                       && e.xclient.message_type == XInternAtom(host_, "XdndFinished", False)) {
                finished = true;
                // Here too the lowest bit of the second slot is the answer: whether the target
                // took the drop.
                finishedAccepted = (e.xclient.data.l[1] & 1) != 0;
            }
        }
        return finished;
    }));
    EXPECT_TRUE(served);
    EXPECT_TRUE(finishedAccepted);
    EXPECT_EQ(view->drops, 1);
    EXPECT_EQ(view->droppedPaths, (std::vector<std::string>{"/tmp/a b.wav", "/tmp/c.txt"}));
    XDestroyWindow(host_, source);
}

TEST_F(X11Editor, ABogusParentAnswersZeroAndTheHostsErrorHandlerStays)
{
    makeShell();
    hostErrors = 0;
    // Error handlers belong to the process, not to a connection, so the editor and the host
    // compete for one slot. The previous handler is kept to be put back at the end.
    XErrorHandler before = XSetErrorHandler(&countHostError);
    EXPECT_EQ(openOn(0x7FFFFF0), 0) << "not a window";
    EXPECT_EQ(VSTGUI::X11PlatformFrame::getDisplay(), nullptr) << "the connection closed with the failure";
    // Xlib has no call that only reads the handler. Setting the same one again returns the handler
    // that was in place and changes nothing.
    EXPECT_EQ(XSetErrorHandler(&countHostError), &countHostError) << "ours was restored";

    // While an editor is open, the host's own errors still reach the host's handler.
    ASSERT_EQ(openOn(parent_), 1);
    XWindowAttributes a;
    // Provokes an error on the host's own connection; the attributes are not read.
    XGetWindowAttributes(host_, 0x7FFFFF0, &a);
    XSync(host_, False);
    // The count has run since before the failed open, so exactly 1 also shows that the editor's
    // error about the bogus parent was not passed to the host's handler.
    EXPECT_EQ(hostErrors, 1);
    dispatch(effect(), effEditClose);

    // A handler the host installs while the editor is open stays after it closes.
    ASSERT_EQ(openOn(parent_), 1);
    XSetErrorHandler(&otherHostHandler);
    dispatch(effect(), effEditClose);
    // Puts back the handler from before the test and, with the same call, learns which one the
    // close left in place.
    EXPECT_EQ(XSetErrorHandler(before), &otherHostHandler);
}

TEST_F(X11Editor, AResizeMovesTheWindowAndTellsTheHost)
{
    makeShell();
    ASSERT_EQ(openOn(parent_), 1);
    ASSERT_TRUE(editor_->getFrame()->setSize(520, 330));
    // Gives the editor a turn before the server is asked for the window's new size.
    idle();
    XSync(host_, False);
    const XWindowAttributes a = attributes(editorWindow());
    EXPECT_EQ(a.width, 520);
    EXPECT_EQ(a.height, 330);
    const auto calls = ShellTest::hostCalls(audioMasterSizeWindow);
    // One resize must lead to one request, with the width in the index and the height in the
    // value.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 520);
    EXPECT_EQ(calls[0].value, 330);
}

TEST_F(X11Editor, TenOpenCloseCyclesLeaveNoWindowAndNoConnection)
{
    makeShell();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(openOn(parent_), 1) << "cycle " << i;
        idle();
        EXPECT_EQ(children(parent_).size(), 1u);
        dispatch(effect(), effEditClose);
        XSync(host_, False);
        EXPECT_TRUE(children(parent_).empty()) << "cycle " << i;
        // The editor's connection must close with each editor, not only at the end of the last
        // cycle.
        EXPECT_EQ(VSTGUI::X11PlatformFrame::getDisplay(), nullptr);
    }
}

TEST_F(X11Editor, AHostThatDestroysItsWindowFirstCanStillCloseAndReopen)
{
    makeShell();
    const Window first = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 500, 400, 0, 0, 0);
    XMapWindow(host_, first);
    XSync(host_, False);
    ASSERT_EQ(openOn(first), 1);
    // The wait cursor of a patch read reaches the window's platform frame.
    const bool busy = true;
    // Sent through the shell's event, as a loading patch would do, so the whole way from the shell
    // to the platform frame is covered.
    shell_->getEvents()->patchLoading.notify(shell_, busy);
    auto* platform = dynamic_cast<VSTGUI::X11PlatformFrame*>(editor_->getFrame()->getPlatformFrame());
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->getCursor(), VSTGUI::kCursorWait);

    XDestroyWindow(host_, first); // ours goes with it
    // The destruction must have happened on the server before the idles, so that the editor meets
    // a window that is already gone.
    XSync(host_, False);
    idle();
    // Idling more than once checks that the editor also survives calls made after it could have
    // noticed the loss.
    idle();
    dispatch(effect(), effEditClose);
    EXPECT_EQ(VSTGUI::X11PlatformFrame::getDisplay(), nullptr);
    ASSERT_EQ(openOn(parent_), 1);
    EXPECT_EQ(children(parent_).size(), 1u);
}

// ---- The product library, loaded as a host loads it ----

VstIntPtr silentHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    // A VST 2 entry point commonly asks for the host's version and returns no effect when the
    // answer is 0, so this one request needs a real answer.
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

TEST_F(X11Editor, TheProductLibraryOpensItsEditorAsAChildOfTheHostsWindow)
{
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a call. RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* library = dlopen(PRODUCT_LIBRARY_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Main = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Main>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    AEffect* product = entry(&silentHost);
    ASSERT_NE(product, nullptr);
    product->dispatcher(product, effOpen, 0, 0, nullptr, 0.0f);
    EXPECT_NE(product->flags & effFlagsHasEditor, 0);
    ERect* rect = nullptr;
    // The plug-in points rect at a rectangle of its own, so the test neither allocates nor frees
    // it.
    ASSERT_EQ(product->dispatcher(product, effEditGetRect, 0, 0, &rect, 0.0f), 1);
    ASSERT_NE(rect, nullptr);
    // The size is worked out before the editor opens and compared with the real window afterwards,
    // so the two answers must agree.
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    ASSERT_EQ(product->dispatcher(product, effEditOpen, 0, 0,
                                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_)), 0.0f),
              1);
    for (int i = 0; i < 3; ++i)
        product->dispatcher(product, effEditIdle, 0, 0, nullptr, 0.0f);
    XSync(host_, False);
    const Window child = editorWindow();
    ASSERT_NE(child, 0u);
    const XWindowAttributes a = attributes(child);
    EXPECT_EQ(a.width, width);
    EXPECT_EQ(a.height, height);
    product->dispatcher(product, effEditClose, 0, 0, nullptr, 0.0f);
    XSync(host_, False);
    EXPECT_TRUE(children(parent_).empty());
    // The effect must not be used after effClose. The library is unloaded last, because the
    // dispatcher's code lives in it.
    product->dispatcher(product, effClose, 0, 0, nullptr, 0.0f);
    dlclose(library);
}

// ---- The render host's screenshot ----

int runMinihost(const std::string& arguments, std::string& output)
{
    // Error output is merged into the captured text, so the tests can search messages from either
    // stream. The arguments pass through a shell, which is why the callers quote their paths.
    return KrvTest::runCommand(std::string(MINIHOST_EXE) + " " + arguments + " 2>&1", output);
}

TEST_F(X11Editor, MinihostSavesAScreenshotOfTheProductsEditor)
{
    KrvTest::TempDir folder("krv-editor-shot");
    const std::string png = folder.path() + "/editor.png";
    std::string output;
    ASSERT_EQ(runMinihost(std::string("editor '") + PRODUCT_LIBRARY_SO + "' '" + png + "' --idle 3", output), 0)
        << output;
    // Reading the file back proves that it is a usable image, and gives the size that the printed
    // message must name.
    VSTGUI::CBitmap shot(png);
    EXPECT_GT(shot.getWidth(), 0);
    EXPECT_NE(output.find("wrote"), std::string::npos) << output;
    EXPECT_NE(output.find(std::to_string(static_cast<int>(shot.getWidth())) + " x "
                          + std::to_string(static_cast<int>(shot.getHeight()))),
              std::string::npos)
        << output;

    // Emptied so that text from the first run cannot satisfy the search below.
    output.clear();
    // A library without an editor must make the program exit with 1 and say why.
    EXPECT_EQ(runMinihost(std::string("editor '") + SHELL_TEST_LIBRARY + "' '" + png + ".2'", output), 1);
    EXPECT_NE(output.find("has no editor"), std::string::npos) << output;
}

} // namespace
} // namespace EditorTest
