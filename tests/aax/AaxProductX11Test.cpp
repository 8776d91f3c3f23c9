// The product's editor inside an AAX view: an X11 window of the test host (Xvfb of our own) in a
// native-window container (type 3) opens the editor as its child.
#include "hosts/aaxtesthost/AaxInstance.h"
#include "hosts/aaxtesthost/AaxPluginLibrary.h"
#include "hosts/aaxtesthost/HostController.h"
#include "tests/gui/editor/XvfbServer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace AaxTestHost;

// The product's editor draws text through fontconfig and cairo, whose caches live as long as the
// process, not the product library; LeakSanitizer counts them once the library is unloaded.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n";
}

namespace {

std::vector<Window> children(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    XQueryTree(display, window, &root, &parent, &list, &count);
    std::vector<Window> result(list, list + count);
    if (list != nullptr)
        XFree(list);
    return result;
}

TEST(AaxProductX11, ANativeWindowContainerOpensTheEditorAsItsChild)
{
    if (EditorTest::XvfbServer::instance() == nullptr)
        GTEST_SKIP() << EditorTest::XvfbServer::missingReason();
    Display* display = XOpenDisplay(EditorTest::XvfbServer::instance()->display().c_str());
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    auto library = std::make_unique<AaxPluginLibrary>(PRODUCT_LIBRARY_SO);
    ASSERT_EQ(library->startup(), 0);
    ASSERT_EQ(library->registerPlugin(), 0);
    {
        AaxInstance instance(library->effect(), 0, 48000.0f, 1024);
        AAX_IEffectGUI* gui = instance.gui();
        ASSERT_NE(gui, nullptr);
        AAX_Point size{};
        ASSERT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);

        auto* container = new ViewContainer(AAX_eViewContainer_Type_NativeWindow,
                                            reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)));
        EXPECT_EQ(gui->SetViewContainer(container), AAX_SUCCESS);
        XSync(display, False);
        const auto opened = children(display, window);
        ASSERT_EQ(opened.size(), 1u);
        XWindowAttributes a{};
        XGetWindowAttributes(display, opened[0], &a);
        EXPECT_EQ(a.width, static_cast<int>(size.horz));
        EXPECT_EQ(a.height, static_cast<int>(size.vert));

        AAX_Rect dirty{0.0f, 0.0f, size.horz, size.vert};
        EXPECT_EQ(gui->Draw(&dirty), AAX_SUCCESS);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(gui->TimerWakeup(), AAX_SUCCESS);

        EXPECT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
        XSync(display, False);
        EXPECT_TRUE(children(display, window).empty()) << "letting the container go closes the editor";
        container->Release();
        instance.releaseGui();
    }
    EXPECT_EQ(library->canUnloadNow(), 0);
    EXPECT_EQ(library->shutdown(), 0);
    library.reset();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

} // namespace
