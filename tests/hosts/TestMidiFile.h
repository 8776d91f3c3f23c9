/*
 * Gathers events at absolute pulse positions on a single track held in memory, and writes them out
 * when saved. The tempo, signature and note calls build raw bytes and pass them through one common
 * method; they return the object, so calls can be chained.
 */
#pragma once
// Builds small standard MIDI files for the tests (one track, written with libsmf).
#include <smf.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace MinihostTest {

class TestMidiFile {
public:
    explicit TestMidiFile(int ppqn = 96) : smf_(smf_new()), track_(smf_track_new())
    {
        if (smf_set_ppqn(smf_, ppqn) != 0)
            throw std::runtime_error("bad ppqn");
        smf_add_track(smf_, track_);
    }
    // Deleting the song also frees the track attached to it and the track's events, so the track
    // needs no delete of its own.
    ~TestMidiFile() { smf_delete(smf_); }
    TestMidiFile(const TestMidiFile&) = delete;
    TestMidiFile& operator=(const TestMidiFile&) = delete;

    TestMidiFile& message(int pulses, std::initializer_list<int> bytes)
    {
        std::vector<unsigned char> data(bytes.begin(), bytes.end());
        smf_track_add_event_pulses(track_, smf_event_new_from_pointer(data.data(), static_cast<int>(data.size())),
                                   pulses);
        return *this;
    }
    TestMidiFile& tempo(int pulses, int microsecondsPerQuarter)
    {
        // The tempo is split into three bytes, high byte first: 500000 microseconds (120 bpm)
        // becomes 07 A1 20.
        return message(pulses, {0xFF, 0x51, 0x03, (microsecondsPerQuarter >> 16) & 0xFF,
                                (microsecondsPerQuarter >> 8) & 0xFF, microsecondsPerQuarter & 0xFF});
    }
    // denominatorPower: 2 for quarter notes.
    TestMidiFile& timeSignature(int pulses, int numerator, int denominatorPower)
    {
        return message(pulses, {0xFF, 0x58, 0x04, numerator, denominatorPower, 24, 8});
    }
    TestMidiFile& note(int pulses, int lengthPulses, int note, int velocity = 100, int channel = 0)
    {
        // The channel counts from 0 and must stay within 0 to 15, or it would alter the status
        // bits. With pulses 96 and length 48, the note-off lands at 144.
        message(pulses, {0x90 | channel, note, velocity});
        return message(pulses + lengthPulses, {0x80 | channel, note, 64});
    }
    TestMidiFile& endOfTrack(int pulses)
    {
        if (smf_track_add_eot_pulses(track_, pulses) != 0)
            throw std::runtime_error("bad end of track");
        return *this;
    }
    void save(const std::string& path)
    {
        if (smf_save(smf_, path.c_str()) != 0)
            throw std::runtime_error("cannot save " + path);
    }

private:
    smf_t* smf_;
    smf_track_t* track_;
};

} // namespace MinihostTest
