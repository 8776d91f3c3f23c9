#pragma once
// What the module layer asks of the script context. The scripting layer implements these; until it
// does, nothing implements them and modules find no script context.

namespace Krv {

class IScriptBinding {
public:
    virtual ~IScriptBinding() = default;

    // Makes the context forget a native object (its script object loses its native pointer);
    // nothing happens when the object has no script object.
    virtual void invalidateObject(void* nativeObject) = 0;

    // Calls the named method of the native object's script object with one text argument inside a
    // protected call; false when the method is missing, not callable or throws.
    virtual bool callMethod(void* nativeObject, const char* method, const char* argument) = 0;
};

// Implemented by the engine plug-in, the host plug-in of an engine hub.
class IScriptContextHost {
public:
    virtual ~IScriptContextHost() = default;

    // The script context, or null when there is none.
    virtual IScriptBinding* getScriptBinding() = 0;
};

} // namespace Krv
