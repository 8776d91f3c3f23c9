#pragma once
// An object with a level meter the editor can show: the editor's VU display items find a module by
// name and, when it implements this, follow the levels of its provider. Drawing-free, so that the
// engine builds without an editor.

class VuMeterProvider;

class VuMeterProviderInterface {
public:
    virtual ~VuMeterProviderInterface() = default;
    // The object's meter; it lives as long as the object.
    virtual VuMeterProvider* getVuMeterProvider() = 0;
};
