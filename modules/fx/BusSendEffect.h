#pragma once
// The bus send: a parallel tap that adds its input, scaled by "Amount" (gain = value x 10^(gain
// scale / 20), +6 dB at 1 by default), into the input of an instrument-level FX bus and passes
// its input on unchanged. At level 0 every note's voice adds its own share. When its bus is
// removed the send removes itself.
//
// Threads: the bus pointer is set by a state read and cleared by the module-removed handler on
// the main thread under the instrument's lock; voices read it on the audio thread inside the
// instrument's try-lock.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/plugin/OwnedSettings.h"

#include <atomic>
#include <string>

namespace Krv {

class EffectsBus;

class BusSendEffect : public KrvEffect {
public:
    static constexpr int kAmount = 5;
    static constexpr int kNumParameters = 6;

    class BusSendSettings : public Settings {
    public:
        BusSendSettings() { update(); }
        float gainScaleDb = 6.0f;
        float gainScaleLinear = 1.0f;
        float dezipperMs = 0.0f;

        void reset() override;
        void write(picojson::value& v) override;
        bool read(const picojson::value& v) override;
        void update();
    };

    // Parameter and settings changes may arrive on any thread: they leave the new gain target and
    // a reset request for the render, which alone touches the smoother.
    class Voice : public KrvPlugin::KrvVoice {
    public:
        using KrvVoice::KrvVoice;
        int getNumOutputChannels() override { return 2; }
        void parameterChanged(int index, float value) override;
        void start() override;
        void settingsChanged() override;
        // The smoother jumps to the target with the current dezipper time (at the next render).
        void resetGain();
        bool render(float** inputs, float** outputs, int offset, int count) override;

        // ---- Audio thread (the render) ----
        KrvEffect::Dezipper sendGain;

    private:
        std::atomic<float> target_{0.0f};
        std::atomic<bool> resetPending_{true};
    };

    BusSendEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~BusSendEffect() override;

    void attachToEvents(Sunfold::LocalEvents* hub) override;
    void detachFromEvents() override;
    std::string getPluginKey() override { return "@BusSend"; }
    std::string getPluginName() override { return "Bus Send"; }
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    // The plain number text for every parameter.
    std::string getParameterDisplay(int index, float value) override;
    Sunfold::IVoiceManager* createVoiceManager() override;
    const KrvPluginInfo* getPluginInfo() override;
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    EffectsBus* getBus() const { return bus_; }
    // The bus is going: a send that feeds it lets go (main thread, under the instrument's lock).
    void forgetBus(const EffectsBus* bus);
    BusSendSettings& sendSettings() { return *sendSettings_; }

private:
    void onModuleRemoved(const void* sender, const std::string& uid);

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<BusSendSettings> sendSettings_{this};
    EffectsBus* bus_ = nullptr;
    bool removedSubscribed_ = false;
};

} // namespace Krv
