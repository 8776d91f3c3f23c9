#pragma once
// The base of every effect and filter: a module whose voices take two input channels and write two
// output channels, in place (racks hand an effect the same buffers as input and output).
//
// Parameters: the module base's three, then 3 "Dry/Wet" (0 dry only, 1 wet only, default 1) and
// 4 "unused"; effects number their own from 5.
//
// An effect runs per note (level 0, 96 voices), after the layer's voices (level 1) or after the
// layer's level and pan (level 2), with one voice at levels 1 and 2. It does not change its level
// itself: it asks the engine hub, and the layer that holds it moves it between its racks.
//
// Also here: the voice base that crossfades dry and wet signal with a one-pole smoother ("dezipper",
// framework/dsp/OnePoleSmoothers.h), and an effect whose bypass engages after a countdown.
//
// Threads: parameters, settings, attach and level requests on the main thread; voices render, tick
// and take modulated values on the audio thread.

#include "engine/plugin/KrvPlugin.h"
#include "engine/plugin/KrvVoice.h"
#include "framework/dsp/OnePoleSmoothers.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace Krv {

class EffectsStack;

class KrvEffect : public KrvPlugin {
public:
    static constexpr int kDryWet = 3;
    static constexpr int kEffectUnused = 4;
    static constexpr int kNumEffectParameters = 5;

    // The one-pole smoother of an effect voice's parameters.
    using Dezipper = Sunfold::Dsp::Dezipper;
    template <class VoiceBase>
    class VoiceWithDryWetDezipper;

    using KrvPlugin::KrvPlugin;

    // The type id and the display name of the effect's descriptor.
    std::string getPluginKey() override { return getPluginInfo()->id; }
    std::string getPluginName() override { return getPluginInfo()->name; }
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return kNumEffectParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    // Render as processAdding does: effect voices write their outputs rather than add to them, and
    // a cleared output would be the input of an effect that runs in place.
    bool processReplacing(float** inputs, float** outputs, int offset, int frames) override;
    // After processReplacing, on the audio thread: true when it wrote +0.0 to every frame it
    // rendered, whatever its input held. False unless the effect knows it.
    virtual bool wroteSilence() const noexcept { return false; }
    // Asks the hub to move the effect to that level, when the effect supports it and is attached;
    // the layer that holds the effect answers by moving it and calling setProcessingLevel.
    void requestProcessingLevel(int level) override;
    // Nothing to do by default: effect voices take the rate when they start and when their settings
    // change (the instrument reads its patch again after a change of rate or block size).
    void setSampleRate(float sampleRate) override { (void)sampleRate; }
    void setBlockSize(unsigned blockSize) override { (void)blockSize; }
    // The level change, then the modulators hear the level the effect now has, so that those whose
    // rows target it make their links to its new voices.
    void setProcessingLevel(int level) override;

    // The rack that holds the effect (set by the layer, instrument or group that inserts it); null
    // when none. Main thread.
    EffectsStack* getOwnerRack() const { return ownerRack_; }
    void setOwnerRack(EffectsStack* rack) { ownerRack_ = rack; }

protected:
    // A voice manager of voices V: 96 at level 0, 1 at the other levels, two channels.
    template <class V>
    Sunfold::IVoiceManager* makeVoiceManager()
    {
        const int voices = voicesToMake();
        return new Sunfold::VoiceManager<V>(this, getNumOutputs(), voices);
    }

private:
    EffectsStack* ownerRack_ = nullptr;
};

// An effect voice that smooths "Dry/Wet" with a dezipper, dryWet. The subclass calls setupDezipper
// with its dry/wet time at the end of its start, in settingsChanged and when it is bypassed, and
// mixes each sample as x + dryWet.next() * (y - x).
template <class VoiceBase>
class KrvEffect::VoiceWithDryWetDezipper : public VoiceBase {
public:
    using VoiceBase::VoiceBase;

    void parameterChanged(int index, float value) override
    {
        if (index == kDryWet)
            dryWet.setTarget(value);
        else if (index == kBypass)
            VoiceBase::parameterChanged(index, value);
    }
    void start() override
    {
        VoiceBase::start();
        dryWet.jump();
    }
    void setupDezipper(float timeMs)
    {
        dryWet.setCoefficient(timeMs, this->getModule()->getSampleRate());
        dryWet.reset(this->getModulatedValue(kDryWet));
    }
    // One mixed sample: the input x and the wet sample y crossfaded by the smoothed mix.
    float mix(float x, float y, float w) const { return x + w * (y - x); }

    Dezipper dryWet;
};

// An effect whose bypass engages muteRampLength control ticks after it is switched on (the effect
// sounds unchanged until then) and disengages at once. The ramp is started by setBypassed on the
// thread that sets the bypass (the main thread, or the audio thread through a bypass link) and
// advanced by controlTick on the audio thread; its state is one atomic word.
class KrvEffectWithSmoothedMute : public KrvEffect {
public:
    KrvEffectWithSmoothedMute(Sunfold::InternalPluginRegistry* registry, const std::string& uid, int rampLength);
    ~KrvEffectWithSmoothedMute() override;

    // On: starts a ramp towards 0 (unless one runs) and answers false; the flag is set at its end.
    // Off: starts a ramp towards 1 and clears the flag at once, answering true; false when such a
    // ramp already runs or nothing changes.
    bool setBypassed(bool bypassed) override;
    // The module's tick, then one ramp step. Audio thread.
    void controlTick() override;

    // 0 while switching on, 1 while switching off (1 when constructed).
    float getMuteTarget() const { return targetOf(ramp_.load()) ? 1.0f : 0.0f; }
    float getMuteStep() const { return muteStep_.load(std::memory_order_relaxed); }
    float getMuteValue() const { return muteValue_.load(std::memory_order_relaxed); }
    int getMuteTicksLeft() const { return ticksOf(ramp_.load()); }
    int getMuteRampLength() const { return muteRampLength_; }

private:
    // The ramp word: bit 32 the target (1 towards 1), the low 32 bits the ticks left.
    static std::uint64_t rampWord(bool towardsOne, int ticks)
    {
        return (towardsOne ? (std::uint64_t(1) << 32) : 0) | static_cast<std::uint32_t>(ticks);
    }
    static bool targetOf(std::uint64_t word) { return (word >> 32) != 0; }
    static int ticksOf(std::uint64_t word) { return static_cast<int>(static_cast<std::uint32_t>(word)); }
    float stepFor(bool towardsOne) const;

    // Set by the subclass constructor, constant afterwards.
    const int muteRampLength_;
    // ---- Any thread: atomics ----
    std::atomic<std::uint64_t> ramp_;
    std::atomic<float> muteValue_{1.0f};
    std::atomic<float> muteStep_{0.0f};
};

} // namespace Krv
