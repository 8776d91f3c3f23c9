// The clipboard as scripts read it ("getClipboardText"), on an X server of our own: another
// client owns the CLIPBOARD selection on a thread of its own and answers as a desktop program does.
#include "tests/gui/editor/XvfbServer.h"

#include "gui/view/CFrame.h"
#include "gui/view/IPlatformFrame.h"
#include "gui/view/VSTGUIEditorInterface.h"
#include "gui/view/X11PlatformFrame.h"
#include "gui/widgets/PanelItemScriptClasses.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace EditorTest {
namespace {

// A client owning CLIPBOARD: it answers UTF8_STRING requests with its text, or never answers.
class ClipboardOwner {
public:
    // Every Xlib call here comes before the thread starts, and from then until the destructor has
    // joined it only that thread uses display_, so the connection needs no lock. The X server must
    // be running: the fixture skips the test otherwise.
    ClipboardOwner(const std::string& text, bool answers) : text_(text), answers_(answers)
    {
        display_ = XOpenDisplay(XvfbServer::instance()->display().c_str());
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        // Waits until the server has handled the ownership request, so a read made right after
        // construction already finds this owner.
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClipboardOwner()
    {
        // The thread must end before the connection is closed under it. Destroying the window then
        // leaves CLIPBOARD with no owner.
        stop_ = true;
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

private:
    void serve()
    {
        while (!stop_) {
            // XNextEvent blocks on an empty queue, so it is called only while events are pending;
            // otherwise stop_ would go unseen and the join would hang.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                // A silent owner still takes the request off the queue but sends nothing back, so
                // the requestor has to give up by itself.
                if (event.type == SelectionRequest && answers_)
                    answer(event.xselectionrequest);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void answer(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // None tells the requestor that the conversion was refused; it stays so for any target but
        // UTF8_STRING.
        reply.property = None;
        if (request.target == utf8_) {
            // The text is stored on the requestor's window before the notification goes out, since
            // the requestor reads it on that event. With format 8 the length counts bytes: the
            // first test text has 6 characters but passes 9.
            XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
            reply.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    std::string text_;
    bool answers_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = None;
    Atom utf8_ = None;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (XvfbServer::instance() == nullptr)
            GTEST_SKIP() << XvfbServer::missingReason();
        ::unsetenv("KRV_HEADLESS");
        VSTGUI::IPlatformFrame::setHeadless(false);
        host_ = XOpenDisplay(XvfbServer::instance()->display().c_str());
        ASSERT_NE(host_, nullptr);
        parent_ = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 200, 100, 0, 0, 0);
        XMapWindow(host_, parent_);
        // The window must exist on the server before its id is handed to the frame, as another
        // connection could not use it yet.
        XSync(host_, False);
        frame_ = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 200, 100), &editor_);
        ASSERT_TRUE(frame_->open(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_)),
                                 VSTGUI::PlatformType::kX11Window));
        ASSERT_NE(VSTGUI::X11PlatformFrame::getDisplay(), nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a skip or a failed assertion in SetUp, hence the null checks.
        // The frame closes before the parent window it was opened in is destroyed.
        if (frame_)
            frame_->close();
        if (host_) {
            XDestroyWindow(host_, parent_);
            XCloseDisplay(host_);
        }
    }

    VSTGUI::VSTGUIEditorInterface editor_;
    VSTGUI::CFrame* frame_ = nullptr;
    Display* host_ = nullptr;
    Window parent_ = 0;
};

// The steps build on each other: the text read first is what the next two reads must return.
TEST_F(X11Clipboard, ScriptsReadTheOwnersTextAndKeepTheLastOneWhenNobodyAnswers)
{
    {
        ClipboardOwner owner("caf\xC3\xA9 \xE2\x99\xAA", true);
        EXPECT_EQ(Krv::readScriptClipboardText(), "caf\xC3\xA9 \xE2\x99\xAA");
    }
    // The owner is gone: no owner at all.
    EXPECT_EQ(Krv::readScriptClipboardText(), "caf\xC3\xA9 \xE2\x99\xAA");
    {
        // An owner that never answers: the wait ends with the last text.
        ClipboardOwner silent("never", false);
        // The silent owner's own text differs from the expected one, so a read that somehow got it
        // would fail here.
        EXPECT_EQ(Krv::readScriptClipboardText(), "caf\xC3\xA9 \xE2\x99\xAA");
    }
    {
        ClipboardOwner next("second", true);
        // A read that ended without an answer must not keep the next owner's text from replacing
        // the remembered one.
        EXPECT_EQ(Krv::readScriptClipboardText(), "second");
    }
}

} // namespace
} // namespace EditorTest
