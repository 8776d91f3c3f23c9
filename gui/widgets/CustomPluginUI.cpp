/*
 * Keeps the editor's controls in step with the plug-in's parameters and with each other, and
 * serves the scripts of the whole UI. Loading configures the tree with this object as the root,
 * then binds each registered control that has a parameter. Host changes enter through
 * setParameterValue and user edits through valueChanged; both pass the value to the controls bound
 * to that index. Two maps hold the bindings, one by parameter and one by control, and must change
 * together. Walks that can run hooks go over copies, since a script may remove items or bindings
 * meanwhile.
 */
#include "gui/widgets/CustomPluginUI.h"

#include "engine/script/ScriptHooks.h"
#include "gui/view/CControl.h"
#include "gui/view/CFrame.h"
#include "gui/widgets/CustomEditableVectorBox.h"
#include "gui/widgets/FileSelector.h"
#include "plugin/vst/VstInterface.h"

#include <algorithm>
#include <cstring>

namespace Sunfold {

namespace {

float currentValue(AEffect* effect, std::int32_t index)
{
    // The effect's function pointer may be null; the value then reads as 0.
    return effect->getParameter ? effect->getParameter(effect, index) : 0.0f;
}

} // namespace

std::uint32_t CustomPluginUI::PanelItemDataPackage::getData(std::uint32_t index, const void*& buffer, Type& type) const
{
    if (index != 0) {
        buffer = nullptr;
        type = kError;
        return 0;
    }
    // The buffer is the address of the package's pointer, not of the item: a reader gets a pointer
    // to a pointer, good while the package lives and unchanged.
    buffer = &draggedItem;
    type = kBinary;
    return sizeof(draggedItem);
}

CustomPluginUI::CustomPluginUI(VSTGUI::CControlListener* outer, AEffect* effect)
    : plugin(effect), outerListener(outer), dragPackage(new PanelItemDataPackage, true)
{
}

CustomPluginUI::CustomPluginUI(const std::string& name, VSTGUI::CControlListener* outer, AEffect* effect)
    : CustomContainer(name), plugin(effect), outerListener(outer), dragPackage(new PanelItemDataPackage, true)
{
}

CustomPluginUI::~CustomPluginUI()
{
    // The drag may hold a reference to a child's view, so it is released before the children go.
    // They go while the registry and the bindings still exist, because leaving the root uses both.
    endDrag();
    removeAll(true);
    releaseModalChildren();
    registry.removeItem(this);
    // Items still registered are held elsewhere (a script, another container): they live on
    // without a root, and their script objects let them go now.
    while (CustomPanelItem* item = registry.first()) {
        // Removing the entry is also what moves the loop on, since it asks for the first one each
        // time.
        registry.removeItem(item);
        if (item == static_cast<CustomPanelItem*>(this))
            continue;
        // With the root cleared, the item's own leaveRoot will not touch this object after it is
        // gone.
        item->root = nullptr;
        if (scriptContext)
            scriptContext->invalidateObject(item);
    }
    // Controls that outlive the UI must not report edits to a dead listener; one that has since
    // been given another listener keeps it.
    for (auto& [index, control] : controlsByParameter)
        if (control->getListener() == this)
            control->setListener(nullptr);
    bindingsOfControl.clear();
    controlsByParameter.clear();
    // What the UI's scripts made and no container took goes with the UI, and so does the UI's
    // own script object ("window").
    if (scriptContext) {
        scriptContext->releaseMadeObjects();
        scriptContext->invalidateObject(static_cast<CustomPanelItem*>(this));
    }
}

// ---- Virtual operations ----

std::int32_t CustomPluginUI::getParameterIndex(const picojson::value& description) const
{
    const picojson::value& parameter = description.get("parameter");
    // A missing or non-integer entry leaves the item without a parameter.
    return parameter.is<std::int32_t>() ? parameter.get<std::int32_t>() : -1;
}

float CustomPluginUI::getParameterDefault(std::int32_t) const { return 0.0f; }

void CustomPluginUI::refreshControls()
{
    if (!plugin)
        return;
    const std::int32_t count = getNumParameters();
    // This takes the same path as a host change, so items that want automation notices hear
    // "whenAutomated" here too.
    for (std::int32_t index = 0; index < count; ++index)
        setParameterValue(index, currentValue(plugin, index));
}

void CustomPluginUI::refreshParameterTexts()
{
    // Setting a text runs no hook: the bindings stay as they are while this walks them.
    for (const auto& [index, control] : controlsByParameter)
        if (auto* displayer = dynamic_cast<CustomParameterDisplayer*>(control))
            displayer->refreshText();
}

std::int32_t CustomPluginUI::getNumParameters() const
{
    return plugin ? plugin->numParams : 0;
}

void CustomPluginUI::load(const std::string& folder, const picojson::value& description)
{
    // Without an object there is nothing to configure, but items already registered are still
    // bound below.
    if (description.is<picojson::object>()) {
        const picojson::value& name = description.get("class");
        configure(description, folder, name.is<std::string>() ? name.get<std::string>() : getStyleName(), this);
    }
    for (const auto& [name, item] : registry.entries()) {
        VSTGUI::CControl* control = item->getItemControl();
        if (!control || item->tag < 0)
            continue;
        control->setListener(this);
        // Items a script added before are bound already.
        bind(control, item->tag);
    }
}

// ---- Binding ----

void CustomPluginUI::setParameterValue(std::int32_t index, float value)
{
    auto range = controlsByParameter.equal_range(index);
    if (range.first == range.second)
        return;
    // A hook may rebind or remove controls: walk a copy whose views stay alive.
    std::vector<VSTGUI::SharedPointer<VSTGUI::CControl>> bound;
    for (auto it = range.first; it != range.second; ++it)
        bound.emplace_back(it->second);
    const Krv::ScriptHookBatch hooks(scriptContext, "whenAutomated");
    for (const auto& control : bound) {
        control->setValue(value);
        control->invalid();
        auto* item = dynamic_cast<CustomPanelItem*>(control.get());
        // An earlier hook in this walk may have taken the item off this root; it still gets the
        // value but no longer the hook.
        if (item && item->wantAutomationNotifications && item->root == this)
            item->callScriptMethod("whenAutomated", value);
    }
}

void CustomPluginUI::changeControlParameter(VSTGUI::CControl* control, std::int32_t oldIndex, std::int32_t newIndex)
{
    if (!control)
        return;
    // Just the pair for the old index goes; other bindings of the control stay. Moving from 13 to
    // 23 drops 13 and adds 23, while a negative old index has nothing to drop.
    if (oldIndex >= 0) {
        const auto [first, last] = bindingsOfControl.equal_range(control);
        for (auto place = first; place != last; ++place) {
            if (place->second->first == oldIndex) {
                // The entry by parameter is erased first because its iterator is stored in the
                // entry by control, erased next. The loop must then stop, as its own iterator is
                // no longer valid.
                controlsByParameter.erase(place->second);
                bindingsOfControl.erase(place);
                break;
            }
        }
    }
    if (newIndex < 0)
        return;
    bind(control, newIndex);
    // An index beyond the plug-in's count is still bound, but the control keeps its present value.
    if (plugin && newIndex < getNumParameters()) {
        control->setValue(currentValue(plugin, newIndex));
        control->invalid();
    }
    control->setListener(this);
}

bool CustomPluginUI::isBound(const VSTGUI::CControl* control, std::int32_t index) const
{
    const auto [first, last] = bindingsOfControl.equal_range(control);
    return std::any_of(first, last, [index](const auto& place) { return place.second->first == index; });
}

void CustomPluginUI::bind(VSTGUI::CControl* control, std::int32_t index)
{
    // A pair is entered once, so a control cannot be updated twice for one change. The iterator
    // kept by control lets the pair be erased later without a search by parameter.
    if (!isBound(control, index))
        bindingsOfControl.emplace(control, controlsByParameter.emplace(index, control));
}

void CustomPluginUI::unbindControl(const VSTGUI::CControl* control)
{
    const auto [first, last] = bindingsOfControl.equal_range(control);
    // Both sides are cleared for each index the control had; a control without bindings passes
    // through unchanged.
    for (auto place = first; place != last; ++place)
        controlsByParameter.erase(place->second);
    bindingsOfControl.erase(first, last);
}

// ---- Script methods ----

void CustomPluginUI::notifyEvent(const std::string& name)
{
    // A hook may remove items: each stays alive until the walk is over, and one that left the
    // registry meanwhile hears nothing.
    std::vector<std::pair<CustomPanelItem*, VSTGUI::SharedPointer<VSTGUI::CView>>> items;
    for (const auto& [key, item] : registry.entries())
        items.emplace_back(item, VSTGUI::SharedPointer<VSTGUI::CView>(item->getItemView()));
    const VSTGUI::SharedPointer<VSTGUI::CView> keepRoot(this);
    const Krv::ScriptHookBatch hooks(scriptContext, name.c_str());
    for (const auto& [item, view] : items)
        if (registry.containsItem(item))
            item->callScriptMethod(name.c_str());
    // The root is not in its own registry, so it is called separately, after its items.
    callScriptMethod(name.c_str());
}

std::vector<CustomPanelItem*> CustomPluginUI::getControls(const std::string& name) const
{
    return registry.findAll(name);
}

std::vector<std::string> CustomPluginUI::showFileSelector(const std::string& title, const std::string& initialPath,
                                                          std::int32_t mode, const std::vector<FileFilter>& filters,
                                                          bool multiple)
{
    std::vector<FileSelector::Filter> records;
    records.reserve(filters.size());
    for (const auto& [description, extension] : filters)
        records.push_back(FileSelector::makeFilter(description, extension));

    VSTGUI::CFrame* frame = getFrame();
    // The control that asked still tracks a press: it ends before the dialog takes the mouse.
    if (frame) {
        const VSTGUI::CButtonState buttons = frame->getCurrentMouseButtons();
        if ((buttons & VSTGUI::CButtonState::kButtonMask) != 0) {
            VSTGUI::CPoint where;
            frame->getCurrentMouseLocation(where);
            // The frame gets a release for the buttons that are down now, at the current position,
            // so the pressed control finishes its tracking.
            frame->platformOnMouseUp(where, buttons);
        }
    }
    FileSelector selector(records, multiple, frame, mode);
    try {
        selector.run(title, initialPath);
    } catch (...) {
        // A failing dialog answers with an empty list instead of throwing into the caller.
        return {};
    }
    return selector.getResults();
}

// ---- Item drag ----

void CustomPluginUI::startDrag(CustomPanelItem* item)
{
    // The package carries the item as a plain pointer, which leaveRoot clears if the item goes
    // during the drag. A null item clears both fields, as endDrag does.
    dragPackage->draggedItem = item;
    draggedView = item ? item->getItemView() : nullptr;
}

void CustomPluginUI::endDrag()
{
    dragPackage->draggedItem = nullptr;
    draggedView = nullptr;
}

// ---- CControlListener ----

void CustomPluginUI::valueChanged(VSTGUI::CControl* control)
{
    if (!control)
        return;
    const VSTGUI::SharedPointer<VSTGUI::CControl> keep(control);
    // The outer listener runs first, and tag and value are read after it, so whatever it changed
    // on the control is what the others receive.
    if (outerListener)
        outerListener->valueChanged(control);
    const std::int32_t tag = control->getTag();
    if (tag < 0)
        return;
    const float value = control->getValue();
    std::vector<VSTGUI::SharedPointer<VSTGUI::CControl>> others;
    // A knob and a display on parameter 7 stay equal this way: moving the knob to 0.5 sets the
    // display to 0.5. The source is left out, and no "whenAutomated" is called from here.
    auto range = controlsByParameter.equal_range(tag);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second != control)
            others.emplace_back(it->second);
    for (const auto& other : others) {
        other->setValue(value);
        other->invalid();
    }
}

std::int32_t CustomPluginUI::controlModifierClicked(VSTGUI::CControl*, std::int32_t) { return 0; }

void CustomPluginUI::controlBeginEdit(VSTGUI::CControl* control)
{
    if (outerListener)
        outerListener->controlBeginEdit(control);
}

void CustomPluginUI::controlEndEdit(VSTGUI::CControl* control)
{
    if (outerListener)
        outerListener->controlEndEdit(control);
}

// Just the exact base name "mac" is refused; the comparison is case-sensitive.
bool CustomPluginUI::acceptPropertiesFile(const std::string& baseName) { return baseName != "mac"; }

} // namespace Sunfold
