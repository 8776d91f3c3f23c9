#pragma once
// What the module layer and the editor ask of the script context. The scripting layer implements
// these; without it nothing implements them and callers find no script context.
#include <cstdint>
#include <variant>

namespace Krv {

// The argument shapes of a hook call. A text is borrowed for the call; an object names another
// native object, which the hook receives as that object's script object (null when it has none).
struct ScriptPoint {
    double x = 0.0;
    double y = 0.0;
};
struct ScriptFloatPair {
    float x = 0.0f;
    float y = 0.0f;
};
struct ScriptObjectArgument {
    const void* address = nullptr;
};
using ScriptArgument = std::variant<std::monostate, ScriptPoint, float, std::int32_t, std::uint32_t, ScriptFloatPair,
                                    const char*, ScriptObjectArgument>;

class IScriptBinding;

// A native object that a script constructor made and that nothing may ever own (a panel item the
// script never adds to a container). The context owner lists it; when the editor goes and when the
// context closes, each listed object that nothing holds is cut off from its script object and
// deleted. The object leaves the list in its destructor.
class IScriptMadeObject {
public:
    // True while something else owns the object (a container holds it as a child or a tab).
    virtual bool isHeldElsewhere() const = 0;
    // The maker lets go of the object for good (its context closes); it leaves nothing behind.
    virtual void forgetMaker() = 0;
    // The maker found the object unheld: it cuts the object off from its script object and
    // deletes it.
    virtual void destroyUnheld() = 0;

protected:
    ~IScriptMadeObject() = default;
};

class IScriptBinding {
public:
    virtual ~IScriptBinding() = default;

    // Makes the context forget a native object (its script object loses its native pointer);
    // nothing happens when the object has no script object.
    virtual void invalidateObject(void* nativeObject) = 0;

    // Calls the named method of the native object's script object with one text argument inside a
    // protected call; false when the method is missing, not callable or throws.
    virtual bool callMethod(void* nativeObject, const char* method, const char* argument) = 0;

    // Calls a hook: the named method of the native object's script object, with no argument
    // (std::monostate) or the one given, inside a protected call whose result is dropped. Every
    // failure (no script object, a missing or uncallable method, a script error) is dropped too:
    // false, and nothing else reaches the caller. A binding that runs no scripts answers false.
    virtual bool callHook(void* nativeObject, const char* method, const ScriptArgument& argument)
    {
        (void)nativeObject;
        (void)method;
        (void)argument;
        return false;
    }

    // A hook the editor's idle calls on an item at every idle ("whenIdle"): as callHook without an
    // argument, but under the bounds of what scripts schedule on the main thread (one deadline
    // for a turn's idle hooks and timer firings, a budget of main-thread time): a call they hold
    // back is not made (false), and the time is charged to the package whose script made the
    // item. `item` is the item as its maker lists it (IScriptMadeObject).
    virtual bool callIdleHook(void* nativeObject, const IScriptMadeObject* item, const char* method)
    {
        (void)item;
        return callHook(nativeObject, method, std::monostate{});
    }

    // ---- Hook batches (main thread) ----
    // The hooks a native walk over many objects calls (the editor's views as it opens and closes,
    // a preset change told to every item) share one call's deadline between beginHookBatch and
    // its endHookBatch, instead of one each: a hook that never returns, set on every one of
    // thousands of items, holds the caller one call's time, not one per item. Past the deadline
    // the hooks after it are abandoned at once, and the abandonment is shown once naming the
    // label. Pairs nest; a nested pair keeps the outer deadline. Use ScriptHookBatch.
    virtual void beginHookBatch(const char* label) { (void)label; }
    virtual void endHookBatch() {}

    // ---- Objects made by script constructors (main thread) ----
    // Lists an object; its maker is this binding from then on.
    virtual void listMadeObject(IScriptMadeObject* object) { (void)object; }
    // Takes an object off the list (its destructor calls this).
    virtual void forgetMadeObject(IScriptMadeObject* object) { (void)object; }
    // Deletes every listed object that nothing holds (the editor that used them is going).
    virtual void releaseMadeObjects() {}
};

// One hook batch of a binding (none for null), for the scope of the object.
class ScriptHookBatch {
public:
    ScriptHookBatch(IScriptBinding* binding, const char* label) : binding_(binding)
    {
        if (binding_ != nullptr)
            binding_->beginHookBatch(label);
    }
    ~ScriptHookBatch()
    {
        if (binding_ != nullptr)
            binding_->endHookBatch();
    }
    ScriptHookBatch(const ScriptHookBatch&) = delete;
    ScriptHookBatch& operator=(const ScriptHookBatch&) = delete;

private:
    IScriptBinding* binding_;
};

// Implemented by the engine plug-in, the host plug-in of an engine hub.
class IScriptContextHost {
public:
    virtual ~IScriptContextHost() = default;

    // The script context, or null when there is none.
    virtual IScriptBinding* getScriptBinding() = 0;
};

} // namespace Krv
