#pragma once
// A root UI on an offscreen frame, with an effect whose host callback is recorded, the frame's
// begin and end of edits carried to that host as the VST 2 editor glue carries them, and a
// script context that records every hook call.
#include "WidgetTestSupport.h"

#include "engine/script/ScriptHooks.h"
#include "gui/widgets/CustomPluginUI.h"
#include "plugin/vst/AudioEffectX.h"

#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace KrvTest {

// One hook call: the item, the hook and its argument as text ("" for none, "x,y" for pairs,
// the item's address for an item).
struct HookCall {
    const void* item;
    std::string hook;
    std::string argument;
    friend bool operator==(const HookCall&, const HookCall&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const HookCall& call)
{
    return out << call.item << ' ' << call.hook << '(' << call.argument << ')';
}

// The script binding's side of the hooks: every call, with its argument as text. Its name differs
// from ControlTestSupport.h's HookRecorder (the items' hook sink): both link into one executable.
class ScriptHookRecorder : public Krv::IScriptBinding {
public:
    void invalidateObject(void* object) override { forgotten.push_back(object); }
    bool callMethod(void*, const char*, const char*) override { return false; }
    bool callHook(void* object, const char* method, const Krv::ScriptArgument& argument) override
    {
        std::string text = std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>)
                    return {};
                else if constexpr (std::is_same_v<V, Krv::ScriptPoint> || std::is_same_v<V, Krv::ScriptFloatPair>)
                    return number(v.x) + "," + number(v.y);
                else if constexpr (std::is_same_v<V, const char*>)
                    return v ? v : "(null)";
                else if constexpr (std::is_same_v<V, Krv::ScriptObjectArgument>)
                    return address(v.address);
                else
                    return number(v);
            },
            argument);
        calls.push_back({object, method, text});
        if (action)
            action(object, method);
        return true;
    }

    static std::string number(double v)
    {
        std::ostringstream out;
        out << v;
        return out.str();
    }
    static std::string address(const void* p)
    {
        std::ostringstream out;
        out << p;
        return p ? out.str() : "null";
    }
    // The calls of one hook name.
    std::vector<HookCall> named(const std::string& hook) const
    {
        std::vector<HookCall> found;
        for (const HookCall& c : calls)
            if (c.hook == hook)
                found.push_back(c);
        return found;
    }

    std::vector<HookCall> calls;
    std::vector<void*> forgotten;
    // Run after each recorded call (a script acting inside its hook).
    std::function<void(void* object, const std::string& hook)> action;
};

// The host side: every call of the effect, by opcode, index and float.
struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    friend bool operator==(const HostCall&, const HostCall&) = default;
};

inline std::vector<HostCall>& hostCalls()
{
    static std::vector<HostCall> calls;
    return calls;
}

inline VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float)
{
    if (opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit || opcode == audioMasterAutomate)
        hostCalls().push_back({opcode, index});
    return opcode == audioMasterVersion ? 2400 : 0;
}

// An effect of 20 parameters whose values are index / 100.
class TestEffect : public AudioEffectX {
public:
    TestEffect() : AudioEffectX(&recordingHost, 1, 20)
    {
        for (int i = 0; i < 20; ++i)
            values[i] = static_cast<float>(i) / 100.0f;
    }
    void processReplacing(float**, float**, VstInt32) override {}
    float getParameter(VstInt32 index) override { return index >= 0 && index < 20 ? values[index] : 0.0f; }
    float values[20];
};

// The frame's begin and end of edits reach the host as the VST 2 editor glue sends them.
class EditGlue : public VSTGUI::VSTGUIEditorInterface {
public:
    explicit EditGlue(AudioEffectX* effect) : effect_(effect) {}
    void beginEdit(std::int32_t index) override { effect_->beginEdit(index); }
    void endEdit(std::int32_t index) override { effect_->endEdit(index); }

private:
    AudioEffectX* effect_;
};

// A control item of 20 × 10 that takes presses (like a knob).
class ProbeControl : public Sunfold::CustomPanelItemControl<VSTGUI::CControl> {
public:
    explicit ProbeControl(std::int32_t parameter = -1, const VSTGUI::CRect& rect = VSTGUI::CRect(0, 0, 20, 10))
        : CustomPanelItemControl(std::string(), parameter, rect)
    {
    }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override
    {
        return VSTGUI::kMouseEventHandled;
    }
};

// The user edits a control: one gesture with one value.
inline void userEdit(VSTGUI::CControl& control, float value)
{
    control.beginEdit();
    control.setValue(value);
    control.valueChanged();
    control.endEdit();
}

// Records the user edits that reach the outer listener.
class OuterListener : public VSTGUI::CControlListener {
public:
    void valueChanged(VSTGUI::CControl* control) override { edits.emplace_back(control->getTag(), control->getValue()); }
    std::vector<std::pair<std::int32_t, float>> edits;
};

class RootTest : public WidgetTest {
protected:
    RootTest() : glue_(&effect_) { hostCalls().clear(); }
    // The frame goes first: its views still call the recorder and the glue while they leave.
    // A test's action captured its locals: it ends with the test.
    ~RootTest() override
    {
        hooks_.action = nullptr;
        closeFrame();
    }

    // A 200 × 100 root named "main" (no grid) in a frame of that size, attached and recorded.
    Sunfold::CustomPluginUI& openRoot()
    {
        skinFile("main.properties", "main.size = 200x100\npanel.size = 100x100\n");
        closeFrame();
        frame_ = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 200, 100), &glue_);
        frame_->setTransparency(true);
        EXPECT_TRUE(frame_->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        platform_ = static_cast<VSTGUI::OffscreenPlatformFrame*>(frame_->getPlatformFrame());
        root_ = new Sunfold::CustomPluginUI("main", &outer_, effect_.getAeffect());
        root_->setScriptContext(&hooks_);
        root_->configure(picojson::value(picojson::object()), "ui", "main", root_);
        frame_->addView(root_);
        return *root_;
    }

    // A configured item of the root, added to the container (the root when none).
    template <class Item>
    Item* add(Item* item, const std::string& name, VSTGUI::CViewContainer* container = nullptr, const VSTGUI::CRect* at = nullptr)
    {
        item->configure(picojson::value(picojson::object()), "", name, root_);
        if (at)
            item->setViewSize(*at), item->setMouseableArea(*at);
        (container ? container : static_cast<VSTGUI::CViewContainer*>(root_))->addView(item);
        return item;
    }

    VSTGUI::CMouseEventResult press(VSTGUI::CCoord x, VSTGUI::CCoord y, std::int32_t buttons)
    {
        return platform_->mouseDown(VSTGUI::CPoint(x, y), VSTGUI::CButtonState(buttons));
    }
    void move(VSTGUI::CCoord x, VSTGUI::CCoord y, std::int32_t buttons)
    {
        platform_->mouseMoved(VSTGUI::CPoint(x, y), VSTGUI::CButtonState(buttons));
    }
    void release(VSTGUI::CCoord x, VSTGUI::CCoord y, std::int32_t buttons)
    {
        platform_->mouseUp(VSTGUI::CPoint(x, y), VSTGUI::CButtonState(buttons));
    }

    TestEffect effect_;
    EditGlue glue_;
    OuterListener outer_;
    ScriptHookRecorder hooks_;
    Sunfold::CustomPluginUI* root_ = nullptr; // held by the frame
};

} // namespace KrvTest
