#pragma once
// "@Delay", the stereo delay: one delay line per channel with a feedback path through a four-pole
// damping filter, tempo-syncable times, optional ping-pong routing ("Cross-mix") and a choice of
// where the damping filter sits ("Post-Fb filter": on puts it in the feedback path only).
//
// Memory: each voice's lines hold 1.25 x the longest synced time or "maxDelayTime", whichever is
// longer, at the held tempo (20-1000 bpm). The room is reserved when the voice manager is made and
// grown again on the main thread when the sample rate, the settings or the tempo need more than
// the longest time itself (so a tempo up to a fifth slower grows nothing): made without the
// instrument lock and taken under it in a pointer swap, the lines keeping what they hold
// (modules/fx/VoiceLineGrowth.h). The audio thread only sizes the lines within the room (a longer
// request is held at the reservation until the main thread has grown it) and wipes them in
// constant time.
//
// Threads: parameters, settings, tempo and reservation on the main thread; voices on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "modules/dsp/CytomicMixSVF.h"
#include "modules/dsp/VariableDelay.h"

#include <atomic>
#include <cstdint>

namespace Krv {

class KrvDelay : public KrvEffect {
public:
    static constexpr int kLeftDelay = 5;
    static constexpr int kRightDelay = 6;
    static constexpr int kFeedback = 7;
    static constexpr int kDamping = 8;
    static constexpr int kFilterType = 9;
    static constexpr int kCrossMix = 10;
    static constexpr int kPostFbFilter = 11;
    static constexpr int kNumParameters = 12;

    // Held limits of the settings read from presets (ms).
    static constexpr float kMinDelayFloor = 0.1f;
    static constexpr float kMaxDelayCeiling = 30000.0f;

    class DelaySettings : public KrvPlugin::Settings {
    public:
        float minDelayTime = 1.0f;
        float maxDelayTime = 500.0f;
        float dryWetDezipperTime = 50.0f;

        void reset() override;
        void write(picojson::value& v) override;
        // Holds minDelayTime at 0.1 ms or more and maxDelayTime within minDelayTime..30000 ms.
        bool read(const picojson::value& v) override;
    };

    class Voice;

    static const KrvPluginInfo& info();

    KrvDelay(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~KrvDelay() override;

    void attachToEvents(Sunfold::LocalEvents* hub) override;
    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    bool isParameterBipolar(int index) override { return index == kFeedback; }
    Sunfold::IVoiceManager* createVoiceManager() override;
    bool supportsTempoSync() override { return true; }
    // Main thread: each grows the lines when they need more room.
    void setSampleRate(float rate) override;
    void settingsChanged() override;
    // A loaded state may bring settings that need more room.
    using KrvEffect::loadState;
    bool loadState(const picojson::value& state, bool fullRead) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged() override;
    // Audio thread, under the instrument lock: the lines cannot hold the longest synced time at
    // the host's tempo until the main thread's tempo event has grown them.
    bool tempoNeedsMainThread() override;

    DelaySettings& delaySettings() const { return *static_cast<DelaySettings*>(settings_); }

    // Any thread, no allocation: the delay time of a value in seconds (the synced time at the held
    // tempo when tempo-synced), and the line capacity the voices need at the module's rate.
    float delayTime(float v);
    std::int32_t lineCapacity() const;
    // The synced time of a value at the held tempo, seconds.
    float heldSyncedTime(float v) const;

    // Main thread: every voice's lines get room for lineCapacity() when they cannot hold the
    // longest time at the present tempo, rate and settings (the instrument's lock held for the
    // swap alone; asked for under the lock, once it is let go). Otherwise (a tempo up to a fifth
    // slower than the one they were sized at) nothing happens.
    void reserveLines();

private:
    // Samples for the longer of `syncedShare` times the longest synced time and "maxDelayTime".
    std::int32_t lineRoom(double syncedShare) const;
    // The displays: a delay time (its division when synced) and the filter type.
    std::string delayText(float value);
    static std::string filterTypeText(float value);

    // Read from the plug-in description on the main thread, for the audio thread's synced times.
    std::atomic<bool> flipped_{false};
    // The room every voice's lines have (reserved at their making or since), samples. Written on
    // the main thread once the lines took their room (after the instrument lock is let go); the
    // audio thread reads it to tell whether a block's tempo needs more (tempoNeedsMainThread).
    std::atomic<std::int32_t> reservedSamples_{0};
};

// Audio thread (construction and reserve on the main thread).
class KrvDelay::Voice : public KrvEffect::VoiceWithDryWetDezipper<KrvPlugin::KrvVoice> {
public:
    explicit Voice(Sunfold::InternalSynth* module);

    int getNumOutputChannels() override { return 2; }
    // Not noexcept: the custom feedback plug-in's voice runs inside, and what it throws goes to
    // the caller's catch.
    bool render(float** inputs, float** outputs, int offset, int count) override;
    void parameterChanged(int index, float value) override;
    void start() override;
    void settingsChanged() override;
    void setBypassed(bool bypassed) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool on) override;

    // Main thread, the voice not rendered yet: room for `samples` in both lines.
    void reserve(std::int32_t samples);
    // Main thread, under the instrument's lock: the lines took more room; the lengths follow at
    // the next render.
    void roomGrown();
    // Filters cleared, lines wiped, capacity made up to what the module asks (within the room); also
    // what the voice manager's reset of its voices does.
    void reset() override;

    bool crossMix = false;
    float feedback = 0.0f;
    std::int32_t filterType = 0;
    Sunfold::Dsp::VariableDelay leftLine;
    Sunfold::Dsp::VariableDelay rightLine;
    Sunfold::Dsp::CytomicMixSVF24<float> leftFilter;
    Sunfold::Dsp::CytomicMixSVF24<float> rightFilter;
    // Set by parameter, tempo and sync changes (the latter two from the main thread); the lengths
    // follow at the next render.
    std::atomic<bool> leftTimeChanged{true};
    std::atomic<bool> rightTimeChanged{true};

private:
    KrvDelay* delay() const { return static_cast<KrvDelay*>(getModule()); }
    void applyCapacity();
    void updateLength(Sunfold::Dsp::VariableDelay& line, int index);
    template <bool PostFilter, bool Cross>
    void renderFrames(const float* inL, const float* inR, float* outL, float* outR, int count);
};

} // namespace Krv
