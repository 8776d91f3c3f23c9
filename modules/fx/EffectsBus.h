#pragma once
// The FX bus: an FX group in the instrument's effect rack that processes its own two-channel input
// (what bus sends add during each piece) through its children in series and adds the result to
// the instrument's signal, which passes through unchanged. It never runs per voice.
//
// Threads: the instrument clears the input at the start of every piece (beginBusBlock), sends add
// into it while the layers render and the bus renders after them, all on the audio thread inside
// the instrument's try-lock. The input follows the hub's block size (main thread).

#include "framework/buffer/BlockSizeBuffers.h"
#include "modules/fx/ParallelEffectChain.h"

namespace Krv {

class EffectsBus : public ParallelEffectChain {
public:
    class BusVoice;

    EffectsBus(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~EffectsBus() override;

    std::string getPluginKey() override { return "@FxBus"; }
    std::string getPluginName() override { return "FX Bus"; }
    const KrvPluginInfo* getPluginInfo() override;
    // Level 0 runs at 1.
    void setProcessingLevel(int level) override;
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    // Audio thread: clears frames 0 to frames - 1 of the input (within its capacity).
    void beginBusBlock(float** inputs, float** outputs, int offset, int frames) override;
    Sunfold::IVoiceManager* createVoiceManager() override;
    // The legacy "fxBuses" entry: the bus reads it as its effects, with name as uid and instance name.
    bool loadBusEffects(const picojson::value& entry, const std::string& name);

    // Audio thread (sends): the input channels and the frames they hold.
    float* getInputChannel(int channel) { return input_.getChannel(channel); }
    int getInputCapacity() const { return input_.getCapacity(); }
    Sunfold::BlockSizeBuffers& getInput() { return input_; }

private:
    Sunfold::BlockSizeBuffers input_;
};

class EffectsBus::BusVoice : public ParallelEffectChain::Voice {
public:
    using Voice::Voice;
    // Mode is always Serial.
    void parameterChanged(int index, float value) override;
    // Processes the bus input in place and adds it to the outputs from offset.
    bool render(float** inputs, float** outputs, int offset, int count) override;
};

} // namespace Krv
