#pragma once
// The MIDI sink: one virtual operation per message kind, fed by the byte decoder.

#include <cstdint>

namespace Sunfold {

class MidiEventsProcessor {
public:
    virtual ~MidiEventsProcessor() = default;

    // Decodes one channel message (status byte and two data bytes; the data bytes are masked to
    // 7 bits) and calls the matching operation. System messages are ignored.
    virtual void processMidiMessage(const uint8_t* bytes);
    // Dispatches the controllers the framework knows (mod wheel, volume, pan, sustain, all notes off).
    virtual void controlChange(uint8_t channel, uint8_t controller, uint8_t value);

    virtual void noteOn(uint8_t channel, uint8_t note, uint8_t velocity);
    virtual void noteOff(uint8_t channel, uint8_t note, uint8_t velocity);
    virtual void allNotesOff(uint8_t channel);
    virtual void programChange(uint8_t channel, uint8_t program);
    virtual void modWheel(uint8_t channel, float value);
    virtual void sustainPedal(uint8_t channel, bool down);
    virtual void volume(uint8_t channel, float value);
    virtual void pan(uint8_t channel, float value);
    // value 0..1, 0.5 at the centre.
    virtual void pitchBend(uint8_t channel, float value);
    virtual void polyPressure(uint8_t channel, uint8_t note, uint8_t value);
    virtual void channelPressure(uint8_t channel, uint8_t value);
};

} // namespace Sunfold
