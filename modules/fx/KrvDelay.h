#pragma once
// "@Delay", the stereo delay: one delay line per channel with a feedback path through a four-pole
// damping filter, tempo-syncable times, optional ping-pong routing ("Cross-mix") and a choice of
// where the damping filter sits ("Post-Fb filter": on puts it in the feedback path only).
//
// Memory: each voice's lines hold a quarter more than the longer of the two delay times as they
// are now (the synced time at the held tempo, 20-1000 bpm, when tempo-synced; else the time
// between "minDelayTime" and "maxDelayTime" the value gives), at the module's rate. The room is
// reserved when the voice manager is made and grown again on the main thread when the sample
// rate, the settings, a time or the tempo need more than the time itself (so a tempo up to a
// fifth slower, or a time a fifth longer, grows nothing): made without the instrument lock and
// taken under it in a pointer swap, the lines keeping what they hold
// (modules/fx/VoiceLineGrowth.h). Only the main thread grows them. The audio thread only sizes the
// lines within the room: a longer time (a modulated one, a host's change on the audio thread or on
// another host thread) is held at the reservation, and the main thread is asked to grow the lines,
// after which the voices take it. While the host renders offline, the block waits for that growth
// before it renders on (KrvInstrument::awaitRoom), so a bounce plays every time as it is set. Room
// the main thread cannot have (std::bad_alloc) is said once, and the times stay held at the room
// the lines have until a longer time asks again.
//
// Threads: settings, tempo and reservation on the main thread; parameters on any thread (the line
// growth they need on the main thread); voices on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/OwnedSettings.h"
#include "modules/dsp/CytomicMixSVF.h"
#include "modules/dsp/VariableDelay.h"
#include "modules/mod/ParameterNotice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Krv {

class KrvDelay : public KrvEffect, private ParameterNotice::Listener {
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

    void attachToEvents(Sunfold::LocalEvents* hub) override;
    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    bool isParameterBipolar(int index) override { return index == kFeedback; }
    Sunfold::IVoiceManager* createVoiceManager() override;
    bool supportsTempoSync() override { return true; }
    // A delay time's change makes room for it in the lines (reserveLines).
    void setParameter(int index, float value) override;
    // Main thread: each grows the lines when they need more room.
    void setSampleRate(float rate) override;
    // Every voice's two lines at a quarter more than the longest time, at that rate.
    std::size_t rateBoundBytes(float moduleRate) override;
    void settingsChanged() override;
    // A loaded state may bring settings that need more room.
    using KrvEffect::loadState;
    bool loadState(const picojson::value& state, bool fullRead) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged() override;
    // Audio thread, under the instrument lock: the lines cannot hold the longer time at the host's
    // tempo until the main thread's tempo event has grown them.
    bool tempoNeedsMainThread() override;
    // Audio thread, under the instrument lock: the lines cannot hold the longest time (a time, a
    // time a voice asked for, the tempo) and the main thread has not refused that room; it is
    // asked for it again.
    bool linesLackRoom() override;

    DelaySettings& delaySettings() const { return *delaySettings_; }

    // Any thread, no allocation: the delay time of a value in seconds (the synced time at the held
    // tempo when tempo-synced), and the line capacity the voices need at the module's rate: a
    // quarter more than the longest time (longestTime).
    float delayTime(float v);
    std::int32_t lineCapacity();
    // The synced time of a value at the held tempo, seconds.
    float heldSyncedTime(float v) const;
    // Any thread, no allocation: the longest time the lines must hold now, seconds: the longer of
    // the times the two delay parameters give, or a longer one a voice asked room for.
    double longestTime();

    // Main thread: every voice's lines get room for lineCapacity() when they cannot hold the
    // longest time at the present tempo, rate, settings and times (the instrument's lock held for
    // the swap alone; asked for under the lock, once it is let go). Otherwise (a tempo up to a
    // fifth slower than the one they were sized at, a time up to a fifth longer) nothing
    // happens. Any other thread asks the main thread for it instead (askMainThread). Memory
    // refused for it throws std::bad_alloc (a state or settings read refuses them so), and the
    // lines keep the room they have; the same room is not asked for again.
    void reserveLines();
    // The same for a time, a tempo or a voice's ask: memory refused is said once, in a message
    // naming the module and the memory, and the times are held at the room the lines have.
    void reserveLinesOrSay();
    // Audio thread, no allocation and no lock: a voice's time needs `seconds` of line, more than
    // its room; the main thread grows the lines once it hears of it (meanwhile the voice holds the
    // time at its room).
    void askForRoom(float seconds) noexcept;

private:
    // Samples for `share` times the longest time.
    std::int32_t lineRoom(double share);
    // Any thread, no allocation: the main thread is told the lines need room (reserveLines), and
    // the instrument that an offline block waits for it.
    void askMainThread() noexcept;
    // The displays: a delay time (its division when synced) and the filter type.
    std::string delayText(float value);
    static std::string filterTypeText(float value);
    // Main thread: a voice asked for room (askForRoom).
    void parametersChangedOnAudioThread(std::uint64_t indices) override;

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<DelaySettings> delaySettings_{this};
    // Read from the plug-in description on the main thread, for the audio thread's synced times.
    std::atomic<bool> flipped_{false};
    // The room every voice's lines have (reserved at their making or since), samples. Written on
    // the main thread once the lines took their room (after the instrument lock is let go); the
    // audio thread reads it to tell whether a block's tempo needs more (tempoNeedsMainThread).
    std::atomic<std::int32_t> reservedSamples_{0};
    // The longest time a voice asked room for, seconds (0: none); written by the audio thread.
    std::atomic<float> askedSeconds_{0.0f};
    // The room the main thread's last growth could not have (0: none refused), samples: a room up
    // to it is not asked for again (nor said again) until the lines have grown otherwise.
    std::atomic<std::int32_t> refusedSamples_{0};
    // Carries a voice's ask to the main thread.
    ParameterNotice roomNotice_{this, this};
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
    // The line's length for the delay time of the value, samples (the time in seconds too).
    std::int32_t lengthFor(float value, float& seconds);
    void updateLength(Sunfold::Dsp::VariableDelay& line, int index);
    // A value the line lacks the room for asks the module for it now, before the next render
    // plays it (an offline block waits for the room before that).
    void askRoomFor(const Sunfold::Dsp::VariableDelay& line, float value);
    template <bool PostFilter, bool Cross>
    void renderFrames(const float* inL, const float* inR, float* outL, float* outR, int count);
};

} // namespace Krv
