/*
 * Connects a widget with its root UI, its host parameter and its script object. Configuring an
 * item enters it in the root's registry and gives its control the tag under which the root binds
 * it; leaveRoot undoes those ties in one place. Mouse handlers pick a hook by button, and the
 * callScriptMethod overloads all end in callHook, which guards the object lifetimes and drops
 * exceptions. Since a hook may run arbitrary script, code that goes on after one holds references
 * and reads the root again.
 */
#include "gui/widgets/CustomPanelItem.h"

#include "gui/view/CView.h"
#include "gui/widgets/CustomPluginUI.h"
#include "script/DukglueContextOwner.h"
#include "script/public_util.h"

namespace Sunfold {

namespace {

// Only these buttons choose a hook; modifier keys and the double-click bit are not buttons.
std::int32_t pressedButtons(const VSTGUI::CButtonState& buttons)
{
    return buttons & VSTGUI::CButtonState::kButtonMask;
}

} // namespace

CustomPanelItem::~CustomPanelItem()
{
    leaveRoot();
}

void CustomPanelItem::leaveMaker()
{
    Krv::IScriptBinding* binding = maker;
    if (!binding)
        return;
    // The field is cleared before the binding is told, so a call that comes back here finds
    // nothing left to do.
    maker = nullptr;
    binding->forgetMadeObject(this);
    binding->invalidateObject(static_cast<CustomPanelItem*>(this));
}

void CustomPanelItem::setMaker(Krv::IScriptBinding* binding)
{
    // An item is on one maker's list at most, so the old one lets go first. A null binding just
    // leaves the item without a maker.
    leaveMaker();
    maker = binding;
    if (maker)
        maker->listMadeObject(this);
}

bool CustomPanelItem::isHeldElsewhere() const
{
    if (heldByOwner)
        return true;
    // The item and its view are separate bases of one object, so the cast goes across to the view;
    // an item without a widget gives null.
    const auto* view = dynamic_cast<const VSTGUI::CView*>(this);
    return view && view->getOwningContainer() != nullptr;
}

void CustomPanelItem::destroyUnheld()
{
    // The maker drops the item from its list first, so that it is not left with a pointer to a
    // dead object.
    leaveMaker();
    // A view may be kept alive a little longer by a running dispatch; it goes when that ends.
    if (VSTGUI::CView* view = getItemView())
        view->forget();
    else
        delete this;
}

void CustomPanelItem::leaveRoot()
{
    leaveMaker();
    CustomPluginUI* old = root;
    // A root UI is its own root and must not take itself apart here. A null root means the item
    // has left already, which makes a second call harmless.
    if (!old || old == static_cast<CustomPanelItem*>(this))
        return;
    root = nullptr;
    old->registry.removeItem(this);
    // The cast to a control works while the widget part still exists, which is why
    // CustomPanelItemControl calls leaveRoot from its own destructor.
    if (VSTGUI::CControl* control = getItemControl())
        old->unbindControl(control);
    if (old->dragPackage->draggedItem == this)
        old->dragPackage->draggedItem = nullptr;
    if (old->scriptContext)
        old->scriptContext->invalidateObject(this);
}

VSTGUI::CView* CustomPanelItem::configure(const picojson::value& description, const std::string&,
                                          const std::string& name, CustomPluginUI* newRoot)
{
    // Configured again: one entry under the new name only.
    if (root && root != static_cast<CustomPanelItem*>(this))
        root->registry.removeItem(this);
    setStyleName(name);
    root = newRoot;
    if (root) {
        // A parameter given earlier wins over the description. With none, a description naming
        // parameter 5 makes the tag 5.
        if (tag == -1)
            tag = root->getParameterIndex(description);
        if (root != static_cast<CustomPanelItem*>(this))
            root->registry.add(name, this);
    }
    // Base and tag become equal, so the script's offset starts again at 0.
    vstParameter = tag;
    // The control reports edits under its own tag: it must be the item's.
    if (VSTGUI::CControl* control = getItemControl())
        control->setTag(tag);
    wantAutomationNotifications = false;
    wantChangesNotifications = true;
    return getItemView();
}

VSTGUI::CView* CustomPanelItem::getItemView()
{
    return dynamic_cast<VSTGUI::CView*>(this);
}

VSTGUI::CControl* CustomPanelItem::getItemControl()
{
    return dynamic_cast<VSTGUI::CControl*>(this);
}

void CustomPanelItem::refresh()
{
    if (VSTGUI::CView* view = getItemView())
        view->invalid();
}

// ---- Parameter ----

void CustomPanelItem::setVstParameter(std::int32_t parameter)
{
    const std::int32_t oldTag = tag;
    // The offset is not stored but derived from tag and base, so it must be read before either
    // changes. With base 10 and tag 13 the offset is 3; a new base of 20 gives tag 23.
    const std::int32_t offset = getVstParameterOffset();
    vstParameter = parameter;
    tag = parameter + offset;
    parameterMoved(oldTag);
}

void CustomPanelItem::setVstParameterOffset(std::int32_t offset)
{
    const std::int32_t oldTag = tag;
    tag = vstParameter + offset;
    parameterMoved(oldTag);
}

void CustomPanelItem::parameterMoved(std::int32_t oldTag)
{
    // An item that is no control has just its numbers changed. For a control, the tag is set first
    // and then the root, if there is one, moves the binding from the old tag to the new.
    VSTGUI::CControl* control = getItemControl();
    if (!control)
        return;
    control->setTag(tag);
    control->invalid();
    if (root)
        root->changeControlParameter(control, oldTag, tag);
}

// ---- Script hooks ----

void CustomPanelItem::callHook(const char* method, const Krv::ScriptArgument& argument)
{
    if (!root)
        return;
    Krv::IScriptBinding* context = root->scriptContext;
    if (!context)
        return;
    // The hook may remove this item or close the editor: both live until it returns.
    const VSTGUI::SharedPointer<VSTGUI::CView> keepItem(getItemView());
    const VSTGUI::SharedPointer<VSTGUI::CView> keepRoot(root);
    try {
        context->callHook(static_cast<CustomPanelItem*>(this), method, argument);
    } catch (...) {
        // A hook never reaches its caller.
    }
}

void CustomPanelItem::callScriptMethod(const char* method) { callHook(method, std::monostate{}); }

void CustomPanelItem::callScriptMethod(const char* method, double x, double y)
{
    // The argument types choose the overload: doubles travel as a point, floats as a float pair,
    // and each is a separate kind of script argument.
    callHook(method, Krv::ScriptPoint{x, y});
}

void CustomPanelItem::callScriptMethod(const char* method, float value) { callHook(method, value); }

void CustomPanelItem::callScriptMethod(const char* method, std::int32_t value) { callHook(method, value); }

void CustomPanelItem::callScriptMethod(const char* method, std::uint32_t value) { callHook(method, value); }

void CustomPanelItem::callScriptMethod(const char* method, float x, float y)
{
    callHook(method, Krv::ScriptFloatPair{x, y});
}

void CustomPanelItem::callScriptMethod(const char* method, const char* text) { callHook(method, text); }

void CustomPanelItem::callScriptMethod(const char* method, const std::string& text)
{
    // The text goes on as a plain C string, so it ends at the first null character it contains.
    callHook(method, text.c_str());
}

namespace {

// Runs inside duk_safe_call, so a script error while the object is made is caught there. Making
// the object is the whole purpose: returning 0 leaves undefined as the result.
duk_ret_t pushItemBody(duk_context* ctx, void* item)
{
    ScriptBinding::pushObject(ctx, static_cast<CustomPanelItem*>(item));
    return 0;
}

} // namespace

void CustomPanelItem::callScriptMethod(const char* method, CustomPanelItem* other)
{
    // The hook gets the other item's script object, made now when it has none (an item of a JSON
    // description). Only for an item of the same root: the root cuts it off when it goes.
    auto* owner = root ? dynamic_cast<Krv::DukglueContextOwner*>(root->scriptContext) : nullptr;
    duk_context* ctx = owner ? owner->getContext() : nullptr;
    if (ctx && other && other->getRoot() == root && ScriptBinding::isEntryAllowed()) {
        try {
            duk_safe_call(ctx, &pushItemBody, other, 0, 1);
            // One value is on the stack whether the call succeeded or failed, a result or an
            // error, so one pop restores the balance.
            duk_pop(ctx);
        } catch (...) {
            ScriptBinding::dropError();
        }
    }
    // The hook is called even when no object could be made for the other item.
    callHook(method, Krv::ScriptObjectArgument{other});
}

CustomPanelItem* CustomPanelItem::draggedItem() const
{
    return root ? root->getDraggedItem() : nullptr;
}

bool CustomPanelItem::callClickHooks(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    const char* hook;
    // The comparison is exact: left and right held together equal neither case, so no hook is
    // chosen.
    switch (pressedButtons(buttons)) {
    case VSTGUI::kLButton:
        hook = buttons.isDoubleClick() ? "whenDoubleClick" : "whenClick";
        break;
    case VSTGUI::kRButton:
        hook = "whenRightClick";
        break;
    default:
        return false;
    }
    callScriptMethod(hook, where.x, where.y);
    return true;
}

bool CustomPanelItem::callDragHook(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    if (pressedButtons(buttons) != VSTGUI::kLButton)
        return false;
    // The root is read again after the hook, so the item itself must outlive that call.
    const VSTGUI::SharedPointer<VSTGUI::CView> keepItem(getItemView());
    callScriptMethod("whenDrag", where.x, where.y);
    // The hook may have ended the drag, or the root (which is kept while it is used).
    const VSTGUI::SharedPointer<CustomPluginUI> ui(root);
    if (ui && ui.get() != static_cast<CustomPanelItem*>(this) && ui->draggedView)
        ui->dragMove(ui->draggedView.get(), where, ui->dragPackage.get());
    return true;
}

bool CustomPanelItem::callReleaseHooks(const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    const char* hook;
    switch (pressedButtons(buttons)) {
    case VSTGUI::kLButton:
        hook = "whenRelease";
        break;
    case VSTGUI::kRButton:
        hook = "whenRightRelease";
        break;
    default:
        return false;
    }
    const VSTGUI::SharedPointer<VSTGUI::CView> keepItem(getItemView());
    callScriptMethod(hook, where.x, where.y);
    const VSTGUI::SharedPointer<CustomPluginUI> ui(root);
    if (ui && ui.get() != static_cast<CustomPanelItem*>(this) && ui->draggedView) {
        // The drop may run hooks that end the drag and clear these fields, so local references
        // keep the view and the package alive through it.
        const VSTGUI::SharedPointer<VSTGUI::CView> dragged = ui->draggedView;
        const VSTGUI::SharedPointer<CustomPluginUI::PanelItemDataPackage> package = ui->dragPackage;
        ui->drop(dragged.get(), where, package.get());
        // The drag ends after the drop because "whenItemDropped" takes its argument from the
        // package, which endDrag empties.
        ui->endDrag();
    }
    return true;
}

void CustomPanelItem::setWantIdle(bool wants)
{
    if (VSTGUI::CView* view = getItemView())
        view->setWantsIdle(wants);
}

bool CustomPanelItem::getWantIdle()
{
    VSTGUI::CView* view = getItemView();
    return view && view->wantsIdle();
}

bool CustomPanelItem::callIdleHook()
{
    if (!root || !root->scriptContext)
        return true;
    // The hook may remove this item or close the editor: both live until it returns.
    const VSTGUI::SharedPointer<VSTGUI::CView> keepItem(getItemView());
    const VSTGUI::SharedPointer<VSTGUI::CView> keepRoot(root);
    try {
        root->scriptContext->callIdleHook(static_cast<CustomPanelItem*>(this), this, "whenIdle");
    } catch (...) {
        // A hook never reaches its caller.
    }
    return true;
}

} // namespace Sunfold
