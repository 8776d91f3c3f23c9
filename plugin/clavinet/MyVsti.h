#pragma once
// The clavinet synthesizer: a self-contained VST 2 instrument with 16 parameters, up to 64
// sounding voices from a pool of 128, an optional wah and two output filters.
//
// Real-time behaviour: processReplacing allocates and frees nothing. Every voice's buffers come
// from one block of storage sized for the lowest note (fully bent down) at the current sample
// rate; the block is made at construction and remade only by setSampleRate when a higher rate
// needs more.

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
    // Upper bound of the delay of a string loop's filters, in samples.
    static constexpr float kMaxFixedLoopDelay = 16.0f;
    static constexpr std::size_t kProgramNameLength = 24;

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

    void suspend() override;
    void setSampleRate(float rate) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    VstInt32 processEvents(VstEvents* events) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 canDo(char* text) override;
    bool updateDisplay() override;

    // One step of the parameter's resolution up or down; nothing when that leaves 0..1.
    void incrementParameter(VstInt32 index);
    void decrementParameter(VstInt32 index);

    // A free voice for a note, at the head of the sounding list, after fading any voice the same
    // key sounds; beyond 64 sounding voices another one is made to fade. Null when all 128 are
    // taken.
    Note* allocateVoice(std::uint8_t note);

    const VoiceParameters& getVoiceParameters() const { return voice; }
    const float* getBendFactorPointer() const { return &bendFactor; }
    bool isSustainPedalDown() const { return sustainPedal; }

    // Inspection, for tests and meters.
    const Note* getSoundingVoices() const { return sounding; }
    int getNumSoundingVoices() const { return used; }
    int getNumFreeVoices() const { return numFree; }
    VstInt32 getControlInterval() const { return controlInterval; }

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
    void updatePickupGains();
    void updateOutputFilters();

    void handleEvent(const VstEvent* event);
    void releaseKey(std::uint8_t note);
    void releasePendingVoices();
    void allNotesOff();
    void renderPiece(float* left, float* right, VstInt32 begin, VstInt32 end);
    float applyWah(float u);
    void freeVoice(MyNote* voice);
    void ensureVoiceStorage(float rate);

    std::mutex lock; // held for the whole of processReplacing
    char programName[kProgramNameLength + 1];
    float values[kNumParameters];
    bool sustainPedal = false;
    float bendFactor;
    VstEvents* events = nullptr; // the list for the next block only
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

    // Voices: the pool, the stack of free ones and the list of sounding ones (newest first).
    std::array<std::unique_ptr<MyNote>, kNumVoices> voices;
    std::array<MyNote*, kNumVoices> freeStack{};
    int numFree = 0;
    int used = 0;
    Note* sounding = nullptr;

    // Storage of every voice's string and pickup buffers.
    struct FreeStorage {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], FreeStorage> storage;
    int stringCapacity = 0; // floats per voice
    int pickupACapacity = 0;
    int pickupBCapacity = 0;
};
