#pragma once
// What the control tests share: a hook sink that records every hook call (and may act inside
// one), a listener that records what a control tells it, an editor that records the host edit
// gestures, and a fixture holding a root UI in an offscreen frame.
#include "WidgetTestSupport.h"

#include "gui/view/CControl.h"
#include "gui/view/COptionMenu.h"
#include "gui/widgets/CustomPluginUI.h"
#include "gui/widgets/ItemHooks.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace KrvTest {

// Records "item:hook", "item:hook(v)" or "item:hook(x,y)" per call; an action registered for a
// hook name runs inside that call.
class HookRecorder : public Sunfold::IItemHookSink {
public:
    HookRecorder() { previous_ = Sunfold::ItemHooks::setSink(this); }
    ~HookRecorder() override { Sunfold::ItemHooks::setSink(previous_); }
    HookRecorder(const HookRecorder&) = delete;
    HookRecorder& operator=(const HookRecorder&) = delete;

    void callHook(Sunfold::CustomPanelItem& item, const char* hook) override { record(item, hook, ""); }
    void callHook(Sunfold::CustomPanelItem& item, const char* hook, float value) override
    {
        record(item, hook, wrap(number(value)));
    }
    void callHook(Sunfold::CustomPanelItem& item, const char* hook, double x, double y) override
    {
        record(item, hook, wrap(number(x) + "," + number(y)));
    }
    std::optional<float> parameterDefault(Sunfold::CustomPanelItem&, std::int32_t tag) override
    {
        const auto it = defaults.find(tag);
        if (it == defaults.end())
            return std::nullopt;
        return it->second;
    }
    bool parameterDisplay(Sunfold::CustomPanelItem&, std::int32_t tag, char* buffer, std::size_t size) override
    {
        displaySizes.push_back(size);
        const auto it = displays.find(tag);
        if (it == displays.end())
            return false;
        std::snprintf(buffer, size, "%s", it->second.c_str());
        return true;
    }

    static std::string wrap(const std::string& arguments)
    {
        std::string out(1, '(');
        out += arguments;
        out += ')';
        return out;
    }
    static std::string number(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }

    // Calls of one hook name, as recorded.
    std::vector<std::string> of(const std::string& hook) const
    {
        std::vector<std::string> out;
        for (const std::string& call : calls) {
            const std::size_t at = call.find(":" + hook);
            const std::size_t end = at + 1 + hook.size();
            if (at != std::string::npos && (end == call.size() || call[end] == '('))
                out.push_back(call);
        }
        return out;
    }

    std::vector<std::string> calls;
    std::map<std::string, std::function<void(Sunfold::CustomPanelItem&)>> actions;
    std::map<std::int32_t, float> defaults;
    std::map<std::int32_t, std::string> displays;
    std::vector<std::size_t> displaySizes;

private:
    void record(Sunfold::CustomPanelItem& item, const char* hook, const std::string& arguments)
    {
        calls.push_back(item.getStyleName() + ":" + hook + arguments);
        const auto it = actions.find(hook);
        if (it != actions.end())
            it->second(item);
    }

    Sunfold::IItemHookSink* previous_ = nullptr;
};

// Records what controls tell their listener.
class ListenerRecorder : public VSTGUI::CControlListener {
public:
    void valueChanged(VSTGUI::CControl* control) override
    {
        events.push_back("changed " + HookRecorder::number(control->getValue()));
    }
    void controlBeginEdit(VSTGUI::CControl*) override { events.push_back("begin"); }
    void controlEndEdit(VSTGUI::CControl*) override { events.push_back("end"); }
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& e : events)
            n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::vector<std::string> events;
};

// Records the host gestures the frame asks for.
class EditRecorder : public VSTGUI::VSTGUIEditorInterface {
public:
    void beginEdit(std::int32_t index) override { edits.push_back("begin " + std::to_string(index)); }
    void endEdit(std::int32_t index) override { edits.push_back("end " + std::to_string(index)); }
    std::vector<std::string> edits;
};

// Answers pop-up menus as the user would: a path of titles from the root into submenus, or
// nothing (cancel). Keeps a text picture of every menu shown: items by title, "-" for a
// separator, "!" disabled, "*" checked, a submenu's items in braces.
class ScriptedChooser : public VSTGUI::COptionMenu::IChooser {
public:
    ScriptedChooser() { previous_ = VSTGUI::COptionMenu::setChooser(this); }
    ~ScriptedChooser() override { VSTGUI::COptionMenu::setChooser(previous_); }
    ScriptedChooser(const ScriptedChooser&) = delete;
    ScriptedChooser& operator=(const ScriptedChooser&) = delete;

    std::vector<std::int32_t> choose(VSTGUI::COptionMenu& menu, const VSTGUI::CPoint& where) override
    {
        shown.push_back(picture(menu));
        columns = menu.columnSizes();
        at = where;
        std::vector<std::int32_t> path;
        VSTGUI::COptionMenu* current = &menu;
        for (const std::string& title : answer) {
            std::int32_t found = -1;
            for (std::int32_t i = 0; current && i < current->getNbEntries(); ++i)
                if (current->getEntry(i)->getTitle() == title && !current->getEntry(i)->isSeparator()) {
                    found = i;
                    break;
                }
            if (found < 0)
                return {};
            path.push_back(found);
            current = current->getEntry(found)->getSubmenu();
        }
        return path;
    }

    static std::string picture(const VSTGUI::COptionMenu& menu)
    {
        std::string out;
        for (std::int32_t i = 0; i < menu.getNbEntries(); ++i) {
            const VSTGUI::CMenuItem* item = menu.getEntry(i);
            if (i > 0)
                out += ",";
            if (item->isSeparator()) {
                out += "-";
                continue;
            }
            if (!item->isEnabled())
                out += "!";
            if (item->isChecked())
                out += "*";
            out += item->getTitle();
            if (item->getSubmenu()) {
                out += '{';
                out += picture(*item->getSubmenu());
                out += '}';
            }
        }
        return out;
    }

    std::vector<std::string> answer; // empty: cancel
    std::vector<std::string> shown;
    std::vector<std::int32_t> columns;
    VSTGUI::CPoint at;

private:
    VSTGUI::COptionMenu::IChooser* previous_ = nullptr;
};

// A root UI "main" filling a 200 x 200 offscreen frame; items are added to it.
class ControlTest : public WidgetTest {
protected:
    void makeRoot(const std::string& style, VSTGUI::CCoord width = 200, VSTGUI::CCoord height = 200)
    {
        // A fresh sheet and fresh style sets each time, so one test may try several styles.
        closeFrame();
        destroyExecutionners();
        Sunfold::GuiProperties::setResourcesFolder(dataFolder() + "/skin");
        skinFile("main.properties", "main.size = " + std::to_string(static_cast<int>(width)) + "x" +
                                        std::to_string(static_cast<int>(height)) + "\n" + style);
        frame_ = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, width, height), &edits_);
        frame_->setTransparency(true);
        ASSERT_TRUE(frame_->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        platform_ = static_cast<VSTGUI::OffscreenPlatformFrame*>(frame_->getPlatformFrame());
        root_ = new Sunfold::CustomPluginUI("main");
        root_->configure(picojson::value(picojson::object()), "", "main", root_);
        frame_->addView(root_);
    }
    // Configures the item under its name and adds it to the container (the root by default).
    template <class T>
    T* add(T* item, const std::string& name, VSTGUI::CViewContainer* parent = nullptr,
           const std::string& description = "{}")
    {
        picojson::value d;
        picojson::parse(d, description);
        item->configure(d, "", name, root_);
        if constexpr (std::is_base_of_v<VSTGUI::CControl, T>)
            item->setListener(&listener_);
        (parent ? parent : root_)->addView(item);
        hooks_.calls.clear(); // "whenAttached" and the like: each test looks at what follows
        return item;
    }

    VSTGUI::CMouseEventResult down(double x, double y, std::int32_t buttons = VSTGUI::kLButton)
    {
        return platform_->mouseDown(VSTGUI::CPoint(x, y), buttons);
    }
    VSTGUI::CMouseEventResult move(double x, double y, std::int32_t buttons = VSTGUI::kLButton)
    {
        return platform_->mouseMoved(VSTGUI::CPoint(x, y), buttons);
    }
    VSTGUI::CMouseEventResult up(double x, double y, std::int32_t buttons = VSTGUI::kLButton)
    {
        return platform_->mouseUp(VSTGUI::CPoint(x, y), buttons);
    }

    HookRecorder hooks_;
    ListenerRecorder listener_;
    EditRecorder edits_;
    Sunfold::CustomPluginUI* root_ = nullptr; // owned by the frame
};

} // namespace KrvTest
