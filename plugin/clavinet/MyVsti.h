#pragma once
// The clavinet synthesizer: a self-contained VST 2 instrument with 16 parameters, up to 64
// sounding voices from a pool of 128, an optional wah and two output filters.
//
// Real-time behaviour: processReplacing allocates and frees nothing, waits for nothing and touches
// no memory for the first time. Every voice's string ring comes from one block of storage sized
// for the lowest note (fully bent down) at the host's rate; the block is taken from the process's
// voice-storage pool on the main thread when the host resumes the instrument (made and touched
// there only when the pool has none of that size), replaced only by setSampleRate when a higher
// rate needs more, and given back when the instrument is destroyed. A block that finds the storage
// lock held (a rate change under way) is silent; what its events end (note-offs, pedal releases,
// all-notes-off) and the last values they set (pitch bend, pedal) still apply, at the start of the
// next block that plays. Notes they start do not.

#include "framework/midi/BoundedMidiEvents.h"
#include "plugin/clavinet/VoiceStoragePool.h"
#include "plugin/vst/AudioEffectX.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class MyNote;
class Note;

class MyVsti : public AudioEffectX {
public:
    enum Parameter : VstInt32 {
        kUnused,
        kLevel,
        kAttackTime,
        kReleaseTime,
        kBrightness,
        kDamping,
        kPickup1Distance,
        kPickup2Distance,
        kPickupModeAB,
        kPickupModeCD,
        kClickLevel,
        kWahMode,
        kWahRez,
        kWahLow,
        kWahRange,
        kWahManual,
        kNumParameters
    };

    static constexpr int kNumVoices = 128;
    static constexpr int kMaxSounding = 64;
    // The note a release click asks the pool for: it matches no sounding voice.
    static constexpr std::uint8_t kClickVoiceNote = 255;
    static constexpr std::size_t kProgramNameLength = 24;
    // The longest piece of a block the voices render at once.
    static constexpr int kFrameChunk = 512;
    // Events of silent blocks kept for the next block that plays (beyond that the keep rule
    // chooses): room for a note-off of every channel and key (a host's panic), with the pedals,
    // channel-mode messages and values.
    static constexpr int kMaxSilentBlockEvents = 4096;

    // What the voices read of the instrument.
    struct VoiceParameters {
        float attackTime = 0; // seconds
        float releaseTime = 0; // seconds
        float brightnessFactor = 0;
        float dampingFactor = 0;
        float pickupAFactor = 0; // pickup positions as fractions of the string
        float pickupBFactor = 0;
        float pickupAGain = 0;
        float pickupBGain = 0;
        float clickLevel = 0;
    };

    explicit MyVsti(audioMasterCallback audioMaster);
    ~MyVsti() override;

    // ---- Main thread (the host's dispatcher), never while a block runs on the same thread ----

    // Makes the voice storage at the current rate if it has none or too little.
    void resume() override;
    // Pedal up and every held voice released, under the block lock.
    void suspend() override;
    // Remakes the storage when the new rate needs more (the voices stop), then re-applies every
    // parameter for the rate.
    void setSampleRate(float rate) override;

    // ---- Audio thread ----

    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) noexcept override;
    // The list serves the next processReplacing only.
    VstInt32 processEvents(VstEvents* events) noexcept override;

    // ---- Audio thread (the hosted-effect wrapper applies parameter changes between blocks) and
    // main thread (construction, setSampleRate under the block lock, presets) ----

    void setParameter(VstInt32 index, float value) noexcept override;
    float getParameter(VstInt32 index) override;
    // One step of the parameter's resolution up or down; nothing when that leaves 0..1.
    void incrementParameter(VstInt32 index);
    void decrementParameter(VstInt32 index);

    // ---- Main thread ----

    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    // Any thread: the text of a value as the setter would take it (clamped to 0..1).
    bool getParameterDisplayForValue(VstInt32 index, float value, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 canDo(char* text) override;
    bool updateDisplay() override;

    // ---- Audio thread (inside a block), and main thread under the block lock (suspend,
    // setSampleRate) ----

    // A free voice for a note, at the head of the sounding list, after fading any voice the same
    // key sounds; beyond 64 sounding voices another one is made to fade. Null when all 128 are
    // taken.
    Note* allocateVoice(std::uint8_t note) noexcept;

    const VoiceParameters& getVoiceParameters() const { return voice; }
    const float* getBendFactorPointer() const { return &bendFactor; }
    bool isSustainPedalDown() const { return sustainPedal; }

    // The floats of voice storage an instrument takes from the pool at a rate (rings, voice rows
    // and lane rows). Throws std::bad_alloc for a rate no storage can serve.
    static std::size_t storageFloats(float rate);

    // ---- Inspection, for tests and meters: from the audio thread, or between blocks ----
    const Note* getSoundingVoices() const { return sounding; }
    int getNumSoundingVoices() const { return used; }
    // Audio thread, after a block: whether it wrote +0.0 to every frame of both outputs.
    bool wroteSilence() const noexcept { return silentBlock; }
    int getNumFreeVoices() const { return numFree; }
    VstInt32 getControlInterval() const { return controlInterval; }
    // Holds the block lock as a rate change does: blocks on other threads meanwhile are silent.
    std::unique_lock<std::mutex> holdBlocks() { return std::unique_lock<std::mutex>(lock); }

private:
    struct Row;
    static const std::array<Row, kNumParameters> kRows;

    float setUnused(float x) { return x; }
    float setLevel(float x);
    float setAttackTime(float x);
    float setReleaseTime(float x);
    float setBrightness(float x);
    float setDamping(float x);
    float setPickup1Distance(float x);
    float setPickup2Distance(float x);
    float setPickupModeAB(float x);
    float setPickupModeCD(float x);
    float setClickLevel(float x);
    float setWahMode(float x);
    float setWahRez(float x);
    float setWahLow(float x);
    float setWahRange(float x);
    float setWahManual(float x);
    void updatePickupGains() noexcept;
    void updateOutputFilters() noexcept;

    // Main thread: takes storage for a rate from the pool when the present one is too small.
    void ensureVoiceStorage(float rate);
    // Floats per voice ring at a rate.
    static int storageRingCapacity(float rate);

    // Audio thread inside a block; allNotesOff and freeVoice also main thread; always under the lock.
    void handleEvent(const VstEvent* event) noexcept;
    void releaseKey(std::uint8_t note) noexcept;
    void releasePendingVoices() noexcept;
    void allNotesOff() noexcept;
    void renderPiece(float* left, float* right, VstInt32 begin, VstInt32 end) noexcept;
    void renderVoices(float* mix, int frames) noexcept;
    float applyWah(float u) noexcept;
    void freeVoice(MyNote* voice) noexcept;

    // Held by the audio thread for a whole block (taken with try_lock: a block that finds it held
    // is silent) and by the main thread while it changes the voices or their storage.
    std::mutex lock;

    // ---- Main thread ----
    char programName[kProgramNameLength + 1];

    // ---- Audio thread only ----
    VstEvents* events = nullptr; // the list for the next block only
    // What silent blocks were given that ends something or sets a value, in order.
    Sunfold::BoundedMidiEvents silentBlockEvents{kMaxSilentBlockEvents};
    bool silentBlock = false; // the last block wrote +0.0 everywhere

    // ---- Audio thread, and main thread under the lock ----
    bool sustainPedal = false;
    float bendFactor;

    // ---- Written by the parameter setters (see setParameter), read by the audio thread ----
    float values[kNumParameters];
    float T; // 0.5 / sample rate
    float level = 1;

    // Wah: state-variable filter, envelope follower and LFO.
    float q = 0.5f;
    float f = 0;
    float svfLow = 0;
    float svfBand = 0;
    float svfHigh = 0;
    float followerEnvelope = 0;
    double lfoK = 0;
    float lfoCos = 1;
    float lfoSin = 0;
    float followSensitivity = 0;
    float wahLow = 0;
    float wahRange = 0;

    // Output filters: 3000 Hz low-pass and 400 Hz high-pass.
    float lowpassGain = 0;
    float lowpassMemory = 0;
    float lowpassState = 0;
    float highpassCoefficient = 0;
    float highpassInput = 0;
    float highpassOutput = 0;

    VoiceParameters voice;
    bool pickupAB = false;
    bool pickupCD = false;
    std::int32_t wahMode = 0; // 0 off, 1 auto, 2 follow, 3 manual
    float leftGain;
    float rightGain;
    std::int32_t controlCountdown = 64;
    std::int32_t controlInterval = 64;

    // ---- Audio thread, and main thread under the lock ----

    // Voices: the pool, the stack of free ones and the list of sounding ones (newest first).
    std::array<std::unique_ptr<MyNote>, kNumVoices> voices;
    std::array<MyNote*, kNumVoices> freeStack{};
    int numFree = 0;
    int used = 0;
    Note* sounding = nullptr;

    // ---- Made on the main thread; swapped under the lock; used by the audio thread ----

    // Every voice's string ring, then one row of output per voice for a piece of a block, then
    // the working room: one block of the pool, kept until the instrument goes.
    VoiceStoragePool::Block storage;
    int ringCapacity = 0; // floats per voice
    float* voiceRows = nullptr; // kNumVoices rows of kFrameChunk samples
    // Working room for a group of lanes, or for a voice rendered alone.
    float* workingRoom = nullptr;
};
