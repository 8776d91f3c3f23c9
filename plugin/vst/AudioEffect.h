#pragma once
// Base class of every VST 2 effect of this library: it owns the AEffect record a host holds,
// routes the host's calls (through the plain functions stored in that record) to virtual
// operations, and wraps the host callback. Subclasses override what they support; every default
// answers as a plug-in that supports nothing.

#include "plugin/vst/VstInterface.h"

#include <atomic>
#include <cstdint>

class AEffEditor;

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();

    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}

    virtual void setSampleRate(float newSampleRate) { sampleRate = newSampleRate; }
    virtual void setBlockSize(VstInt32 newBlockSize) { blockSize = newBlockSize; }

    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/, VstInt32 /*sampleFrames*/) {}

    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    virtual float getParameter(VstInt32 /*index*/) { return 0; }
    virtual void setParameterAutomated(VstInt32 index, float value);

    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name) { *name = 0; }

    // Parameter texts: at most kHostParamTextSize bytes with the terminator (plugin/vst/HostText.h).
    virtual void getParameterLabel(VstInt32 /*index*/, char* label) { *label = 0; }
    virtual void getParameterDisplay(VstInt32 /*index*/, char* text) { *text = 0; }
    // The display text a value of a parameter would have, formatted without reading or changing
    // what the effect holds, so any thread may ask while blocks run (an effect hosting this one
    // shows values it has not handed over yet). False, with the text untouched, for an effect that
    // formats only the value it holds.
    virtual bool getParameterDisplayForValue(VstInt32 /*index*/, float /*value*/, char* /*text*/) { return false; }
    virtual void getParameterName(VstInt32 /*index*/, char* text) { *text = 0; }

    virtual VstInt32 getChunk(void** /*data*/, bool /*isPreset*/ = false) { return 0; }
    virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/ = false) { return 0; }

    virtual void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    virtual void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    virtual void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    virtual void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    virtual void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    virtual void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    virtual void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }

    virtual AEffEditor* getEditor() { return editor; }
    virtual AEffect* getAeffect() { return &cEffect; }
    virtual float getSampleRate() { return sampleRate; }
    virtual VstInt32 getBlockSize() { return blockSize; }
    virtual VstInt32 getMasterVersion();
    virtual VstInt32 getCurrentUniqueId();
    virtual void masterIdle();

    // Value-to-text helpers: at most maxLen characters, then the terminator (text needs maxLen + 1
    // bytes). Independent of the process locale.
    virtual void dB2string(float value, char* text, VstInt32 maxLen);
    virtual void Hz2string(float samples, char* text, VstInt32 maxLen);
    virtual void ms2string(float samples, char* text, VstInt32 maxLen);
    virtual void float2string(float value, char* text, VstInt32 maxLen);
    virtual void int2string(VstInt32 value, char* text, VstInt32 maxLen);

    // Deprecated calls of the interface.
    virtual void process(float** /*inputs*/, float** /*outputs*/, VstInt32 /*sampleFrames*/) {}
    virtual float getVu() { return 0; }
    virtual void hasVu(bool state = true) { setFlag(effFlagsHasVu, state); }
    virtual void hasClip(bool state = true) { setFlag(effFlagsHasClip, state); }
    virtual void canMono(bool state = true) { setFlag(effFlagsCanMono, state); }
    virtual void setRealtimeQualities(VstInt32 qualities) { cEffect.realQualities = qualities; }
    virtual void setOfflineQualities(VstInt32 qualities) { cEffect.offQualities = qualities; }
    virtual bool isInputConnected(VstInt32 input);
    virtual bool isOutputConnected(VstInt32 output);

    // Exceptions the functions of the AEffect record (and the shell's own entry points) kept from
    // the host since construction. Counted on any thread, the audio thread included.
    std::uint64_t getKeptExceptionCount() const { return keptExceptions_.load(std::memory_order_relaxed); }
    // Counts one exception kept from the host. Real-time safe.
    void countKeptException() noexcept
    {
        keptExceptions_.fetch_add(1, std::memory_order_relaxed);
        keptExceptionCounted();
    }
    // Tells the user, through the message sink, how many exceptions were kept from the host since
    // the last report; nothing when none were. Never reports on an audio thread: it runs on the
    // host's idle calls, at effClose and from the shell's main-thread timer, under the main lock.
    void reportKeptExceptions();
    // Called on the counting thread after each count, so that an owner can have the report made
    // (real-time safe, lock-free).
    virtual void keptExceptionCounted() noexcept {}

    // Calls the host callback with this effect's record on behalf of an effect this one hosts
    // inside itself (the engine's hosted-effect wrapper); 0 without a callback.
    VstIntPtr forwardToHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        return callHost(opcode, index, value, ptr, opt);
    }

    // Takes ownership of the editor (deleting the previous one is the caller's business) and
    // tells the host through the flags whether there is one.
    void setEditor(AEffEditor* newEditor);

    // The functions stored in the AEffect record. Each finds its object through AEffect::object
    // and lets no exception reach the host. The dispatcher deletes the object after effClose and
    // answers 1. Subclasses may store their own in the record in place of these.
    static VstIntPtr dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                         float opt);
    static void processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void processClassReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs, VstInt32 sampleFrames);
    static void setParameterClass(AEffect* e, VstInt32 index, float value);
    static float getParameterClass(AEffect* e, VstInt32 index);

protected:
    // The host callback with this effect's record; 0 without a callback.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0);
    void setFlag(VstInt32 flag, bool state);
    bool isParameterIndex(VstInt32 index) const { return index >= 0 && index < cEffect.numParams; }

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;
    AEffect cEffect;

private:
    std::atomic<std::uint64_t> keptExceptions_{0};
    std::uint64_t reportedKeptExceptions_ = 0; // the count at the last report; under the main lock

public:
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;
};

// The plug-in factory the entry points call once per instance: the library's product.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
