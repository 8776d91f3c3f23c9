#pragma once
// The root of a scripted plug-in UI: a grid container item that keeps the registry of every
// panel item by name, binds the items' controls to host parameters, hands user edits to an outer
// listener, carries host-side changes back into every bound control, calls named hooks on its
// items and keeps the state of an item drag. Everything here runs on the GUI thread; the
// registry, the binding and the drag state are the GUI thread's.
#include "framework/ui/CControlListener.h"
#include "gui/style/GuiProperties.h"
#include "gui/view/IDataPackage.h"
#include "gui/widgets/CustomContainer.h"
#include "gui/widgets/DropTargetTracker.h"
#include "gui/widgets/PanelItemRegistry.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct AEffect;

namespace Krv {
class IScriptBinding;
}

namespace Sunfold {

class CustomPluginUI : public CustomContainer,
                       public VSTGUI::CControlListener,
                       public GuiProperties::PropertiesMergeChecker,
                       public DropTargetTracker {
public:
    // The drag data of an item drag: one entry of raw bytes, the handle of the dragged item.
    class PanelItemDataPackage : public VSTGUI::IDataPackage {
    public:
        std::uint32_t getCount() const override { return 1; }
        std::uint32_t getDataSize(std::uint32_t index) const override { return index == 0 ? sizeof(draggedItem) : 0; }
        Type getDataType(std::uint32_t index) const override { return index == 0 ? kBinary : kError; }
        std::uint32_t getData(std::uint32_t index, const void*& buffer, Type& type) const override;

        CustomPanelItem* draggedItem = nullptr;
    };

    // A file-type filter of the file selector: a description and an extension (".wav").
    using FileFilter = std::pair<std::string, std::string>;

    // The container is made without a name (no geometry until configured). The plug-in is the
    // record of its VST 2 effect (the effect object is its `object`). Neither the listener nor
    // the plug-in is owned; either may be null.
    CustomPluginUI(VSTGUI::CControlListener* outerListener = nullptr, AEffect* plugin = nullptr);
    // Named: the geometry of the name at once.
    explicit CustomPluginUI(const std::string& name, VSTGUI::CControlListener* outerListener = nullptr,
                            AEffect* plugin = nullptr);
    // Releases its children, then cuts every item still registered loose from the root; last,
    // the script context deletes the items its scripts made that nothing holds.
    ~CustomPluginUI() override;

    // ---- Virtual operations ----
    // The host parameter an item description binds to: its integer "parameter", else -1.
    virtual std::int32_t getParameterIndex(const picojson::value& description) const;
    virtual float getParameterDefault(std::int32_t index) const;
    // Every parameter's current value into its bound controls.
    virtual void refreshControls();
    // Each bound parameter displayer shows its parameter's display text as the plug-in gives it
    // now, where that changed since it last showed one (the editor's idle: a text follows its
    // parameter whatever changed it).
    void refreshParameterTexts();
    // The effect record's parameter count (0 without an effect).
    virtual std::int32_t getNumParameters() const;
    // Configures the root from an object description (named by its "class"), then binds every
    // registered control with a tag to its parameter. Items registered later are bound only
    // through changeControlParameter.
    virtual void load(const std::string& folder, const picojson::value& description);

    // ---- Binding ----
    // A change from the plug-in side: every control bound to the index takes the value, and its
    // item hears "whenAutomated" when it asked for it.
    void setParameterValue(std::int32_t index, float value);
    // Moves a control from one parameter to another; a negative index is none. The control
    // shows the new parameter's current value and reports its edits to the root.
    void changeControlParameter(VSTGUI::CControl* control, std::int32_t oldIndex, std::int32_t newIndex);
    // Whether the control is bound to the index.
    bool isBound(const VSTGUI::CControl* control, std::int32_t index) const;
    // Drops every binding of the control. Each of these costs the same however many controls are
    // bound (a UI torn down unbinds every control one by one).
    void unbindControl(const VSTGUI::CControl* control);
    const std::multimap<std::int32_t, VSTGUI::CControl*>& getControlsByParameter() const { return controlsByParameter; }

    // ---- Script methods ----
    // The hook of that name (no argument) on every registered item, then on the root.
    void notifyEvent(const std::string& name);
    // The items registered under the name, in the order they were added.
    std::vector<CustomPanelItem*> getControls(const std::string& name) const;
    // Runs a file selector (modes of FileSelector) on the root's frame; the chosen paths, none
    // when cancelled or failed.
    std::vector<std::string> showFileSelector(const std::string& title, const std::string& initialPath, std::int32_t mode,
                                              const std::vector<FileFilter>& filters, bool multiple);

    // ---- Item drag ----
    // A script started dragging the item: its view follows the left button until the release.
    void startDrag(CustomPanelItem* item);
    void endDrag();
    VSTGUI::CView* getDraggedView() const { return draggedView.get(); }
    CustomPanelItem* getDraggedItem() const { return dragPackage->draggedItem; }
    VSTGUI::IDataPackage* getDragPackage() const { return dragPackage.get(); }

    // ---- CControlListener: user edits of bound controls ----
    void valueChanged(VSTGUI::CControl* control) override;
    std::int32_t controlModifierClicked(VSTGUI::CControl* control, std::int32_t buttons) override;
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;

    // ---- PropertiesMergeChecker: every UI properties file but "mac" ----
    bool acceptPropertiesFile(const std::string& baseName) override;

    AEffect* getPlugin() const { return plugin; }
    Krv::IScriptBinding* getScriptContext() const { return scriptContext; }
    void setScriptContext(Krv::IScriptBinding* context) { scriptContext = context; }

    AEffect* plugin; // not owned
    PanelItemRegistry registry; // items by name; not owned through it
    VSTGUI::CControlListener* outerListener; // not owned
    Krv::IScriptBinding* scriptContext = nullptr; // not owned; none in this class

protected:
    friend class CustomPanelItem;

    using Bindings = std::multimap<std::int32_t, VSTGUI::CControl*>;
    // Binds the control to the index (once).
    void bind(VSTGUI::CControl* control, std::int32_t index);

    Bindings controlsByParameter; // not owned through it
    // Each entry of controlsByParameter under its control.
    std::unordered_multimap<const VSTGUI::CControl*, Bindings::iterator> bindingsOfControl;

    VSTGUI::SharedPointer<PanelItemDataPackage> dragPackage;
    // Held, so that an item a script removes mid-drag lives until the drag ends.
    VSTGUI::SharedPointer<VSTGUI::CView> draggedView;
};

} // namespace Sunfold
