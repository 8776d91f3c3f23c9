#pragma once
// The panel item: what a UI script or a JSON description adds to one widget. Its name is also
// the widget's style class; it belongs to a root UI, may be bound to a host parameter, carries
// the notification switches of the script hooks, a style variant override and a free integer.
// The item and its widget are one object (CustomPanelItemControl); the item is the script's
// handle, the widget is what the container holds.
//
// Script hooks: an item calls the method of a fixed name on its own script object, through the
// script context of its root UI. Without a root or a context nothing happens; every failure is
// dropped. A hook may remove the item or close the editor: the item's view (and the root's) stay
// alive until the dispatch that called the hook is over. GUI thread only.
#include "engine/script/ScriptHooks.h"
#include "framework/factory/Factory.h"
#include "framework/json/Json.h"
#include "gui/style/Named.h"
#include "gui/view/CButtonState.h"
#include "gui/view/CControl.h"
#include "gui/view/CPoint.h"
#include "gui/widgets/IDropable.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace VSTGUI {
class CView;
class IDataPackage;
} // namespace VSTGUI

namespace Sunfold {

class CustomPluginUI;

class CustomPanelItem : public Named, public IDropable, public Krv::IScriptMadeObject {
public:
    explicit CustomPanelItem(const std::string& name = std::string(), std::int32_t parameter = -1)
        : Named(name), tag(parameter)
    {
    }
    // Leaves the root (a root UI keeps itself) and the script context that made it.
    ~CustomPanelItem() override;
    CustomPanelItem(const CustomPanelItem&) = delete;
    CustomPanelItem& operator=(const CustomPanelItem&) = delete;

    // Takes the name and the root, binds to the description's parameter when the item has none,
    // registers under the name and resets the two notification switches. The folder is the
    // content folder the description came from, passed on to the creators of children.
    virtual VSTGUI::CView* configure(const picojson::value& description, const std::string& folder,
                                     const std::string& name, CustomPluginUI* root);
    // Redraws the whole widget.
    virtual void refresh();

    bool acceptsDrop() const override { return acceptDrop; }

    // The widget this item is joined with (null for an item without one).
    VSTGUI::CView* getItemView();
    // The widget when it is a control, else null.
    VSTGUI::CControl* getItemControl();
    CustomPluginUI* getRoot() const { return root; }

    // ---- Parameter (the script properties "vstParameter" and "vstParameterOffset") ----
    // Both move the control from its old tag to the new one in the root's binding, set the
    // control's tag and redraw it.
    void setVstParameter(std::int32_t parameter);
    void setVstParameterOffset(std::int32_t offset);
    std::int32_t getVstParameterOffset() const { return tag - vstParameter; }

    // ---- Script hooks, one per argument shape ----
    void callScriptMethod(const char* method);
    void callScriptMethod(const char* method, double x, double y);
    void callScriptMethod(const char* method, float value);
    void callScriptMethod(const char* method, std::int32_t value);
    void callScriptMethod(const char* method, std::uint32_t value);
    void callScriptMethod(const char* method, float x, float y);
    void callScriptMethod(const char* method, const char* text);
    void callScriptMethod(const char* method, const std::string& text);
    // The other item's script object (null for none).
    void callScriptMethod(const char* method, CustomPanelItem* other);

    // Mouse-down: "whenClick" (left alone; "whenDoubleClick" with the double-click bit) or
    // "whenRightClick" (right alone) with the position as the widget received it. True when a
    // hook was chosen, whether or not the script defines it.
    bool callClickHooks(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);
    // Mouse move with the left button alone: "whenDrag", then the root's drag tracking of the
    // view a script started dragging. True when called.
    bool callDragHook(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);
    // Mouse-up of the left ("whenRelease") or right ("whenRightRelease") button alone; a drag in
    // progress is dropped and ends. True when called.
    bool callReleaseHooks(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);
    // ---- Made by a script constructor ----
    // The context that made the item lists it until the item dies or the context closes; an
    // item nothing holds then is deleted (see Krv::IScriptMadeObject).
    void setMaker(Krv::IScriptBinding* binding);
    Krv::IScriptBinding* getMaker() const { return maker; }
    // Held as a child view, or by an owner that keeps it without a parent (a tab).
    bool isHeldElsewhere() const override;
    void forgetMaker() override { maker = nullptr; }
    void destroyUnheld() override;

    // "whenIdle", under the bounds of what scripts schedule (Krv::IScriptBinding::callIdleHook);
    // true.
    bool callIdleHook();
    // The script switch "wantIdle": while on and attached, the item hears "whenIdle" at every idle
    // pass of its frame.
    void setWantIdle(bool wants);
    bool getWantIdle();

    std::int32_t tag = -1;          // bound host parameter: vstParameter + the script's offset; -1 none
    std::int32_t vstParameter = -1; // the base index
    bool wantAutomationNotifications = false; // "whenAutomated" on host changes and refreshes
    bool wantChangesNotifications = true;     // the change hook on user edits
    bool acceptDrop = false;                  // may be the target of an item drag
    std::string variant;                      // not empty: the style variant drawn instead
    std::int32_t userData = 0;                // for scripts only
    bool heldByOwner = false;                 // a container keeps it without being its parent

protected:
    // The item the root's drag carries (null outside a drag or without a root).
    CustomPanelItem* draggedItem() const;
    // Leaves the root: its registry, its parameter binding, its drag and its script context.
    // The item widget calls this while it is still whole (its control is unbound); the base's
    // destructor calls it again, which then does nothing.
    void leaveRoot();

    CustomPluginUI* root = nullptr; // not owned; none until configured, none after the root died

private:
    // Leaves the list of the context that made the item; its script object loses it.
    void leaveMaker();

    Krv::IScriptBinding* maker = nullptr; // not owned; none when not made by a script

    friend class CustomPluginUI;
    void callHook(const char* method, const Krv::ScriptArgument& argument);
    void parameterMoved(std::int32_t oldTag);
};

// The arguments of a panel-item creator beside the description entry.
struct PanelItemArguments {
    std::string folder;
    std::string name;
    CustomPluginUI* root = nullptr;
};

// What a registered panel-item type says of itself (nothing yet).
struct PanelItemInfo {};

// The panel-item type factory: creators take (entry of "items", {folder, name, root}) and answer
// the new item, or null. Nothing is registered by the editor itself.
using PanelItemFactory = Factory<CustomPanelItem, PanelItemInfo, std::string, const picojson::value*, PanelItemArguments>;
using PanelItemGlobalFactory =
    GlobalFactory<CustomPanelItem, PanelItemInfo, std::string, const picojson::value*, PanelItemArguments>;

// An item joined with its widget W in one object; the widget's constructor takes the rest. Item
// drags reach the item's drop hooks ("whenDragEnter", "whenDragLeave", "whenItemDropped", each with
// the dragged item); attaching and removing the view call "whenAttached" and "whenRemoved".
template <class W>
class CustomPanelItemControl : public CustomPanelItem, public W {
public:
    template <class... Args>
    explicit CustomPanelItemControl(const std::string& name, std::int32_t parameter, Args&&... args)
        : CustomPanelItem(name, parameter), W(std::forward<Args>(args)...)
    {
        if constexpr (std::is_base_of_v<VSTGUI::CControl, W>)
            W::setTag(parameter);
    }
    ~CustomPanelItemControl() override { leaveRoot(); }

    void onDragEnter(VSTGUI::IDataPackage*, const VSTGUI::CPoint&) override { callScriptMethod("whenDragEnter", draggedItem()); }
    void onDragLeave(VSTGUI::IDataPackage*, const VSTGUI::CPoint&) override { callScriptMethod("whenDragLeave", draggedItem()); }
    void onDragMove(VSTGUI::IDataPackage*, const VSTGUI::CPoint&) override {}
    bool onDrop(VSTGUI::IDataPackage*, const VSTGUI::CPoint&) override
    {
        callScriptMethod("whenItemDropped", draggedItem());
        return true;
    }

    bool attached(VSTGUI::CView* parent) override
    {
        if (!W::attached(parent))
            return false;
        callScriptMethod("whenAttached");
        return true;
    }
    bool removed(VSTGUI::CView* parent) override
    {
        if (W::isAttached())
            callScriptMethod("whenRemoved");
        return W::removed(parent);
    }
    // Called by the frame's idle while the item wants idle (the script switch "wantIdle").
    void onIdle() override
    {
        W::onIdle();
        callIdleHook();
    }
};

} // namespace Sunfold
