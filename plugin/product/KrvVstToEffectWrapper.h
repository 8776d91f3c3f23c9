#pragma once
// An engine effect module that runs a VST 2 effect object of this library: the engine sees an
// ordinary effect with its five parameters, followed by the hosted effect's; the hosted effect
// sees a small host behind hostCallback, which answers the basic queries itself and forwards the
// rest to the real host of the plug-in (the hub's host plug-in).
//
// Parameters: 0 to 4 the effect base's; index i >= 5 is the hosted parameter i - 5. State: the
// module's JSON state plus "chunk", the hosted effect's chunk in Base64, when it has one.
//
// Threads: setEffect, attach, detach, rate and block-size changes, state and texts on the main
// thread; processReplacing and controlTick on the audio thread. The hosted effect's setters do not
// lock against its block, so hosted parameter changes are never made directly: setParameter keeps
// the newest value per hosted parameter and marks it pending, and the next render applies every
// pending value on the audio thread before it calls the hosted effect. Any thread may set
// parameters; nothing waits and nothing is dropped (later values of one parameter replace earlier
// ones not yet applied). The text of a hosted parameter is formatted from the value it is given
// (the newest one set), never from what the hosted effect holds, so it is right at once and reads
// nothing the blocks write. Rate and block-size changes suspend and resume the hosted effect, which
// keeps its own blocks out meanwhile (they are silent). What the hosted effect throws there (its
// memory refused at the new rate: std::bad_alloc) leaves attach, setSampleRate and setBlockSize to
// the engine, as any module's refused memory does; its blocks keep their exceptions.

#include "engine/effect/KrvEffect.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "plugin/vst/AudioEffect.h"

#include <atomic>
#include <memory>
#include <string>

namespace Krv {

class KrvVstToEffectWrapper : public KrvEffect {
public:
    // Bytes of the buffers the hosted effect writes its names and display texts into: far more
    // than any VST 2 text (the hosted effect may write longer names than the interface allows);
    // the last byte is always made a terminator.
    static constexpr int kHostedTextSize = 256;
    // What the callback answers without a wrapper.
    static constexpr VstIntPtr kDefaultSampleRate = 44100;
    static constexpr VstIntPtr kDefaultBlockSize = 128;
    // MIDI the hosted effect takes per call is a list of at most 256 events; what does not fit
    // waits, in order, for the next lists, which the same render hands over a frame apart. Room to
    // wait for as many events as one piece of a host block brings; beyond that what ends notes and
    // the last values still wait (the keep rule). A note-off never shares a list with a note-on of
    // its key: it waits for the next list.
    static constexpr int kMaxWaitingEvents = 4096;

    KrvVstToEffectWrapper(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~KrvVstToEffectWrapper() override;

    // The host callback to give the hosted effect's constructor. The wrapper is found through the
    // effect's AEffect "user" pointer (null before setEffect).
    static VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt);

    // Takes ownership of the effect (null drops the present one): the present one is closed
    // (effClose deletes it) after its user pointer is cleared. Main thread, while no block renders.
    void setEffect(AudioEffect* effect);
    AudioEffect* getEffect() const { return hostedEffect_; }
    int getNumHostedParameters() const { return numHosted_; }

    // --- KrvPlugin ---
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    void detachFromEvents() override;
    int getNumParameters() override { return numHosted_ + kNumEffectParameters; }
    std::string getParameterName(int index) override;
    float getParameterDefault(int index) override;
    float getParameter(int index) override;
    void setParameter(int index, float value) override;
    std::string getParameterDisplay(int index, float value) override;
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvPlugin::loadState;
    void saveState(picojson::value& state) override;
    // After attach: the hosted effect is suspended, takes the module's rate and block size, and is
    // resumed; what it throws goes to the caller. Main thread, while no block renders (hub rate,
    // size and oversampling events).
    void setSampleRate(float sampleRate) override;
    void setBlockSize(unsigned blockSize) override;
    // Pending parameter values, then the MIDI gathered since the last render, then the hosted
    // render in place over the two buffers from offset: while more MIDI waits than one list holds,
    // one hosted call per list, the first ones a frame long. Audio thread.
    bool processReplacing(float** inputs, float** outputs, int offset, int frames) noexcept override;
    // Its ticks and its voices' are the module's; the hosted effect counts its own.
    bool controlTicksChangeNothing() noexcept override { return baseTicksChangeNothing(); }
    // Queued for the hosted effect's next render, at its start (behind events still waiting, a
    // frame later for each full list ahead of it). Audio thread.
    void processMidiMessage(const uint8_t* bytes) override;
    Sunfold::IVoiceManager* createVoiceManager() override;

    // Applies the pending hosted parameter values. Audio thread (the render), or the main thread
    // when no block can render.
    void applyPendingParameters() noexcept;

private:
    class Voice;
    // Suspend, rate, block size, resume; nothing without a hosted effect.
    void restartHostedEffect();
    VstIntPtr answerHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // ---- Main thread (set while no block renders) ----
    AudioEffect* hostedEffect_ = nullptr;
    int numHosted_ = 0;
    // Set while the base attach calls the rate and size setters: attach restarts the effect once.
    bool attaching_ = false;

    // ---- Any thread: the newest value of each hosted parameter and whether the hosted effect
    // still has to take it (sized in setEffect) ----
    std::unique_ptr<std::atomic<float>[]> hostedValues_;
    // The hosted values when the effect came (its defaults); constant until the next setEffect.
    std::unique_ptr<float[]> hostedDefaults_;
    std::unique_ptr<std::atomic<bool>[]> hostedPending_;
    std::atomic<bool> anyPending_{false};

    // ---- Any thread writes (under its own short lock), the audio thread swaps ----
    Sunfold::MidiEventsGenerator midiOut_{kMaxWaitingEvents};
};

} // namespace Krv
