#include "engine/plugin/KrvVoice.h"

#include <algorithm>
#include <cmath>

namespace Krv {

KrvPlugin::KrvVoice::KrvVoice(Sunfold::InternalSynth* module)
    : Sunfold::IVoiceWithFadeout(module), module_(static_cast<KrvPlugin*>(module))
{
    resizeValues(static_cast<std::size_t>(std::max(0, module_->getNumParameters())), 0.0f);
}

KrvPlugin::KrvVoice::~KrvVoice()
{
    // A voice goes before its module's feedback plug-in does, so its companion is still there.
    releaseFeedbackVoice();
}

void KrvPlugin::KrvVoice::setModulatedValue(int index, float value)
{
    if (index < 0 || static_cast<std::size_t>(index) >= getNumValues())
        return;
    // Comparing with != also reports a change when either side is NaN.
    if (value != getModulatedValue(index)) {
        ModulationTarget::setModulatedValue(index, value);
        parameterChanged(index, value);
    }
}

float KrvPlugin::KrvVoice::getBaseValue(int index)
{
    return module_->getParameter(index);
}

bool KrvPlugin::KrvVoice::isBipolar(int index)
{
    return module_->isParameterBipolar(index);
}

void KrvPlugin::KrvVoice::setBypassed(bool bypassed)
{
    if (!bypassed || !feedbackVoice_)
        return;
    KrvPlugin* feedback = module_->getCustomFeedbackPlugin();
    if (!feedback || feedback->isBypassed())
        return;
    if (auto* voice = dynamic_cast<KrvVoice*>(feedbackVoice_)) {
        voice->setBypassed(true);
        voice->setBypassed(false);
    }
}

void KrvPlugin::KrvVoice::controlTick()
{
    applyModulations();
}

void KrvPlugin::KrvVoice::parameterChanged(int index, float value)
{
    if (index != kBypass)
        return;
    const bool bypassed = value < 0.5f;
    if (bypassed != module_->isBypassed())
        setBypassed(bypassed);
}

void KrvPlugin::KrvVoice::start()
{
    const int n = static_cast<int>(getNumValues());
    for (int i = 0; i < n; ++i)
        valueAt(static_cast<std::size_t>(i)) = module_->getParameter(i);
    Sunfold::IVoiceWithFadeout::start();
    acquireFeedbackVoice();
    // Every value differs from -1, so every parameter reaches parameterChanged once, in order.
    for (int i = 0; i < n; ++i) {
        valueAt(static_cast<std::size_t>(i)) = -1.0f;
        setModulatedValue(i, module_->getParameter(i));
    }
    applyModulations();
}

void KrvPlugin::KrvVoice::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    Sunfold::IVoiceWithFadeout::noteOn(channel, note, velocity);
    // The feedback voice was started before the note was known: give it the note too.
    if (feedbackVoice_)
        feedbackVoice_->noteOn(channel, note, velocity);
}

void KrvPlugin::KrvVoice::stop()
{
    removeAllLinks();
    Sunfold::IVoiceWithFadeout::stop();
    releaseFeedbackVoice();
}

void KrvPlugin::KrvVoice::childDestroyed(Sunfold::IVoice* child)
{
    if (child == feedbackVoice_)
        feedbackVoice_ = nullptr;
}

void KrvPlugin::KrvVoice::childStopped(Sunfold::IVoice* child)
{
    if (child == feedbackVoice_)
        feedbackVoice_ = nullptr;
}

void KrvPlugin::KrvVoice::releaseFeedbackVoice()
{
    Sunfold::IVoice* voice = feedbackVoice_;
    if (!voice)
        return;
    feedbackVoice_ = nullptr;
    voice->stop();
    // Its module lets it go at its next render, so it does not play on without its note.
    voice->kill = true;
}

void KrvPlugin::KrvVoice::acquireFeedbackVoice()
{
    releaseFeedbackVoice();
    if (KrvPlugin* feedback = module_->getCustomFeedbackPlugin())
        feedbackVoice_ = feedback->startVoice(note, velocity, channel, this);
}

} // namespace Krv
