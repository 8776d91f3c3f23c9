/*
 * Splits a MIDI channel message into status nibble, channel and two data bytes, then calls the
 * virtual method for that kind. Control changes take a second step through controlChange, which
 * scales or thresholds the value and calls a narrower method. The other methods have empty bodies,
 * so a derived class overrides just those it needs. No state is kept between messages.
 */
#include "framework/midi/MidiEventsProcessor.h"

namespace Sunfold {

void MidiEventsProcessor::processMidiMessage(const uint8_t* bytes)
{
    const uint8_t status = bytes[0];
    const uint8_t channel = status & 0x0F;
    // Three bytes are read whatever the status, so even a two-byte program change needs a readable
    // third byte.
    const uint8_t d1 = bytes[1] & 0x7F;
    const uint8_t d2 = bytes[2] & 0x7F;
    switch (status >> 4) {
    case 0x8:
        noteOff(channel, d1, d2);
        break;
    case 0x9:
        if (d2 == 0)
            noteOff(channel, d1, 0);
        else
            noteOn(channel, d1, d2);
        break;
    case 0xA:
        polyPressure(channel, d1, d2);
        break;
    case 0xB:
        controlChange(channel, d1, d2);
        break;
    case 0xC:
        programChange(channel, d1);
        break;
    case 0xD:
        channelPressure(channel, d1);
        break;
    case 0xE: {
        // 0 maps to 0, 8192 to exactly 0.5 and 16383 to exactly 1.
        const int v = (d2 << 7) + d1;
        // The centre 8192 is not half of 16383: dividing by 16383 throughout would give about
        // 0.50003 at rest.
        pitchBend(channel, v <= 8192 ? float(v / 16384.0) : float(v / 16383.0));
        break;
    }
    default:
        break;
    }
}

void MidiEventsProcessor::controlChange(uint8_t channel, uint8_t controller, uint8_t value)
{
    switch (controller) {
    case 1:
        modWheel(channel, float(value / 127.0));
        break;
    case 7:
        volume(channel, float(value / 127.0));
        break;
    case 10:
        pan(channel, float(value / 127.0));
        break;
    case 64:
        // A pedal value of 63 is up, 64 is down.
        sustainPedal(channel, value >= 64);
        break;
    case 120:
    case 123:
        allNotesOff(channel);
        break;
    default:
        break;
    }
}

void MidiEventsProcessor::noteOn(uint8_t, uint8_t, uint8_t) {}
void MidiEventsProcessor::noteOff(uint8_t, uint8_t, uint8_t) {}
void MidiEventsProcessor::allNotesOff(uint8_t) {}
void MidiEventsProcessor::programChange(uint8_t, uint8_t) {}
void MidiEventsProcessor::modWheel(uint8_t, float) {}
void MidiEventsProcessor::sustainPedal(uint8_t, bool) {}
void MidiEventsProcessor::volume(uint8_t, float) {}
void MidiEventsProcessor::pan(uint8_t, float) {}
void MidiEventsProcessor::pitchBend(uint8_t, float) {}
void MidiEventsProcessor::polyPressure(uint8_t, uint8_t, uint8_t) {}
void MidiEventsProcessor::channelPressure(uint8_t, uint8_t) {}

} // namespace Sunfold
