#pragma once
// The script classes of the editor's panel items: the shared item class, "Knob", "Fader",
// "Button", "KickButton", "TextBox", "DropDown", "ParameterDisplayer", the containers "Panel",
// "ScrollingPanel" and "TabbedPanel", and the class of the plug-in UI that scripts see as the
// global "window"; then the product's widgets ("Waveform" among them).
//
// A constructor called with `new` makes the item, and the context that ran it lists the item
// (DukglueContextOwner::listMadeObject): an item that no container ever takes is deleted when the
// editor goes or the context closes, after its script object lost it.
//
// Containers take items with "addView", "registerView" and "addTab": an item without a root UI
// is first attached to the container's root (the container's own, else the first plug-in UI up
// its parents, else the container itself when it is one), which binds it to its parameter. A
// container never takes itself, one of its ancestors or a plug-in UI.
//
// Everything here runs on the thread that runs the script context (the main thread).
#include "gui/widgets/CustomPanelItem.h"
#include "script/DukglueContextOwner.h"
#include "script/detail_function.h"
#include "script/detail_types.h"

#include "duktape.h"

#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Krv {

// ---- Shared by the item classes (and the product widgets' classes) ----

// The entry of an item constructor: makes the item with the call's arguments, lists it with the
// context's owner, then joins it with the new script object.
template <class T, class... Args>
duk_ret_t constructPanelItem(duk_context* ctx)
{
    if (!duk_is_constructor_call(ctx))
        ScriptBinding::raiseError(ctx, DUK_ERR_ERROR, "Constructor must be called with new T().");
    return ScriptBinding::runNative(ctx, [&]() -> duk_ret_t {
        auto values = ScriptBinding::readArguments<Args...>(ctx);
        T* item = std::apply([](auto&&... args) { return new T(std::forward<decltype(args)>(args)...); },
                             std::move(values));
        // Listed first: should the script object fail to be made, the sweep still finds the item.
        DukglueContextOwner* owner = DukglueContextOwner::ownerOf(ctx);
        item->setMaker(owner);
        // A product item follows and raises the events of its plug-in's engine hub.
        if constexpr (requires { item->setPluginEvents(nullptr); })
            item->setPluginEvents(owner ? owner->getScriptItemsHub() : nullptr);
        // It reads as a T whatever prototype the script gave the constructor.
        duk_push_this(ctx);
        ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(T));
        ScriptBinding::PrototypeRegistry::stampRecord(ctx, -2);
        duk_pop(ctx);
        duk_push_pointer(ctx, static_cast<Sunfold::CustomPanelItem*>(item));
        duk_put_prop_string(ctx, -2, ScriptBinding::HiddenKey::objectPointer);
        ScriptBinding::ObjectRegistry::registerObject(ctx, static_cast<Sunfold::CustomPanelItem*>(item));
        duk_pop(ctx);
        return 0;
    });
}

// Stores the global constructor `name` of item class T, taking Args.
template <class T, class... Args>
void registerPanelItemConstructor(duk_context* ctx, const char* name)
{
    static_assert(std::is_base_of_v<Sunfold::CustomPanelItem, T>, "an item class");
    duk_push_c_function(ctx, &constructPanelItem<T, Args...>, static_cast<duk_idx_t>(sizeof...(Args)));
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(T));
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, name);
}

// Whether the container may take the item: a view that is neither the container, nor one of its
// ancestors, nor a plug-in UI. Raises a script TypeError for a null item.
bool mayHoldItem(Sunfold::CustomPanelItem& container, Sunfold::CustomPanelItem* item);

// Attaches the item for a container (nothing when it has a root already or is no view): the root
// is the container's own, else the first plug-in UI up its parents, else the container when it is
// one; without a root the item stays unattached.
void attachPanelItem(Sunfold::CustomPanelItem& container, Sunfold::CustomPanelItem& item);

// Registers the framework's panel-item classes, in their fixed order, ending with the plug-in UI
// class. The plug-in's script set-up calls it once per context, inside its protected
// registration call.
void registerPanelItemScriptClasses(duk_context* ctx);

// The clipboard text a script reads ("getClipboardText"): the X11 CLIPBOARD selection as UTF-8,
// read on the editors' display connection within 200 ms; the last text read successfully when
// there is no owner, no connection or no answer in time ("" before the first). Main thread only.
std::string readScriptClipboardText();

} // namespace Krv
