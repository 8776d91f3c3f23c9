// The product's pop-up menus under real X input (XTest on an Xvfb of each test's own), in the
// render host's mini host: the menus open as windows of their own, what is chosen in them reaches
// the host, and while one is open other threads' host calls go through and a close of its editor
// ends it, while a close of another instance's editor leaves it open.
#include "tests/gui/editor/XTestSupport.h"

#include "gui/view/X11PopupMenu.h"
#include "plugin/shell/MiniHostProtocol.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

namespace XTestInput {
namespace {

// True when the code occurs at least once among the requests; order and repeats do not count, and
// an empty list gives false.
bool sent(const std::vector<VstIntPtr>& requests, VstIntPtr code)
{
    return std::find(requests.begin(), requests.end(), code) != requests.end();
}

class PopupMenus : public ProductEditor {};

TEST_F(PopupMenus, ARightClickOnTheIoButtonPopsUpAWindowWhoseItemResetsTheAudioEngine)
{
    openEditor();
    // No pop-up may exist yet, so the one found after the click is the one that click opened.
    ASSERT_TRUE(popups(host_).empty());
    // The count taken here leaves out the requests of the editor's opening: what is examined below
    // came after this point.
    const std::size_t before = requestCount();
    const Chosen chosen = chooseFromPopup(kIoButtonX, kIoButtonY, 3, 0);
    ASSERT_GT(chosen.popup.width, 0) << "no pop-up window appeared";
    // At the click, one item high.
    EXPECT_EQ(chosen.popup.x, kIoButtonX);
    EXPECT_EQ(chosen.popup.y, kIoButtonY);
    EXPECT_EQ(chosen.popup.height, popupHeight(1));
    EXPECT_TRUE(chosen.closed);
    EXPECT_TRUE(sent(requestsSince(before), MiniHost::kApplyConfig));
    EXPECT_TRUE(plugin_->host().takeResetRequest());
}

TEST_F(PopupMenus, EscapeOrAClickOutsideCancelsWithNoChange)
{
    // Each way of cancelling gets the pop-up's box, since a point outside it can only be told once
    // the menu is up.
    struct Case {
        const char* name;
        std::function<void(Display*, const Box&)> cancel;
    };
    const Case cases[] = {
        {"Escape", [](Display* d, const Box&) { tap(d, XK_Escape); }},
        {"a click outside", [](Display* d, const Box& popup) { clickAt(d, popup.x + popup.width + 40, popup.y + 200); }},
    };
    // One editor serves both cases, so the second also shows that a menu opens again after a
    // cancelled one.
    openEditor();
    for (const Case& c : cases) {
        const std::size_t before = requestCount();
        Box shown;
        bool gone = false;
        // Started before the click, so that it is already looking for the pop-up while the test's
        // thread idles the editor. What it writes to shown and gone is read only after the join.
        Driver driver([&](Display* d) {
            shown = waitForPopup(d);
            // With no pop-up the box keeps its zero width, and the test reports that after the
            // join.
            if (shown.width == 0)
                return;
            moveTo(d, shown.centerX(), itemCenterY(shown, 0)); // the item lit, not chosen
            c.cancel(d, shown);
            gone = waitFor([&] { return popups(d).empty(); });
        });
        clickAt(host_, kIoButtonX, kIoButtonY, 3);
        ASSERT_TRUE(idleUntil([&] { return driver.done(); })) << c.name;
        driver.join();
        settle();
        ASSERT_GT(shown.width, 0) << c.name;
        EXPECT_TRUE(gone) << c.name;
        // Stricter than looking for one code: a cancelled menu may send no request at all.
        EXPECT_EQ(requestsSince(before), std::vector<VstIntPtr>()) << c.name;
        EXPECT_FALSE(plugin_->host().takeResetRequest()) << c.name;
    }
}

TEST_F(PopupMenus, ChoosingASampleRateFromThePanelsSelectorSendsItToTheHost)
{
    openEditor();
    openIoPanel();
    // Counted after the panel is open, so its opening cannot pass for the choice.
    const std::size_t before = requestCount();
    // 44100, 48000, 88200, 96000, 176400, 192000.
    const Chosen chosen = chooseFromPopup(panelLeft() + 20 + 140, panelTop() + 104 + 12, 1, 3);
    ASSERT_GT(chosen.popup.width, 0) << "the selector opened no pop-up";
    EXPECT_EQ(chosen.popup.height, popupHeight(6));
    EXPECT_TRUE(chosen.closed);
    EXPECT_TRUE(sent(requestsSince(before), MiniHost::kApplyConfig));
    // Entries count from 0, so entry 3 of the six rates is 96000.
    EXPECT_EQ(plugin_->host().configuration().get("sampleRate").to_double(0), 96000.0);
}

TEST_F(PopupMenus, AParameterSetFromAnotherThreadWhileAPopupIsOpenReturnsAtOnce)
{
    openEditor();
    AEffect* effect = plugin_->effect();
    bool returned = false;
    bool stillOpen = false;
    Driver driver([&](Display* d) {
        if (waitForPopup(d).width == 0)
            return;
        // A further thread makes the call, so the driver can time it instead of being stuck in it.
        // The future's destructor waits for the call to end, so a call held up by the menu could
        // end only because Escape closes the menu before this function returns.
        auto set = std::async(std::launch::async, [&] { effect->setParameter(effect, 0, 0.25f); });
        returned = set.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Read before Escape: the call must have returned with the menu still up, not because it
        // had closed.
        stillOpen = !popups(d).empty();
        tap(d, XK_Escape);
        waitFor([&] { return popups(d).empty(); });
    });
    clickAt(host_, kIoButtonX, kIoButtonY, 3);
    ASSERT_TRUE(idleUntil([&] { return driver.done(); }));
    driver.join();
    EXPECT_TRUE(returned) << "setParameter waited for the pop-up";
    EXPECT_TRUE(stillOpen);
    // The value must also have been applied, not dropped while the menu was open.
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.25f);
}

TEST_F(PopupMenus, ClosingTheEditorFromAnotherThreadEndsAnOpenPopupWithNoChoice)
{
    openEditor();
    const std::size_t before = requestCount();
    bool closed = false;
    bool gone = false;
    Driver driver([&](Display* d) {
        const Box shown = waitForPopup(d);
        if (shown.width == 0)
            return;
        // With the pointer on the item, a close that took it for chosen would show up as a request
        // below.
        moveTo(d, shown.centerX(), itemCenterY(shown, 0));
        dispatch(effEditClose);
        closed = true;
        // Looked at once, without waiting: the pop-up must be gone by the time the close returns.
        gone = popups(d).empty();
    });
    clickAt(host_, kIoButtonX, kIoButtonY, 3);
    ASSERT_TRUE(idleUntil([&] { return driver.done(); }));
    driver.join();
    // The close went straight to the plug-in from the driver, so the fixture's flag is brought in
    // line by hand, after the join.
    editorOpen_ = false;
    EXPECT_TRUE(closed);
    EXPECT_TRUE(gone) << "the pop-up outlived its editor";
    EXPECT_EQ(requestsSince(before), std::vector<VstIntPtr>());
    // The server's list of the parent's children must be empty: the editor's own window went with
    // the close too. The list is the caller's to free and is null when there are no children.
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(host_, parent_, &root, &up, &children, &count);
    if (children != nullptr)
        XFree(children);
    EXPECT_EQ(count, 0u) << "the editor's window stayed";
}

TEST_F(PopupMenus, ClosingAnotherInstancesEditorOrTheInstanceLeavesAnOpenPopupOpen)
{
    struct Case {
        const char* name;
        bool wholeInstance; // effClose (with its editor open) rather than effEditClose
    };
    const Case cases[] = {{"its editor closed", false}, {"it closed with its editor open", true}};
    openEditor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second instance of the product in the process, its editor open in a window of its own.
        auto other = std::make_unique<Minihost::PluginInstance>(PRODUCT_LIBRARY_SO, Minihost::VstHost::Settings());
        // Placed 8 pixels below the editor's height, to keep clear of the editor and the point
        // clicked in it.
        const Window otherParent = XCreateSimpleWindow(
            host_, DefaultRootWindow(host_), 0, height_ + 8, static_cast<unsigned>(width_), 100, 0, 0, 0);
        XMapWindow(host_, otherParent);
        // Waits until the server has handled the creation and mapping, so that the window's id is
        // valid for whoever uses it next.
        XSync(host_, False);
        // Belongs to the second instance and dies with it: the case that resets the instance must
        // not use it afterwards.
        AEffect* e = other->effect();
        ASSERT_EQ(e->dispatcher(
                      e, effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(otherParent)), 0.0f),
                  1);
        e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);

        bool stillOpen = false;
        bool chosen = false;
        Driver driver([&](Display* d) {
            const Box shown = waitForPopup(d);
            if (shown.width == 0)
                return;
            moveTo(d, shown.centerX(), itemCenterY(shown, 0));
            if (c.wholeInstance)
                other.reset(); // effClose, then the library let go
            else
                e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
            // Given the time to end it, the pop-up is still there, holding the pointer and keys.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Both must hold: a window still shown but without its grab would no longer be a
            // working menu.
            stillOpen = !popups(d).empty() && grabbedByOthers(d);
            clickAt(d, shown.centerX(), itemCenterY(shown, 0));
            chosen = closedByChoice(d);
        });
        clickAt(host_, kIoButtonX, kIoButtonY, 3);
        ASSERT_TRUE(idleUntil([&] { return driver.done(); }));
        driver.join();
        // Does nothing where the driver has already let the instance go; otherwise the instance
        // ends here, before the window its editor was given is destroyed.
        other.reset();
        XDestroyWindow(host_, otherParent);
        EXPECT_TRUE(stillOpen) << "another instance's close ended the pop-up";
        EXPECT_TRUE(chosen);
        EXPECT_TRUE(plugin_->host().takeResetRequest()) << "the choice did not reach the host";
    }
}

} // namespace
} // namespace XTestInput
