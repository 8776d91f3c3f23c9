#pragma once
// A macro voice over a module voice class: the module voice (a modulation target with a fade and a
// MIDI sink) whose MIDI starts, releases and bends the sub-voices of MacroVoiceBase.

#include "engine/layer/MacroVoiceBase.h"
#include "engine/plugin/KrvVoice.h"

#include <cstdint>

namespace Krv {

template <class ModuleVoice>
class MacroVoice : public ModuleVoice, public MacroVoiceBase {
public:
    using ModuleVoice::ModuleVoice;

    // Its own links, then those of the sub-voices.
    void removeAllLinks() override
    {
        ModuleVoice::removeAllLinks();
        unlinkSubVoices();
    }
    void setPitchBendRatio(float ratio) override
    {
        for (KrvPlugin::KrvVoice* voice : oscillatorVoices)
            voice->setPitchBendRatio(ratio);
    }
    // The module voice's stop, then every sub-voice is finished.
    void stop() override
    {
        ModuleVoice::stop();
        releaseSubVoices(this->channel, this->note, this->velocity);
    }
    void childDestroyed(Sunfold::IVoice* child) override
    {
        ModuleVoice::childDestroyed(child);
        removeChild(child);
    }
    void childStopped(Sunfold::IVoice* child) override
    {
        ModuleVoice::childStopped(child);
        removeChild(child);
    }
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override
    {
        ModuleVoice::noteOn(channel, note, velocity);
        startSubVoices(channel, note, velocity, this);
    }
    void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override
    {
        ModuleVoice::noteOff(channel, note, velocity);
        noteOffSubVoices(channel, note, velocity, this);
    }
    void pitchBend(std::uint8_t channel, float value) override
    {
        for (KrvPlugin::KrvVoice* voice : oscillatorVoices)
            static_cast<Sunfold::MidiEventsProcessor*>(voice)->pitchBend(channel, value);
    }
};

} // namespace Krv
