#pragma once
// The module voice of one note of "@Sampler": the region players the note started, mixed in
// chunks of at most 128 frames through two scratch buffers and scaled by the oscillator's level
// and pan. A voice with no players left ends.
//
// Threads: audio thread (the module's voice manager), created and destroyed on the main thread.
#include "engine/osc/KrvOsc.h"

#include <cstdint>

namespace Krv {

class SamplerVoice;

namespace Sampler {

class Engine;

class Voice : public KrvOsc::OscVoice {
public:
    static constexpr int kChunk = 128;
    // Players one note can hold; a region chosen beyond them is skipped and counted.
    static constexpr int kMaxPlayers = 32;

    explicit Voice(Sunfold::InternalSynth* module);
    ~Voice() override;

    Engine* getEngine() const;

    int getNumOutputChannels() override { return 2; }
    void start() override;
    // The oscillator voice's note-on, then the note-on regions. A voice started by a layer voice
    // selects them once the note's modulation links are made (subVoiceStarted), so that a link onto
    // Reverse turns the note's own regions; should no such call come, its first render selects them.
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void subVoiceStarted() override;
    // Gate off and a release stamp; then the release regions, unless the voice belongs to a layer
    // voice, which starts a voice of its own for them (triggersOnRelease).
    void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    bool render(float** inputs, float** outputs, int offset, int count) override;
    void parameterChanged(int index, float value) override;
    // Every player is marked finished and given back (by the worker when a refill is pending). The
    // voice of an audition tells its module that the audition's sound has ended.
    void stop() override;
    void setPitchBendRatio(float ratio) override;
    void pitchChanged(float ratio) override;
    void pitchShiftChanged(float ratio) override;
    void glideChanged(float ratio) override;

    // ---- audio thread ----
    // Appends a started player; false when the list is full.
    bool addPlayer(SamplerVoice* player) noexcept;
    int playerCount() const noexcept { return playerCount_; }
    SamplerVoice* player(int i) const noexcept { return players_[i]; }
    // Whether the voice was started by a note-on (a voice made for a note-off alone was not).
    bool startedByNoteOn() const noexcept { return startedByNoteOn_; }
    float layerPitchRatio() const noexcept { return layerPitch_; }
    float glideRatio() const noexcept { return glideCurrent; }
    // The number of the module's audition this voice plays (0: none).
    std::uint32_t audition() const noexcept { return audition_; }

private:
    void releasePlayers() noexcept;
    // The voice no longer plays its audition: the module hears so.
    void leaveAudition() noexcept;
    void selectDeferredRegions() noexcept;
    void updatePlayerRatios() noexcept;

    SamplerVoice* players_[kMaxPlayers] = {};
    int playerCount_ = 0;
    bool startedByNoteOn_ = false;
    // The note-on regions wait for the note's links.
    bool selectionDeferred_ = false;
    std::uint32_t audition_ = 0;
    float layerPitch_ = 1.0f;
    float scratchLeft_[kChunk] = {};
    float scratchRight_[kChunk] = {};
};

} // namespace Sampler
} // namespace Krv
