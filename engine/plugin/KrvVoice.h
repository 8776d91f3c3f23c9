#pragma once
// The base of every module voice. It keeps its own copy of every module parameter as a modulation
// target: links from modulators drive the voice's copy, not the module's stored value, and the
// voice hears every change of its copy through parameterChanged. When the module has a custom
// feedback plug-in, each voice runs a companion voice on it for the same note.

#include "engine/plugin/KrvPlugin.h"
#include "framework/modulation/ModulationTarget.h"

namespace Krv {

class KrvPlugin::KrvVoice : public Sunfold::ModulationTarget, public Sunfold::IVoiceWithFadeout {
public:
    // One value per module parameter, all 0.
    explicit KrvVoice(Sunfold::InternalSynth* module);
    ~KrvVoice() override;

    KrvPlugin* getModule() const { return module_; }
    Sunfold::IVoice* getFeedbackVoice() const { return feedbackVoice_; }

    // --- Sunfold::ModulationTarget ---
    // Stores a changed value (a NaN on either side counts as a change) and tells parameterChanged.
    void setModulatedValue(int index, float value) override;
    float getBaseValue(int index) override;
    bool isBipolar(int index) override;

    // --- module voice operations ---
    virtual void settingsChanged() {}
    virtual void stateLoaded() {}
    virtual void subVoiceStarted() {}
    // Bypassing a voice that has a feedback voice lets that voice reset (bypass on, then off).
    virtual void setBypassed(bool bypassed);
    // The pitch-bend frequency ratio of the layer's glide.
    virtual void setPitchBendRatio(float ratio) { (void)ratio; }
    virtual void tempoChanged(float bpm) { (void)bpm; }
    virtual void tempoSyncChanged(bool on) { (void)on; }

    // --- Sunfold::IVoice ---
    // Linked parameters follow their sources.
    void controlTick() override;
    // Parameter 0 switches the voice's bypass; subclasses handle their own parameters.
    void parameterChanged(int index, float value) override;
    // Copies every module parameter (each reaches parameterChanged once, in index order), starts
    // the feedback voice and applies the links.
    void start() override;
    // Also hands the note to the feedback voice (started before the note was known).
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    // Removes the voice's links, tells its owner and ends its feedback voice.
    void stop() override;
    void childDestroyed(Sunfold::IVoice* child) override;
    void childStopped(Sunfold::IVoice* child) override;

    // Ends the feedback voice held and, when the module has a feedback plug-in, starts one for this
    // voice's note.
    void acquireFeedbackVoice();

private:
    void releaseFeedbackVoice();

    KrvPlugin* module_;
    Sunfold::IVoice* feedbackVoice_ = nullptr;
};

template <class F>
void KrvPlugin::forEachVoice(F&& f)
{
    Sunfold::IVoiceManager* manager = getVoiceManager();
    if (!manager)
        return;
    manager->forEachVoice([&f](Sunfold::IVoice* voice, bool active) {
        if (auto* v = dynamic_cast<KrvVoice*>(voice))
            f(v, active);
    });
}

template <class F>
void KrvPlugin::forEachVoiceMadeAhead(F&& f)
{
    if (!nextVoices_)
        return;
    nextVoices_->forEachVoice([&f](Sunfold::IVoice* voice, bool) {
        if (auto* v = dynamic_cast<KrvVoice*>(voice))
            f(v);
    });
}

template <class F>
void KrvPlugin::forEachActiveVoice(F&& f)
{
    Sunfold::IVoiceManager* manager = getVoiceManager();
    if (!manager)
        return;
    const int n = manager->getActiveCount();
    for (int i = 0; i < n; ++i)
        if (auto* v = dynamic_cast<KrvVoice*>(manager->getActiveVoice(i)))
            f(v);
}

} // namespace Krv
