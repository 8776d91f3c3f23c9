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

void MidiKeepRule::startCounting() noexcept
{
    std::memset(seen_, 0, sizeof seen_);
    mustKeep_ = 0;
}

void MidiKeepRule::count(const VstMidiEvent& event) noexcept
{
    int kind = -1;
    const Role role = roleOf(event, &kind);
    if (role == Role::Ends) {
        ++mustKeep_;
        if (kind >= 0)
            firstOfKind(kind);
    } else if (role == Role::LastValue && firstOfKind(kind)) {
        ++mustKeep_;
    }
}

void MidiKeepRule::startKeeping(int limit, int othersUpTo) noexcept
{
    std::memset(seen_, 0, sizeof seen_);
    limit_ = std::max(0, limit);
    othersLeft_ = std::max(0, std::min(othersUpTo, limit_) - mustKeep_);
    kept_ = 0;
}

bool MidiKeepRule::keep(const VstMidiEvent& event) noexcept
{
    int kind = -1;
    const Role role = roleOf(event, &kind);
    bool wanted = false;
    switch (role) {
    case Role::Ends:
        wanted = true;
        if (kind >= 0)
            firstOfKind(kind);
        break;
    case Role::LastValue:
        wanted = firstOfKind(kind);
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
    return true;
}

int MidiKeepRule::compact(VstMidiEvent* events, int count, int limit, int othersUpTo) noexcept
{
    if (events == nullptr || count <= 0)
        return 0;
    startCounting();
    for (int i = count - 1; i >= 0; --i)
        this->count(events[i]);
    startKeeping(limit, othersUpTo);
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
