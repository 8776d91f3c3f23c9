#pragma once
// "@Plinkette": the product's effect module, carrying its clavinet synthesizer (MyVsti) through
// the hosted-effect wrapper: 21 parameters, the effect base's five and the clavinet's sixteen.
//
// Threads: as the wrapper's.

#include "plugin/product/KrvVstToEffectWrapper.h"

#include "duktape.h"

#include <cstddef>

class MyVsti;

namespace Krv {

class PlinkettePanel : public KrvVstToEffectWrapper {
public:
    // {"@Plinkette", "Plinkette", "Effects", 84}: receives MIDI, can run after the voices.
    static const KrvPluginInfo& info();
    // Registers the creator in the process-wide effect factory; the first registration of the id
    // stays, so calling it once per plug-in instance leaves one entry. Main thread.
    static void registerClass();
    // Gives the module's script class the effect modules' script class as its base, so that
    // scripts reach the effect members on it. Main thread, inside the context's registrations.
    static void registerScriptClass(duk_context* ctx);

    // Makes the module with a fresh clavinet at its default values.
    PlinkettePanel(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~PlinkettePanel() override;

    std::string getPluginKey() override { return info().id; }
    std::string getPluginName() override { return info().name; }
    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    // The clavinet replaces its outputs: when it wrote silence, so did the module.
    bool wroteSilence() const noexcept override;
    // The clavinet's voice storage at that rate (the most there is for a rate no storage serves).
    std::size_t rateBoundBytes(float moduleRate) override;

private:
    MyVsti* clavinet_ = nullptr;
};

} // namespace Krv
