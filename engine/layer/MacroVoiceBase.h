#pragma once
// What every macro voice shares: a voice that owns no sound of its own but starts, for its note,
// one voice in every module of its racks that runs per note (modulators, oscillators, effects),
// links the modulator voices to their targets among these sibling voices, and renders the
// oscillator voices through the effect voices in 128-frame chunks of its scratch pair. The layer
// voice and the voices of effect groups and buses are macro voices.
//
// The sub-voices are not owned: each belongs to its module's voice manager and goes back with
// finish. A sub-voice that stops or is destroyed by its own module removes itself from the vectors
// (childStopped, childDestroyed of the macro voice).
//
// Per-note links come from the link pool of the owner (getLinkPool) and go back to it when the
// note is unlinked; an empty pool skips the link (the pool counts it).
//
// Threads: everything runs on the audio thread inside the owner's render, tick and MIDI handling,
// under the instrument's lock; reserveSubVoices runs on the main thread under the same lock.

#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/KrvVoice.h"
#include "framework/modulation/ModulationLinkPool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Krv {

class EffectsStack;
class ModulatorsStack;
class OscsStack;

class MacroVoiceBase {
public:
    static constexpr int kChunk = 128;

    MacroVoiceBase() = default;
    virtual ~MacroVoiceBase() = default;
    MacroVoiceBase(const MacroVoiceBase&) = delete;
    MacroVoiceBase& operator=(const MacroVoiceBase&) = delete;

    // The module whose racks and modulators the macro voice uses.
    virtual KrvPlugin* getOwner() = 0;
    virtual EffectsStack* getEffectRack() { return nullptr; }
    virtual OscsStack* getOscillatorRack() { return nullptr; }
    virtual ModulatorsStack* getModulatorRack() { return nullptr; }
    // Starts a voice in every module of the three racks (modulators, oscillators, effects; a
    // bypassed module takes part only when it has a parent module), then links them.
    virtual void startSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sunfold::IVoice* self);
    // Note-off to the oscillator voices, release-trigger voices (when startsReleaseVoices), then
    // note-off to the modulator voices. Effect voices get none.
    virtual void noteOffSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sunfold::IVoice* self);
    // Unlinks and finishes every sub-voice; the vectors are emptied.
    virtual void releaseSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    // Removes every link of the sub-voices and gives the note's pooled links back.
    virtual void unlinkSubVoices();
    // Links every modulator voice of the note, then the voices of the layer's global and the
    // instrument's modulators, then applies the modulations of every sub-voice.
    virtual void linkSubVoices();
    // Whether the voice's note-off starts the release-trigger voices.
    virtual bool startsReleaseVoices() { return true; }
    // The modulation target of the sub-voice whose module has that uid (modulators first, then
    // oscillators, effects, and the sub-voices of effects that are macro voices), or null.
    virtual Sunfold::ModulationTarget* findSubVoice(const std::string& uid);
    // The same as the module voice (null when none).
    virtual KrvPlugin::KrvVoice* findSubVoiceOf(const std::string& uid);
    // The pool per-note links come from; null makes them with new.
    virtual Sunfold::ModulationLinkPool* getLinkPool() { return nullptr; }

    // A link for every row of the modulator voice's module whose target is a sub-voice of this
    // note: to the target module's processor of the parameter when it has one, else to the voice.
    void linkModulatorVoice(KrvModulator::ModulatorVoice* modulatorVoice);
    // Main thread: room for this many sub-voices of each kind, so that notes do not allocate.
    void reserveSubVoices(std::size_t oscillators, std::size_t effects, std::size_t modulators);
    // The per-note links the voice holds now.
    std::size_t getNumNoteLinks() const { return noteLinks_.size; }

    // ---- Audio thread ----
    // Where the chunk being rendered starts within the current piece: sub-voices that write into a
    // piece-wide buffer (bus sends) add it to their own offset, which counts from the chunk.
    int chunkStart = 0;
    float scratchLeft[kChunk] = {};
    float scratchRight[kChunk] = {};
    // The render target of sub-voices with one output channel, added to both sides afterwards.
    float scratchMono[kChunk] = {};
    std::vector<KrvPlugin::KrvVoice*> oscillatorVoices;
    std::vector<KrvPlugin::KrvVoice*> effectVoices;
    std::vector<KrvModulator::ModulatorVoice*> modulatorVoices;

protected:
    // Removes every occurrence of the child from the three vectors.
    void removeChild(Sunfold::IVoice* child);
    // Renders the oscillator voices into the scratch pair (cleared first) and the effect voices over
    // it, for n frames.
    void renderSubVoices(int n);

    Sunfold::ModulationLinkPool::List noteLinks_;
};

} // namespace Krv
