// The option menus' X11 pop-up under real X input (XTest on an Xvfb of each test's own): a frame
// of ours in a window of the test, a menu popped up from it, and a driver thread acting as the
// user while the test's thread is inside the pop-up's loop.
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/XTestInput.h"
#include "tests/gui/editor/XvfbServer.h"

#include "framework/thread/MainThread.h"
#include "gui/view/CFrame.h"
#include "gui/view/COptionMenu.h"
#include "gui/view/X11PlatformFrame.h"
#include "gui/view/X11PopupMenu.h"

#include <memory>

namespace XTestInput {
namespace {

using VSTGUI::CMenuItem;
using VSTGUI::COptionMenu;
using VSTGUI::CRect;
using VSTGUI::SharedPointer;
using VSTGUI::X11PopupMenu;

constexpr int kPerColumn = 3;

class X11Popup : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!EditorTest::XvfbServer::installed())
            GTEST_SKIP() << EditorTest::XvfbServer::missingReason();
        XInitThreads();
        XSetErrorHandler(&ignoreXError);
        server_ = EditorTest::XvfbServer::start();
        ASSERT_NE(server_, nullptr);
        host_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(host_, nullptr);
        VSTGUI::IPlatformFrame::setHeadless(false);
        parent_ = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 400, 300, 0, 0, 0);
        XMapWindow(host_, parent_);
        XSync(host_, False);
        frame_ = new VSTGUI::CFrame(CRect(0, 0, 400, 300), nullptr);
        ASSERT_TRUE(frame_->open(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_)),
                                 VSTGUI::PlatformType::kX11Window));
        // Title, checked, disabled | separator, submenu, plain: two columns of three.
        menu_ = SharedPointer<COptionMenu>(new COptionMenu(CRect(50, 40, 50, 40), nullptr, 0), true);
        menu_->addEntry("Group", -1, CMenuItem::kTitle);
        menu_->addEntry("One", -1, CMenuItem::kChecked);
        menu_->addEntry("Off", -1, CMenuItem::kDisabled);
        menu_->addSeparator();
        SharedPointer<COptionMenu> more(new COptionMenu(CRect(), nullptr, 0), true);
        more->addEntry("A");
        more->addEntry("B");
        menu_->addEntry(more.get(), "More");
        menu_->addEntry("Two");
        menu_->setNbItemsPerColumn(kPerColumn);
        menu_->remember(); // the frame's reference
        frame_->addView(menu_.get());
    }
    void TearDown() override
    {
        if (frame_ != nullptr)
            frame_->close(); // and releases it
        frame_ = nullptr;
        if (host_ != nullptr) {
            XDestroyWindow(host_, parent_);
            XCloseDisplay(host_);
        }
    }

    // Pops the menu up on the test's thread, as the main thread, while the driver acts.
    bool popup(const std::function<void(Display*)>& steps)
    {
        Driver driver(steps);
        Sunfold::MainThread::Lock lock;
        const bool chosen = menu_->popup();
        driver.join();
        return chosen;
    }

    std::unique_ptr<EditorTest::XvfbServer> server_;
    Display* host_ = nullptr;
    Window parent_ = 0;
    VSTGUI::CFrame* frame_ = nullptr;
    SharedPointer<COptionMenu> menu_;
};

// The middle of an item of a pop-up laid out in columns of `perColumn`, `columns` wide.
void pointAt(Display* d, const Box& popup, int index, int perColumn, int columns)
{
    const int columnWidth = (popup.width - 2 * static_cast<int>(X11PopupMenu::kBorder)) / columns;
    const int x = popup.x + static_cast<int>(X11PopupMenu::kBorder) + (index / perColumn) * columnWidth + columnWidth / 2;
    const int y = popup.y
                  + static_cast<int>(X11PopupMenu::kBorder + (index % perColumn) * X11PopupMenu::kItemHeight
                                     + X11PopupMenu::kItemHeight / 2);
    moveTo(d, x, y);
}

TEST_F(X11Popup, OpensInColumnsAtTheMenusPointAndHoldsThePointerAndKeyboard)
{
    Box shown;
    int pointerGrab = -1, keyboardGrab = -1;
    const bool chosen = popup([&](Display* d) {
        shown = waitForPopup(d);
        // Another client cannot take what the pop-up holds.
        pointerGrab = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                   None, CurrentTime);
        keyboardGrab = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        tap(d, XK_Escape);
        waitFor([&] { return popups(d).empty(); });
    });
    EXPECT_FALSE(chosen);
    ASSERT_GT(shown.width, 0);
    EXPECT_EQ(shown.x, 50);
    EXPECT_EQ(shown.y, 40);
    EXPECT_EQ(shown.height, static_cast<int>(2 * X11PopupMenu::kBorder + kPerColumn * X11PopupMenu::kItemHeight));
    EXPECT_GE(shown.width, static_cast<int>(2 * X11PopupMenu::kBorder + 2 * X11PopupMenu::kColumnWidth));
    EXPECT_EQ(pointerGrab, AlreadyGrabbed);
    EXPECT_EQ(keyboardGrab, AlreadyGrabbed);
    EXPECT_TRUE(popups(host_).empty());
}

TEST_F(X11Popup, TitlesDisabledItemsAndSeparatorsAreNoChoiceAndASubmenuOpensOnHover)
{
    Box sub;
    const bool chosen = popup([&](Display* d) {
        const Box shown = waitForPopup(d);
        if (shown.width == 0)
            return;
        for (int index : {0, 2, 3}) { // title, disabled, separator
            pointAt(d, shown, index, kPerColumn, 2);
            button(d, 1, true);
            button(d, 1, false);
        }
        // Had a click chosen or closed, there would be no submenu to open and another answer.
        pointAt(d, shown, 4, kPerColumn, 2);
        waitFor([&] { return popups(d).size() == 2; });
        const std::vector<Window> open = popups(d);
        if (open.size() != 2)
            return;
        for (Window w : open) {
            const Box b = rootBox(d, w);
            if (b.x != shown.x)
                sub = b;
        }
        pointAt(d, sub, 1, 2, 1);
        button(d, 1, true);
        button(d, 1, false);
        closedByChoice(d);
    });
    ASSERT_GT(sub.width, 0) << "pointing at More opened no submenu";
    EXPECT_EQ(sub.height, static_cast<int>(2 * X11PopupMenu::kBorder + 2 * X11PopupMenu::kItemHeight));
    EXPECT_TRUE(chosen);
    EXPECT_EQ(menu_->getLastResult(), 4);
    std::int32_t index = -1;
    COptionMenu* holder = menu_->getLastItemMenu(index);
    EXPECT_EQ(holder, menu_->getEntry(4)->getSubmenu());
    EXPECT_EQ(index, 1);
}

TEST_F(X11Popup, KeysMoveOverWhatCanBeChosenAndReturnChooses)
{
    struct Case {
        std::vector<KeySym> keys;
        bool chosen;
        std::int32_t result;
    };
    const Case cases[] = {
        {{XK_Down, XK_Return}, true, 1},                  // past the title
        {{XK_Down, XK_Down, XK_Down, XK_Return}, true, 5}, // past the disabled item and the separator
        {{XK_Up, XK_Return}, true, 5},                    // from the end
        {{XK_Down, XK_Down, XK_Right, XK_Down, XK_Return}, true, 4},
        {{XK_Down, XK_Escape}, false, -1},
    };
    for (const Case& c : cases) {
        const bool chosen = popup([&](Display* d) {
            if (waitForPopup(d).width == 0)
                return;
            for (KeySym k : c.keys)
                tap(d, k);
            if (!waitFor([&] { return popups(d).empty(); }, std::chrono::seconds(3)))
                tap(d, XK_Escape);
            waitFor([&] { return popups(d).empty(); });
        });
        EXPECT_EQ(chosen, c.chosen) << c.keys.size();
        EXPECT_EQ(menu_->getLastResult(), c.result) << c.keys.size();
    }
}

TEST_F(X11Popup, TheReleaseOfTheOpeningClickChoosesNothingButADragToAnItemDoes)
{
    // The opening click is still down, over the row of One, as the menu opens.
    const int oneY = 40 + static_cast<int>(X11PopupMenu::kBorder + 1.5 * X11PopupMenu::kItemHeight);
    XTestFakeMotionEvent(host_, -1, 55, oneY, CurrentTime);
    XTestFakeButtonEvent(host_, 1, True, CurrentTime);
    XSync(host_, False);
    const bool chosen = popup([&](Display* d) {
        const Box shown = waitForPopup(d);
        if (shown.width == 0)
            return;
        moveTo(d, 56, oneY); // a pixel on, the same item
        button(d, 1, false); // had it chosen One, the answer would be 1
        // Pressed again, dragged to Two, released.
        button(d, 1, true);
        pointAt(d, shown, 5, kPerColumn, 2);
        button(d, 1, false);
        closedByChoice(d);
    });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(menu_->getLastResult(), 5);
}

} // namespace
} // namespace XTestInput
