#pragma once
// The performance widgets over the VST 2 shell of a test instrument: a root UI on an offscreen
// frame whose plug-in is the shell, whose user edits reach the shell's hub as a front end's do and
// whose edit brackets reach the shell's beginEdit and endEdit; the hub is an engine hub, so the
// product items find it; the host callback records every call and the MIDI it is sent; the
// script context records every hook. The style is tests/gui/fixtures/performance/ with strips
// drawn at set-up. The test thread holds the main lock.
#include "RootTestSupport.h"

#include "engine/events/PluginEvents.h"
#include "framework/midi/KeyboardState.h"
#include "framework/thread/MainThread.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <array>
#include <cstdio>
#include <optional>

namespace KrvTest {

// The strips of the performance sheet, drawn into a skin folder.
inline void writePerformanceStrips(const std::string& skin)
{
    const VSTGUI::CColor ivory(240, 240, 230), pressedWhite(160, 200, 255), ebony(20, 20, 20),
        pressedBlack(60, 90, 160);
    writeStrip(skin + "/white.png", 20, 240, {ivory, pressedWhite});
    writeStrip(skin + "/black.png", 12, 160, {ebony, pressedBlack});
    // The lit frame's upper half blue, its lower half green: a half-full bar shows only green.
    writeStrip(skin + "/vu.png", 10, 50, {VSTGUI::CColor(0, 40, 0), VSTGUI::CColor(0, 40, 0), kBlue, kGreen});
    writeStrip(skin + "/vuwide.png", 200, 10, {VSTGUI::CColor(0, 40, 0), kGreen});
    writeStrip(skin + "/led.png", 10, 10, {VSTGUI::CColor(0, 0, 0), kRed});
    writeStrip(skin + "/padbg.png", 40, 40, {VSTGUI::CColor(60, 60, 60)});
    writeStrip(skin + "/padlit.png", 40, 40, {VSTGUI::CColor(255, 160, 0)});
}

// The sheet's style and its one unreadable key (variant "broken" of the modulation wheel).
inline void copyPerformanceStyle(const std::string& skin)
{
    const std::string fixtures = std::string(KRV_FIXTURES_DIR) + "/performance/";
    std::filesystem::copy_file(fixtures + "performance.properties",
                               skin + "/performance.properties",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(
        fixtures + "bad.properties", skin + "/zz-bad.properties", std::filesystem::copy_options::overwrite_existing);
}

// The root's user edits become the hub's parameter events (the shell automates the host), as the
// editor's front end makes them.
class HubBinding : public VSTGUI::CControlListener {
public:
    explicit HubBinding(Sunfold::LocalEvents* hub) : hub_(hub) {}
    void valueChanged(VSTGUI::CControl* control) override
    {
        if (control->getTag() >= 0)
            hub_->parameterChanged.notify(
                control, Sunfold::LocalEvents::ParameterChange(control->getTag(), control->getValue()));
    }

private:
    Sunfold::LocalEvents* hub_;
};

class ShellGlue : public VSTGUI::VSTGUIEditorInterface {
public:
    explicit ShellGlue(ShellTest::TestShell* shell) : shell_(shell) {}
    void beginEdit(std::int32_t index) override { shell_->beginEdit(index); }
    void endEdit(std::int32_t index) override { shell_->endEdit(index); }

private:
    ShellTest::TestShell* shell_;
};

class PerformanceWidgetsTest : public ShellTest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        main_.emplace();
        destroyExecutionners();
        style_ = std::make_unique<TempDir>("krv-performance");
        const std::string skin = style_->path() + "/skin";
        std::filesystem::create_directories(skin);
        writePerformanceStrips(skin);
        copyPerformanceStyle(skin);
        Sunfold::GuiProperties::setResourcesFolder(skin);
        makeHub = [] { return new Krv::PluginEvents(nullptr); };
        effect_ = make();
        start(effect_);
        shell_ = ShellTest::shellOf(effect_);
        hub_ = static_cast<Krv::PluginEvents*>(shell_->getEvents());
        glue_ = std::make_unique<ShellGlue>(shell_);
        binding_ = std::make_unique<HubBinding>(hub_);
        frame_ = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 480, 400), glue_.get());
        frame_->setTransparency(true);
        ASSERT_TRUE(frame_->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        platform_ = static_cast<VSTGUI::OffscreenPlatformFrame*>(frame_->getPlatformFrame());
        root_ = new Sunfold::CustomPluginUI("main", binding_.get(), effect_);
        root_->setScriptContext(&hooks_);
        root_->configure(picojson::value(picojson::object()), "ui", "main", root_);
        frame_->addView(root_);
        ShellTest::resetHost();
    }
    void TearDown() override
    {
        hooks_.action = nullptr;
        if (frame_)
            frame_->close();
        frame_ = nullptr;
        ShellFixture::TearDown();
        Sunfold::GuiProperties::setResourcesFolder("");
        main_.reset();
    }

    // A product item of the root: given the engine hub, configured under its name, added.
    template <class Item>
    Item* add(Item* item, const std::string& name)
    {
        item->setPluginEvents(hub_);
        item->configure(picojson::value(picojson::object()), "", name, root_);
        root_->addView(item);
        hooks_.calls.clear(); // "whenAttached"
        return item;
    }

    VSTGUI::CMouseEventResult press(VSTGUI::CCoord x, VSTGUI::CCoord y, std::int32_t buttons = VSTGUI::kLButton)
    {
        return platform_->mouseDown(VSTGUI::CPoint(x, y), VSTGUI::CButtonState(buttons));
    }
    void move(VSTGUI::CCoord x, VSTGUI::CCoord y, std::int32_t buttons = VSTGUI::kLButton)
    {
        platform_->mouseMoved(VSTGUI::CPoint(x, y), VSTGUI::CButtonState(buttons));
    }
    void release(VSTGUI::CCoord x, VSTGUI::CCoord y, std::int32_t buttons = VSTGUI::kLButton)
    {
        platform_->mouseUp(VSTGUI::CPoint(x, y), VSTGUI::CButtonState(buttons));
    }

    // The engine's held keys, as the editor's idle pass raises them.
    void raiseKeyboardState(const Sunfold::KeyboardState& state)
    {
        const Sunfold::KeyboardState* p = &state;
        hub_->keyboardStateChanged.notify(this, p);
    }

    // One block: the MIDI the shell sent the host, as hex text ("90 3C 64").
    std::vector<std::string> blockMidiOut()
    {
        process(effect_, 64);
        std::vector<std::string> out;
        for (const auto& m : ShellTest::hostMidiOut())
            out.push_back(hexBytes(m[0], m[1], m[2]));
        return out;
    }
    // What the instrument heard, in the same form.
    std::vector<std::string> instrumentMidi() const
    {
        std::vector<std::string> out;
        for (const ShellTest::ReceivedMidi& m : shell_->active()->received())
            out.push_back(hexBytes(m.status, m.data1, m.data2));
        return out;
    }
    static std::string hexBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02X %02X %02X", a, b, c);
        return text;
    }

    static std::vector<std::string> hostEdits() { return ShellTest::hostEditCalls(); }

    // The hooks called on one item, in order, as "hook(argument)".
    std::vector<std::string> hooksOf(const void* item) const
    {
        std::vector<std::string> out;
        for (const HookCall& c : hooks_.calls)
            if (c.item == item)
                out.push_back(c.hook + "(" + c.argument + ")");
        return out;
    }

    std::optional<Sunfold::MainThread::Lock> main_;
    std::unique_ptr<TempDir> style_;
    AEffect* effect_ = nullptr;
    ShellTest::TestShell* shell_ = nullptr;
    Krv::PluginEvents* hub_ = nullptr;
    std::unique_ptr<ShellGlue> glue_;
    std::unique_ptr<HubBinding> binding_;
    VSTGUI::CFrame* frame_ = nullptr;
    VSTGUI::OffscreenPlatformFrame* platform_ = nullptr;
    Sunfold::CustomPluginUI* root_ = nullptr;
    ScriptHookRecorder hooks_;
};

} // namespace KrvTest
