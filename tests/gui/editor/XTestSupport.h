#pragma once
// The product's editor under real X input: an X server of each test's own, the product library
// loaded by the render host's plug-in loader with the render host's mini-host answers, its editor
// opened in a window of the test (the host's window, at the root's top left corner).
#include "gui/view/X11PopupMenu.h"
#include "hosts/minihost/PluginInstance.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "tests/gui/XTestInput.h"
#include "tests/gui/editor/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace XTestInput {

// The "key = value" lines of a style sheet (a look the test places items by).
inline std::map<std::string, std::string> readLook(const std::string& path)
{
    std::map<std::string, std::string> look;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            s.erase(s.find_last_not_of(" \t\r") + 1);
            return s;
        };
        look[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return look;
}

// "WxH" or "XxY".
inline std::pair<int, int> pairOf(const std::string& text)
{
    std::pair<int, int> p{-1, -1};
    char x = 0;
    std::istringstream(text) >> p.first >> x >> p.second;
    return p;
}

// The middle of item `index` of a one-column pop-up.
inline int itemCenterY(const Box& popup, int index)
{
    return popup.y + static_cast<int>(VSTGUI::X11PopupMenu::kBorder + index * VSTGUI::X11PopupMenu::kItemHeight
                                      + VSTGUI::X11PopupMenu::kItemHeight / 2);
}
// A pop-up's height for that many rows.
inline int popupHeight(int rows)
{
    return static_cast<int>(2 * VSTGUI::X11PopupMenu::kBorder + rows * VSTGUI::X11PopupMenu::kItemHeight);
}

class ProductEditor : public ::testing::Test {
protected:
    static constexpr int kIoButtonX = 10, kIoButtonY = 10; // inside the I/O button at (4, 4, 36, 24)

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
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(host_, &event, &error, &major, &minor)) << "the server has no XTEST";

        dataRoot_ = std::make_unique<KrvTest::TempDir>("krv-xtest");
        const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        std::filesystem::copy_file(PRODUCT_ARCHIVE, folder + "Plinkette 2.krvz");
        ::setenv("KRV_DATA_ROOT", dataRoot_->path().c_str(), 1);
        ::setenv("KRV_HEADLESS", "0", 1);
    }

    void TearDown() override
    {
        if (plugin_) {
            if (editorOpen_)
                dispatch(effEditClose);
            plugin_.reset();
        }
        if (host_ != nullptr) {
            if (parent_ != 0)
                XDestroyWindow(host_, parent_);
            XCloseDisplay(host_);
        }
        host_ = nullptr;
        server_.reset();
    }

    // The product with the render host's answers, its editor open in the host's window; what
    // `prepare` does to the instance (a project's state, a resume) comes before the opening.
    void openEditor(const std::function<void(Minihost::VstHost&)>& configure = {},
                    const std::function<void(Minihost::PluginInstance&)>& prepare = {})
    {
        plugin_ = std::make_unique<Minihost::PluginInstance>(library_, hostSettings_);
        Minihost::VstHost& h = plugin_->host();
        h.describeRender("/work/phrase.txt", "/tmp/take.wav", 2);
        picojson::value config = h.configuration();
        config.get<picojson::object>()["deviceBackend"] = picojson::value("alsa");
        h.setConfiguration(config);
        if (configure)
            configure(h);
        if (prepare)
            prepare(*plugin_);
        ERect* rect = nullptr;
        ASSERT_EQ(dispatch(effEditGetRect, 0, &rect), 1);
        width_ = rect->right - rect->left;
        height_ = rect->bottom - rect->top;
        parent_ = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, static_cast<unsigned>(width_),
                                      static_cast<unsigned>(height_), 0, 0, 0);
        XMapWindow(host_, parent_);
        XSync(host_, False);
        ASSERT_EQ(dispatch(effEditOpen, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_))), 1);
        editorOpen_ = true;
        idle(3);
    }

    // Packs the folder with the built krvzpack into "<name>.krvz" beside the product's archive.
    testing::AssertionResult packBesideProduct(const std::string& folder, const std::string& name)
    {
        std::ostringstream command;
        command << "'" << KRVZPACK_EXE << "' '" << folder << "' '" << dataRoot_->path() << "/Wrenfield/Plinkette 2/"
                << name << ".krvz' 2>&1";
        std::string output;
        if (KrvTest::runCommand(command.str(), output) != 0)
            return testing::AssertionFailure() << "krvzpack " << folder << ": " << output;
        return testing::AssertionSuccess();
    }

    VstIntPtr dispatch(VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr, VstInt32 index = 0)
    {
        AEffect* e = plugin_->effect();
        return e->dispatcher(e, opcode, index, value, ptr, 0.0f);
    }
    void idle(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            XSync(host_, False);
            dispatch(effEditIdle);
        }
    }
    // Idles the editor (a pop-up's loop may run inside) until the condition holds, at most 10 s.
    bool idleUntil(const std::function<bool()>& done)
    {
        return waitFor([&] {
            idle();
            return done();
        });
    }
    // Host calls that run the editor's ticks while the test waits for the X server.
    bool settle() { return idleUntil([] { return true; }) && (idle(5), true); }
    // A picture of the host's window (0xRRGGBB pixels) once the editor's drawing has reached the
    // X server: the plug-in sends what it draws at a host call, and the server may answer the
    // test's own request before it has drawn that, the more so on a busy machine. So a picture
    // counts once another idle call shows the same one, and it is not the window's empty black.
    std::vector<unsigned long> settledPicture(const std::function<std::vector<unsigned long>()>& take)
    {
        std::vector<unsigned long> last = take();
        std::vector<unsigned long> now;
        const bool settled = idleUntil([&] {
            now = take();
            const bool same = now == last;
            last = now;
            return same && std::any_of(now.begin(), now.end(), [](unsigned long p) { return p != 0; });
        });
        EXPECT_TRUE(settled) << "the editor's picture did not settle";
        return now;
    }

    std::string parameterDisplay(int index)
    {
        char text[64] = {};
        dispatch(effGetParamDisplay, 0, text, index);
        return text;
    }
    std::vector<VstIntPtr> requestsSince(std::size_t before) const
    {
        const auto& all = plugin_->host().miniHostRequests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }
    std::size_t requestCount() const { return plugin_->host().miniHostRequests().size(); }

    // What a pop-up chooser did: the pop-up's box (empty when none opened) and whether clicking
    // the item closed it.
    struct Chosen {
        Box popup;
        bool closed = false;
    };
    // Opens a pop-up with the click at (x, y) and clicks its item `index` (one column), the
    // pop-up's loop running in the host's idle calls meanwhile.
    Chosen chooseFromPopup(int x, int y, unsigned int button, int index)
    {
        Chosen result;
        Driver driver([&](Display* d) {
            result.popup = waitForPopup(d);
            if (result.popup.width == 0)
                return;
            clickAt(d, result.popup.centerX(), itemCenterY(result.popup, index));
            result.closed = closedByChoice(d);
        });
        clickAt(host_, x, y, button);
        idleUntil([&] { return driver.done(); });
        driver.join();
        return result;
    }

    // The I/O panel: a left click on the I/O button; it is centred in the editor.
    void openIoPanel()
    {
        clickAt(host_, kIoButtonX, kIoButtonY);
        settle();
    }
    int panelLeft() const { return (width_ - 320) / 2; }
    int panelTop() const { return (height_ - 236) / 2; }

    // The rate, block size and process level the host gives the product.
    Minihost::VstHost::Settings hostSettings_;
    std::unique_ptr<EditorTest::XvfbServer> server_;
    std::unique_ptr<KrvTest::TempDir> dataRoot_;
    Display* host_ = nullptr;
    Window parent_ = 0;
    std::unique_ptr<Minihost::PluginInstance> plugin_;
    // The library openEditor loads.
    std::string library_ = PRODUCT_LIBRARY_SO;
    bool editorOpen_ = false;
    int width_ = 0, height_ = 0;
};

} // namespace XTestInput
