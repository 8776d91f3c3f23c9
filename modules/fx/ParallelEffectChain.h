#pragma once
// The FX group: an effect that holds child effects and child modulators of its own and combines
// the child effects in parallel, in series, or as a pair with single-sample cross feedback. Its
// voices start one voice per child (children never start voices of their own) and render them in
// chunks of at most 128 frames.
//
// Parameters after the effect base's five: 5 "Mode" (Parallel, Feedback (//), Feedback (==),
// Serial at int(value x 3 + 0.5)), 6 "Feedback1", 7 "Feedback1 Mix", 8 "Feedback2",
// 9 "Feedback2 Mix", 10 "FX Mix", 11 "Silent Out". The feedback amounts are used as 2 x value - 1.
//
// "Silent Out" silences the group's output on both paths (children running or not); the children
// still run, so bus sends among them keep feeding their bus.
//
// Threads: the child racks are changed on the main thread under the instrument's lock (loading,
// level changes, the module-removed handler); voices render on the audio thread, which only
// try-locks the instrument in real time (offline it waits for it).

#include "engine/effect/KrvEffect.h"
#include "engine/layer/MacroVoice.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/rack/EffectsStack.h"
#include "engine/rack/ModulatorsStack.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Krv {

class ParallelEffectChain : public KrvEffect {
public:
    static constexpr int kMode = 5;
    static constexpr int kFeedback1 = 6;
    static constexpr int kFeedback1Mix = 7;
    static constexpr int kFeedback2 = 8;
    static constexpr int kFeedback2Mix = 9;
    static constexpr int kFxMix = 10;
    static constexpr int kSilentOut = 11;
    static constexpr int kNumParameters = 12;
    static constexpr int kChunk = 128;
    // Sub-voices of each kind a group voice has room for from its construction; a load with more
    // children makes room on the main thread.
    static constexpr int kMaxChildren = 64;

    enum Mode : std::int32_t { Parallel = 0, FeedbackParallel = 1, FeedbackSerial = 2, Serial = 3 };

    class Voice;

    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    ParallelEffectChain(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~ParallelEffectChain() override;

    static int modeOf(float value) { return static_cast<int>(value * 3.0f + 0.5f); }

    // --- module interface ---
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    void detachFromEvents() override;
    std::string getPluginKey() override { return "@ParallelChain"; }
    std::string getPluginName() override { return "FX Group"; }
    int getNumParameters() override { return kNumParameters; }
    // Its rows start at "Dry/Wet": the group shows the effect's two mix parameters in per cent.
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    bool isParameterBipolar(int index) override { return index >= kFeedback1 && index <= kFxMix; }
    const KrvPluginInfo* getPluginInfo() override;
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvEffect::loadState;
    void saveState(picojson::value& state) override;
    void controlTick() override;
    // The group's own voices, then its children.
    void takeBlockTempo(float bpm) override;
    bool linesLackRoom() override;
    void stopAllVoices(bool immediately) override;
    Sunfold::IVoiceManager* createVoiceManager() override;
    void setLayer(KrvLayer* layer) override;
    void setInstrument(KrvInstrument* instrument) override;
    // Every child follows; a group supports a level only when every child does. Level 0 is refused
    // (the group stays where it is) while a child cannot run per voice.
    void setProcessingLevel(int level) override;
    // The children's voices for the level, then the group's.
    void prepareProcessingLevel(int level) override;
    bool supportsProcessingLevel(int level) override;

    // --- MIDI sink: the children first, then the group's own voices ---
    void allNotesOff(std::uint8_t channel) override;
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) override;
    void channelPressure(std::uint8_t channel, std::uint8_t pressure) override;
    void pitchBend(std::uint8_t channel, float value) override;
    void sustainPedal(std::uint8_t channel, bool down) override;

    // The child effect, else the child modulator, of that instance name; null when none.
    KrvPlugin* getModuleByName(const std::string& name);

    EffectsStack& getChildEffects() { return effects_; }
    ModulatorsStack& getChildModulators() { return modulators_; }

protected:
    template <class V>
    Sunfold::IVoiceManager* makeGroupVoiceManager()
    {
        const int voices = voicesToMake();
        return new Sunfold::VoiceManager<V>(this, getNumOutputs(), voices);
    }
    // Reads "fxs" and "mods" into the child racks; the removal of the old children is announced.
    bool readGroup(const picojson::value& state, bool fullRead);
    void announceChildRemovals();

private:
    void onModuleRemoved(const void* sender, const std::string& uid);
    void adoptChildren();
    // The children a change to that level moves (their level differs; modulators stay behind when
    // the group goes per voice).
    std::vector<KrvPlugin*> childrenToMove(int level);
    // Takes the child effects that cannot run per voice out of a group that runs per voice.
    void refuseChildrenNotPerVoice();

    EffectsStack effects_;
    ModulatorsStack modulators_;
    bool removedSubscribed_ = false;
};

// A group voice: a macro voice over the children (one sub-voice per child effect and child
// modulator, started, linked and released with it); it routes the child effect voices per chunk.
class ParallelEffectChain::Voice : public MacroVoice<KrvPlugin::KrvVoice> {
public:
    explicit Voice(Sunfold::InternalSynth* module);
    ~Voice() override;

    int getNumOutputChannels() override { return 2; }
    // --- macro voice: the group's racks; the owner is the group's layer (none at instrument level) ---
    KrvPlugin* getOwner() override;
    EffectsStack* getEffectRack() override;
    ModulatorsStack* getModulatorRack() override;
    // The per-note links come from the group's layer's pool (which makes room for the group's
    // rows), so a note allocates nothing; none outside a layer.
    Sunfold::ModulationLinkPool* getLinkPool() override;

    void start() override;
    void setBypassed(bool bypassed) override;
    void parameterChanged(int index, float value) override;
    bool render(float** inputs, float** outputs, int offset, int count) override;

    void clearFeedback();
    int getMode() const { return mode_.load(std::memory_order_relaxed); }
    bool isSilentOut() const { return silentOut_.load(std::memory_order_relaxed); }
    std::size_t getNumEffectVoices() const { return effectVoices.size(); }

protected:
    bool processChunk(float** inputs, float** outputs, int offset, int n);

    // Set from parameter changes on any thread, read by the render.
    std::atomic<std::int32_t> mode_{Parallel};
    std::atomic<bool> silentOut_{false};

private:
    void routeParallel(const float* inL, const float* inR, int n);
    void routeSerial(const float* inL, const float* inR, int n);
    void routeFeedback(const float* inL, const float* inR, int n, bool serial);
    static bool childActive(KrvPlugin::KrvVoice* voice);

    alignas(16) std::array<float, kChunk> wetLeft_{};
    alignas(16) std::array<float, kChunk> wetRight_{};
    float feedbackALeft_ = 0.0f;
    float feedbackARight_ = 0.0f;
    float feedbackBLeft_ = 0.0f;
    float feedbackBRight_ = 0.0f;
    // Where this voice's render starts within the piece (its owner's chunk, or 0).
    int pieceStart_ = 0;
};

} // namespace Krv
