#include "framework/midi/MidiKeepRule.h"

#include <algorithm>
#include <cstring>

namespace Sunfold {

namespace {

constexpr int kControllerKinds = 0;
constexpr int kPolyPressureKinds = 16 * 128;
constexpr int kChannelPressureKinds = 2 * 16 * 128;
constexpr int kPitchBendKinds = kChannelPressureKinds + 16;
constexpr int kProgramKinds = kPitchBendKinds + 16;
constexpr int kSustainPedal = 64;
// Controllers from here on are the channel-mode messages: all sound off, reset all controllers,
// local control, all notes off and the four mode changes, which also end every note.
constexpr int kFirstChannelMode = 120;

} // namespace

MidiKeepRule::Role MidiKeepRule::roleOf(const VstMidiEvent& event, int* kind) noexcept
{
    const auto status = static_cast<std::uint8_t>(event.midiData[0]);
    const int channel = status & 0x0F;
    const int data1 = event.midiData[1] & 0x7F;
    const int data2 = event.midiData[2] & 0x7F;
    int k = -1;
    Role role = Role::Other;
    switch (status & 0xF0) {
    case 0x80:
        role = Role::Ends;
        break;
    case 0x90:
        role = data2 == 0 ? Role::Ends : Role::Other;
        break;
    case 0xA0:
        role = Role::LastValue;
        k = kPolyPressureKinds + channel * 128 + data1;
        break;
    case 0xB0:
        // A pedal release ends the notes it held; it is also the pedal's latest value.
        k = kControllerKinds + channel * 128 + data1;
        if (data1 >= kFirstChannelMode || (data1 == kSustainPedal && data2 < 64))
            role = Role::Ends;
        else
            role = Role::LastValue;
        break;
    case 0xC0:
        role = Role::LastValue;
        k = kProgramKinds + channel;
        break;
    case 0xD0:
        role = Role::LastValue;
        k = kChannelPressureKinds + channel;
        break;
    case 0xE0:
        role = Role::LastValue;
        k = kPitchBendKinds + channel;
        break;
    default: // system messages, and data bytes without a status
        break;
    }
    if (kind != nullptr)
        *kind = k;
    return role;
}

bool MidiKeepRule::firstOfKind(int kind) noexcept
{
    std::uint64_t& word = seen_[kind / 64];
    const std::uint64_t bit = std::uint64_t{1} << (kind % 64);
    const bool first = (word & bit) == 0;
    word |= bit;
    return first;
}

namespace {

// An event's channel bytes, or none for a system message.
struct ChannelMessage {
    bool valid = false;
    int kind = 0; // the status's upper nibble
    int channel = 0;
    int data1 = 0;
    int data2 = 0;
};

ChannelMessage channelMessageOf(const VstMidiEvent& event)
{
    const auto status = static_cast<std::uint8_t>(event.midiData[0]);
    ChannelMessage m;
    if (status < 0x80 || status >= 0xF0)
        return m;
    m.valid = true;
    m.kind = status & 0xF0;
    m.channel = status & 0x0F;
    m.data1 = event.midiData[1] & 0x7F;
    m.data2 = event.midiData[2] & 0x7F;
    return m;
}

bool isNoteOff(const ChannelMessage& m)
{
    return m.kind == 0x80 || (m.kind == 0x90 && m.data2 == 0);
}

// The bit of a controller that ends something among the repeats a channel tracks: 0 a pedal
// release, 1 to 8 the channel-mode messages; -1 for any other message.
int controllerEndsBit(const ChannelMessage& m)
{
    if (m.kind != 0xB0)
        return -1;
    if (m.data1 >= kFirstChannelMode)
        return 1 + (m.data1 - kFirstChannelMode);
    return m.data1 == kSustainPedal && m.data2 < 64 ? 0 : -1;
}

bool isPedalPress(const ChannelMessage& m)
{
    return m.kind == 0xB0 && m.data1 == kSustainPedal && m.data2 >= 64;
}

} // namespace

bool MidiKeepRule::repeatsKept(const VstMidiEvent& event) const noexcept
{
    const ChannelMessage m = channelMessageOf(event);
    if (!m.valid)
        return false;
    if (isNoteOff(m))
        return (offsKept_[m.channel][m.data1 / 64] >> (m.data1 % 64) & 1) != 0;
    const int bit = controllerEndsBit(m);
    return bit >= 0 && (controllerEndsKept_[m.channel] >> bit & 1) != 0;
}

void MidiKeepRule::noteKept(const VstMidiEvent& event) noexcept
{
    const ChannelMessage m = channelMessageOf(event);
    if (!m.valid)
        return;
    std::uint64_t* offs = offsKept_[m.channel];
    std::uint16_t& controllerEnds = controllerEndsKept_[m.channel];
    const std::uint64_t keyBit = std::uint64_t{1} << (m.data1 % 64);
    // Anything kept of the channel parts two channel-mode messages; pedal releases part only at a
    // press.
    const auto pedalRelease = static_cast<std::uint16_t>(controllerEnds & 1);
    if (isNoteOff(m)) {
        offs[m.data1 / 64] |= keyBit;
        controllerEnds = pedalRelease;
        return;
    }
    if (m.kind == 0x90) {
        offs[m.data1 / 64] &= ~keyBit;
        controllerEnds = pedalRelease;
        return;
    }
    const int bit = controllerEndsBit(m);
    if (bit == 0) {
        controllerEnds = 1;
    } else if (bit > 0) {
        controllerEnds = static_cast<std::uint16_t>(pedalRelease | (1u << bit));
    } else if (isPedalPress(m)) {
        // A note-off before the press ends its note; one after it leaves the note held.
        offs[0] = offs[1] = 0;
        controllerEnds = 0;
    } else {
        controllerEnds = pedalRelease;
    }
}

void MidiKeepRule::startPass() noexcept
{
    std::memset(seen_, 0, sizeof seen_);
    std::memset(offsKept_, 0, sizeof offsKept_);
    std::memset(controllerEndsKept_, 0, sizeof controllerEndsKept_);
}

void MidiKeepRule::startCounting() noexcept
{
    startPass();
    ends_ = 0;
    values_ = 0;
}

void MidiKeepRule::count(const VstMidiEvent& event) noexcept
{
    int kind = -1;
    const Role role = roleOf(event, &kind);
    switch (role) {
    case Role::Ends:
        if (kind >= 0)
            firstOfKind(kind);
        if (repeatsKept(event))
            return;
        ++ends_;
        break;
    case Role::LastValue:
        if (!firstOfKind(kind))
            return;
        ++values_;
        break;
    case Role::Other:
        // Counted as if kept: the second pass keeps at most as many of what must stay.
        break;
    }
    noteKept(event);
}

void MidiKeepRule::startKeeping(int limit, int othersUpTo, int valuesUpTo) noexcept
{
    startPass();
    limit_ = std::max(0, limit);
    valuesLeft_ = std::max(0, std::min(valuesUpTo, limit_) - ends_);
    othersLeft_ = std::max(0, std::min(othersUpTo, limit_) - ends_ - std::min(values_, valuesLeft_));
    kept_ = 0;
}

bool MidiKeepRule::keep(const VstMidiEvent& event) noexcept
{
    int kind = -1;
    const Role role = roleOf(event, &kind);
    bool wanted = false;
    switch (role) {
    case Role::Ends:
        if (kind >= 0)
            firstOfKind(kind);
        wanted = !repeatsKept(event);
        break;
    case Role::LastValue:
        wanted = firstOfKind(kind) && valuesLeft_ > 0;
        if (wanted)
            --valuesLeft_;
        break;
    case Role::Other:
        wanted = othersLeft_ > 0;
        if (wanted)
            --othersLeft_;
        break;
    }
    if (!wanted || kept_ >= limit_)
        return false;
    ++kept_;
    noteKept(event);
    return true;
}

int MidiKeepRule::compact(VstMidiEvent* events, int count, int limit, int othersUpTo, int valuesUpTo) noexcept
{
    if (events == nullptr || count <= 0)
        return 0;
    startCounting();
    for (int i = count - 1; i >= 0; --i)
        this->count(events[i]);
    startKeeping(limit, othersUpTo, valuesUpTo);
    // Kept events gather at the end, newest last; the write position never passes the read one.
    int write = count;
    for (int read = count - 1; read >= 0; --read) {
        if (!keep(events[read]))
            continue;
        --write;
        if (write != read)
            events[write] = events[read];
    }
    const int kept = count - write;
    if (write > 0 && kept > 0)
        std::memmove(events, events + write, sizeof(VstMidiEvent) * static_cast<std::size_t>(kept));
    return kept;
}

} // namespace Sunfold
