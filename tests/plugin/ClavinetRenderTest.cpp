// The clavinet renders exactly what it rendered before its voices were rewritten for speed: every
// case of the table is played by the instrument and by the kept reference (ReferenceClavinet), and
// every sample of both channels must carry the same bits. The instrument plays on storage from the
// process's pool that was filled with junk first (as reused storage holds another instrument's
// strings); the reference plays on its own zeroed storage.

#include "EffectDriver.h"
#include "ReferenceClavinet.h"

#include "plugin/clavinet/MyVsti.h"
#include "plugin/clavinet/VoiceLanes.h"
#include "plugin/clavinet/VoiceStoragePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One thing that happens to the instrument at a frame of the performance. MIDI lands inside the
// block that holds its frame; parameter and rate changes arrive between blocks, before the first
// block that starts at or after their frame.
struct Action {
    enum Kind { Midi, Parameter, SampleRate };
    int frame;
    Kind kind;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    VstInt32 index = 0;
    float value = 0;
};

struct Score {
    int frames = 0;
    std::vector<Action> actions; // in frame order

    void midi(int frame, int status, int data1, int data2)
    {
        actions.push_back({frame, Action::Midi, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                           static_cast<std::uint8_t>(data2)});
    }
    void parameter(int frame, VstInt32 index, float value)
    {
        actions.push_back({frame, Action::Parameter, 0, 0, 0, index, value});
    }
    void sampleRate(int frame, float rate) { actions.push_back({frame, Action::SampleRate, 0, 0, 0, 0, rate}); }
    void sort()
    {
        std::stable_sort(actions.begin(), actions.end(),
                         [](const Action& a, const Action& b) { return a.frame < b.frame; });
    }
};

int velocityOf(int i)
{
    return 1 + (i * 37) % 127;
}

// Notes from the lowest to the highest, one after the other, each released before the next.
Score notesLowToHigh(float rate)
{
    Score s;
    const int step = static_cast<int>(rate * 0.12f);
    int t = 0;
    for (int n = 0; n < 128; n += 9) {
        s.midi(t, 0x90, n, velocityOf(n));
        s.midi(t + step * 2 / 3, 0x80, n, 0);
        t += step;
    }
    s.midi(t, 0x90, 127, 127);
    s.midi(t + step / 2, 0x80, 127, 0);
    s.frames = t + static_cast<int>(rate * 1.2f);
    return s;
}

// A 64-note chord, released; a second 64-note chord while the first rings out (stealing,
// release clicks), then retriggered keys.
Score chords(float rate, float seconds = 1.0f)
{
    Score s;
    const int held = static_cast<int>(rate * 0.2f * seconds);
    for (int i = 0; i < 64; ++i)
        s.midi(0, 0x90, 30 + i, velocityOf(i));
    for (int i = 0; i < 64; ++i)
        s.midi(held + i % 5, 0x80, 30 + i, 0);
    for (int i = 0; i < 64; ++i)
        s.midi(held + 100 + i * 3, 0x90 | (i % 16), 10 + i * 7 % 110, velocityOf(i + 5));
    for (int i = 0; i < 16; ++i)
        s.midi(held * 2 + i, 0x90, 10 + i * 7 % 110, 90);
    s.midi(held * 3, 0xB0, 123, 0);
    s.frames = held * 3 + static_cast<int>(rate * 0.6f * seconds);
    s.sort();
    return s;
}

// The highest keys together: the shortest strings, read right behind where they are written.
Score highChord(float rate)
{
    Score s;
    for (int n = 100; n < 128; ++n)
        s.midi((n - 100) * 3, 0x90, n, velocityOf(n));
    const int held = static_cast<int>(rate * 0.3f);
    for (int n = 100; n < 128; ++n)
        s.midi(held + n, 0x80, n, 0);
    s.frames = held + static_cast<int>(rate * 1.2f);
    s.sort();
    return s;
}

// Keys released under the pedal sound on until it goes up; a pedal value of 1 holds too.
Score sustainPedal(float rate)
{
    Score s;
    const int beat = static_cast<int>(rate * 0.1f);
    s.midi(0, 0xB0, 64, 127);
    for (int i = 0; i < 12; ++i) {
        s.midi(i * beat / 2, 0x90, 40 + i * 3, velocityOf(i));
        s.midi(i * beat / 2 + beat / 3, 0x80, 40 + i * 3, 0);
    }
    s.midi(7 * beat, 0xB0, 64, 0);
    s.midi(8 * beat, 0xB0, 64, 1);
    s.midi(8 * beat + 10, 0x90, 50, 100);
    s.midi(9 * beat, 0x80, 50, 0);
    s.midi(11 * beat, 0xB0, 64, 0);
    s.frames = 20 * beat;
    s.sort();
    return s;
}

// The wheel swept down, up and back while low and high notes sound; messages at odd offsets.
Score bendSweep(float rate)
{
    Score s;
    for (int n : {24, 36, 60, 84, 108})
        s.midi(0, 0x90, n, 100);
    const int step = static_cast<int>(rate * 0.004f) + 3;
    int t = static_cast<int>(rate * 0.05f);
    auto bend = [&](int v) {
        s.midi(t, 0xE0 | (v % 16), v, v);
        t += step;
    };
    for (int v = 64; v >= 0; v -= 3)
        bend(v);
    for (int v = 0; v <= 127; v += 2)
        bend(v);
    for (int v = 127; v >= 64; v -= 5)
        bend(v);
    bend(64);
    s.midi(t + 7, 0x90, 48, 80); // a note struck at the centre after the sweep
    s.midi(t + 300, 0xE0, 0, 20); // and a jump with no glide time left in the block
    s.midi(t + 2000, 0x80, 36, 0);
    s.frames = t + static_cast<int>(rate * 0.3f);
    return s;
}

// A chord through the wah in one mode, its controls moved between blocks.
Score wah(float rate, float mode)
{
    Score s;
    s.parameter(0, MyVsti::kWahMode, mode);
    s.parameter(0, MyVsti::kWahRez, 0.8f);
    s.parameter(0, MyVsti::kWahLow, 0.3f);
    s.parameter(0, MyVsti::kWahRange, 0.7f);
    s.parameter(0, MyVsti::kWahManual, 0.6f);
    for (int i = 0; i < 8; ++i)
        s.midi(i * 13, 0x90, 36 + i * 5, velocityOf(i));
    const int tenth = static_cast<int>(rate * 0.1f);
    for (int k = 1; k < 8; ++k) {
        s.parameter(k * tenth, MyVsti::kWahManual, static_cast<float>(k) / 8.0f);
        s.parameter(k * tenth + 1, MyVsti::kWahRez, static_cast<float>(8 - k) / 9.0f);
    }
    s.parameter(4 * tenth, MyVsti::kWahMode, 0.1f); // off and back on: its filters keep their state
    s.parameter(5 * tenth, MyVsti::kWahMode, mode);
    for (int i = 0; i < 8; ++i)
        s.midi(6 * tenth + i, 0x80, 36 + i * 5, 0);
    s.frames = 12 * tenth;
    s.sort();
    return s;
}

// Every voice parameter and the level moved between blocks while notes start and end.
Score parameterChanges(float rate)
{
    Score s;
    const int beat = static_cast<int>(rate * 0.05f);
    const VstInt32 moved[] = {MyVsti::kAttackTime,      MyVsti::kReleaseTime,     MyVsti::kBrightness,
                              MyVsti::kDamping,         MyVsti::kPickup1Distance, MyVsti::kPickup2Distance,
                              MyVsti::kPickupModeAB,    MyVsti::kPickupModeCD,    MyVsti::kClickLevel,
                              MyVsti::kLevel,           MyVsti::kUnused};
    for (int k = 0; k < 24; ++k) {
        const int t = k * beat;
        s.midi(t, 0x90, 30 + (k * 11) % 70, velocityOf(k));
        s.midi(t + beat / 2, 0x90, 60 + (k * 5) % 40, velocityOf(k + 3));
        if (k >= 3)
            s.midi(t + 5, 0x80, 30 + ((k - 3) * 11) % 70, 0);
        const VstInt32 index = moved[k % std::size(moved)];
        s.parameter(t + beat / 4, index, static_cast<float>(1 + (k * 7) % 10) / 10.0f);
    }
    s.midi(24 * beat, 0xB0, 123, 0);
    s.frames = 24 * beat + static_cast<int>(rate * 1.5f);
    s.sort();
    return s;
}

// The host changes the rate while notes sound: they stop and the instrument plays on at the new one.
Score rateChanges(float)
{
    Score s;
    s.midi(0, 0x90, 40, 100);
    s.midi(0, 0x90, 64, 90);
    s.sampleRate(20000, 96000.0f);
    s.midi(20000, 0x90, 45, 100);
    s.midi(20100, 0x90, 0, 100);
    s.sampleRate(60000, 48000.0f);
    s.midi(60001, 0x90, 127, 120);
    s.midi(60002, 0x90, 3, 120);
    s.midi(70000, 0x80, 127, 0);
    s.frames = 110000;
    return s;
}

// Notes that ring out into long silences: messages arrive while nothing sounds, the wah runs on
// AUTO through a silence (its LFO and filters move on without input) and is switched off with
// its state kept, and notes come back after each silence.
Score idleStretches(float rate)
{
    Score s;
    const auto at = [rate](float seconds) { return static_cast<int>(rate * seconds); };
    s.midi(0, 0x90, 60, 100);
    s.midi(at(0.05f), 0x80, 60, 0);
    s.midi(at(2.0f), 0xE0, 0, 30);
    s.midi(at(2.2f) + 3, 0xB0, 64, 127);
    s.midi(at(2.3f) + 5, 0xB0, 64, 0);
    s.midi(at(3.0f), 0x90, 40, 90);
    s.midi(at(3.0f) + 17, 0x90, 72, 110);
    s.midi(at(3.1f), 0x80, 40, 0);
    s.midi(at(3.1f), 0x80, 72, 0);
    s.parameter(at(4.5f), MyVsti::kWahMode, 0.3f);
    s.parameter(at(4.5f), MyVsti::kWahRez, 0.7f);
    s.parameter(at(4.5f), MyVsti::kWahLow, 0.2f);
    s.parameter(at(4.5f), MyVsti::kWahRange, 0.8f);
    s.parameter(at(4.5f), MyVsti::kWahManual, 0.9f);
    s.midi(at(6.0f) + 1, 0x90, 50, 100);
    s.midi(at(6.2f), 0x80, 50, 0);
    s.parameter(at(8.0f), MyVsti::kWahMode, 0.1f);
    s.midi(at(9.0f) + 9, 0x90, 55, 100);
    s.midi(at(9.1f), 0x80, 55, 0);
    s.parameter(at(10.5f), MyVsti::kWahMode, 0.3f);
    s.midi(at(11.0f), 0x90, 62, 80);
    s.midi(at(11.2f), 0x80, 62, 0);
    s.frames = at(12.5f);
    s.sort();
    return s;
}

// A chord of every register held well past two seconds, released: the fast decay comes down to
// where its denormal guard holds it (after 185119 samples) and stays there.
Score heldChord(float rate)
{
    Score s;
    for (int i = 0; i < 40; ++i)
        s.midi(i % 3, 0x90, 20 + i * 2, velocityOf(i));
    const int held = 200000 + static_cast<int>(rate * 0.1f);
    for (int i = 0; i < 40; ++i)
        s.midi(held + i, 0x80, 20 + i * 2, 0);
    s.frames = held + static_cast<int>(rate * 1.2f);
    s.sort();
    return s;
}

// Both pickups as close to the string's end as they go: with Pickup2 Distance at 0 the second
// pickup reads the sample written just before, the first one half a loop back; low and high notes.
Score nearPickups(float rate)
{
    Score s;
    s.parameter(0, MyVsti::kPickup1Distance, 0.0f);
    s.parameter(0, MyVsti::kPickup2Distance, 0.0f);
    for (int i = 0; i < 24; ++i)
        s.midi(i * 5, 0x90, 24 + i * 4, velocityOf(i));
    const int held = static_cast<int>(rate * 0.4f);
    for (int i = 0; i < 24; ++i)
        s.midi(held + i * 7, 0x80, 24 + i * 4, 0);
    s.parameter(held * 2, MyVsti::kPickup2Distance, 0.05f);
    s.parameter(held * 2, MyVsti::kPickupModeCD, 1.0f);
    for (int i = 0; i < 12; ++i)
        s.midi(held * 2 + i, 0x90, 40 + i * 7, 100);
    s.midi(held * 3, 0xB0, 123, 0);
    s.frames = held * 3 + static_cast<int>(rate * 1.0f);
    s.sort();
    return s;
}

struct Case {
    std::string name;
    float rate;
    std::vector<int> blocks; // block sizes, used in turn
    std::function<Score(float)> score;
};

const std::vector<int> kOddBlocks = {37, 1, 301, 7, 999, 64, 3, 512, 130};

std::vector<Case> cases()
{
    return {
        {"NotesLowToHigh48k512", 48000, {512}, notesLowToHigh},
        {"NotesLowToHigh44k64", 44100, {64}, notesLowToHigh},
        {"NotesLowToHigh96k4096", 96000, {4096}, notesLowToHigh},
        {"Chords48k64", 48000, {64}, [](float r) { return chords(r); }},
        {"Chords48k1", 48000, {1}, [](float r) { return chords(r, 0.3f); }},
        {"Chords44k4096", 44100, {4096}, [](float r) { return chords(r); }},
        {"Chords96k512", 96000, {512}, [](float r) { return chords(r); }},
        {"Chords48kOdd", 48000, kOddBlocks, [](float r) { return chords(r); }},
        {"HighChord22k64", 22050, {64}, highChord},
        {"HighChord44kOdd", 44100, kOddBlocks, highChord},
        {"Pedal48kOdd", 48000, kOddBlocks, sustainPedal},
        {"Pedal44k1", 44100, {1}, sustainPedal},
        {"BendSweep48k64", 48000, {64}, bendSweep},
        {"BendSweep44kOdd", 44100, kOddBlocks, bendSweep},
        {"BendSweep96k512", 96000, {512}, bendSweep},
        {"WahAuto48k512", 48000, {512}, [](float r) { return wah(r, 0.3f); }},
        {"WahFollow48kOdd", 48000, kOddBlocks, [](float r) { return wah(r, 0.6f); }},
        {"WahManual44k64", 44100, {64}, [](float r) { return wah(r, 0.9f); }},
        {"WahAuto96k4096", 96000, {4096}, [](float r) { return wah(r, 0.3f); }},
        {"ParameterChanges48k64", 48000, {64}, parameterChanges},
        {"ParameterChanges44kOdd", 44100, kOddBlocks, parameterChanges},
        {"ParameterChanges96k1",
         96000,
         {1},
         [](float r) {
             Score s = parameterChanges(r);
             s.frames = std::min(s.frames, static_cast<int>(r * 0.8f));
             return s;
         }},
        {"RateChanges44k512", 44100, {512}, rateChanges},
        {"IdleStretches48k512", 48000, {512}, idleStretches},
        {"IdleStretches44kOdd", 44100, kOddBlocks, idleStretches},
        {"IdleStretches96k16", 96000, {16}, idleStretches},
        {"HeldChord48k512", 48000, {512}, heldChord},
        {"HeldChord48k16", 48000, {16}, heldChord},
        {"HeldChord44kOdd", 44100, kOddBlocks, heldChord},
        {"NearPickups48k32", 48000, {32}, nearPickups},
        {"NearPickups44kOdd", 44100, kOddBlocks, nearPickups},
        {"NearPickups96k2048", 96000, {2048}, nearPickups},
    };
}

// The performance through the effect's AEffect record; left and right interleaved.
std::vector<float> perform(AEffect* effect, const Case& c, const Score& score)
{
    PluginTest::EffectDriver driver(effect);
    const int largest = *std::max_element(c.blocks.begin(), c.blocks.end());
    driver.start(c.rate, largest);
    PluginTest::EventList list(1024);
    std::vector<float> left(static_cast<std::size_t>(largest)), right(left.size());
    float* outputs[2] = {left.data(), right.data()};
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(score.frames) * 2);

    std::size_t next = 0;
    std::size_t block = 0;
    for (int at = 0; at < score.frames;) {
        const int frames = std::min(c.blocks[block++ % c.blocks.size()], score.frames - at);
        list.clear();
        for (; next < score.actions.size() && score.actions[next].frame < at + frames; ++next) {
            const Action& a = score.actions[next];
            if (a.kind == Action::Midi)
                list.add(PluginTest::midiEvent(std::max(0, a.frame - at), a.status, a.data1, a.data2));
            else if (a.kind == Action::Parameter)
                effect->setParameter(effect, a.index, a.value);
            else
                driver.dispatch(effSetSampleRate, 0, 0, nullptr, a.value);
        }
        if (list.size() > 0)
            driver.dispatch(effProcessEvents, 0, 0, list.get());
        effect->processReplacing(effect, nullptr, outputs, frames);
        for (int i = 0; i < frames; ++i) {
            out.push_back(left[static_cast<std::size_t>(i)]);
            out.push_back(right[static_cast<std::size_t>(i)]);
        }
        at += frames;
    }
    return out;
}

// Every free block the pool holds for a rate, and one more, filled with NaN and large numbers: a
// voice that reads what it did not write carries them into its output.
void fillPoolWithJunk(float rate)
{
    const std::size_t floats = MyVsti::storageFloats(rate);
    std::vector<VoiceStoragePool::Block> blocks;
    do
        blocks.push_back(VoiceStoragePool::take(floats));
    while (VoiceStoragePool::freeBlocks(floats) > 0);
    for (VoiceStoragePool::Block& b : blocks)
        for (std::size_t i = 0; i < b.size(); ++i)
            b.get()[i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : (i % 3 == 1 ? 3.0e4f : -1.0e-30f);
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class ClavinetRender : public ::testing::TestWithParam<Case> {};

// The lanes on (where the processor has them) and off: every voice then renders one by one.
TEST_P(ClavinetRender, EverySampleEqualsTheReference)
{
    const Case& c = GetParam();
    const Score score = c.score(c.rate);
    const std::vector<float> expected =
        perform((new ReferenceClavinet::FrozenClavinet(&PluginTest::recordingHost))->getAeffect(), c, score);
    ASSERT_GT(PluginTest::peak(expected, 0, expected.size()), 0.001f) << "the case must make sound";

    for (bool lanes : {true, false}) {
        SCOPED_TRACE(lanes ? "voices in lanes" : "voices one by one");
        VoiceLanes::allow(lanes);
        fillPoolWithJunk(c.rate);
        const std::vector<float> actual = perform((new MyVsti(&PluginTest::recordingHost))->getAeffect(), c, score);
        VoiceLanes::allow(true);
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (std::bit_cast<std::uint32_t>(actual[i]) != std::bit_cast<std::uint32_t>(expected[i])) {
                FAIL() << "first difference at frame " << i / 2 << (i % 2 == 0 ? " left" : " right") << ": "
                       << actual[i] << " instead of " << expected[i];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClavinetRender, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
