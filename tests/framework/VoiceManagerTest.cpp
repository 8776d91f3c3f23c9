/*
 * Exercises a fixed pool of voices: how note-ons take them, how the pedal holds them, and how they
 * are released, rendered and pooled again while observers hear the active count. Release and end
 * are separate steps. A note-off clears gate, but the voice stays active until its render returns
 * false or finish is called, so several tests render once before they check the counts. TestVoice
 * supplies a constant signal and counters that show which calls reached it. The last two tests
 * cover Observable alone.
 */
#include <gtest/gtest.h>

#include "framework/voice/IVoiceManager.h"

#include <vector>

using namespace Sunfold;

namespace {

// Writes a constant while gated; finishes at the first render after its release.
class TestVoice : public IVoice {
public:
    using IVoice::IVoice;
    int channels = 2;
    int lastOffVelocity = -1;
    int resets = 0;
    int bends = 0;

    int getNumOutputChannels() override { return channels; }
    bool render(float**, float** outputs, int offset, int count) override
    {
        // False reports the end of the voice, and the manager then returns it to the free ones.
        if (!gate)
            return false;
        // Adds 0.25 to the first channel and 0.5 to the second. Since it adds, the result is right
        // only if the manager cleared the buffer first.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
                outputs[ch][offset + i] += 0.25f * float(ch + 1);
        return true;
    }
    void noteOff(uint8_t c, uint8_t n, uint8_t v) override
    {
        lastOffVelocity = v;
        // The override only records the velocity; the release itself is left to the base.
        IVoice::noteOff(c, n, v);
    }
    void reset() override { ++resets; }
    void pitchBend(uint8_t, float) override { ++bends; }
};

class CountingManager : public VoiceManager<TestVoice> {
public:
    using VoiceManager<TestVoice>::VoiceManager;
    int alerts = 0;
    void voicesUsageAlert() override { ++alerts; }
};

class CountObserver : public Observable<int>::Observer {
public:
    std::vector<int> seen;
    int gone = 0;
    void valueChanged(const int* v) override { seen.push_back(*v); }
    void observableGone() override { ++gone; }
};

struct Buffers {
    // The fill of 9 is neither silence nor a voice's output, so frames that were not cleared, or
    // were written by mistake, show up.
    explicit Buffers(int channels, int frames) : data(size_t(channels), std::vector<float>(size_t(frames), 9.0f))
    {
        for (auto& d : data)
            ptrs.push_back(d.data());
    }
    // ptrs points into these vectors, so they must not be resized, and a copy of Buffers would
    // still point at the original's samples.
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    float** get() { return ptrs.data(); }
};

// The cast is valid because the managers in these tests create only TestVoice.
TestVoice* as(IVoice* v) { return static_cast<TestVoice*>(v); }

} // namespace

TEST(VoiceManager, NoteOnTakesStartsAndListsVoices)
{
    // Two output channels and a pool of four voices.
    CountingManager m(nullptr, 2, 4);
    CountObserver obs;
    m.addObserver(&obs);
    IVoice* a = m.noteOn(60, 100, 0, nullptr);
    IVoice* b = m.noteOn(62, 90, 1, a);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->gate);
    // The last argument of noteOn becomes the new voice's owner.
    EXPECT_EQ(b->owner, a);
    EXPECT_EQ(b->channel, 1);
    EXPECT_EQ(b->note, 62);
    EXPECT_LT(a->startStamp, b->startStamp);
    EXPECT_EQ(m.getActiveCount(), 2);
    EXPECT_EQ(m.getFreeCount(), 2);
    EXPECT_EQ(obs.seen, (std::vector<int>{1, 2}));
    m.noteOff(60, 10, 0);
    EXPECT_FALSE(a->gate);
    // Start and release stamps rise in one common order, so a release can be compared with another
    // voice's start.
    EXPECT_GT(a->releaseStamp, b->startStamp);
    // obs is declared after the manager and dies first, so it must leave before the test ends.
    m.removeObserver(&obs);
}

TEST(VoiceManager, VelocityZeroNoteOnStartsAReleasedVoice)
{
    CountingManager m(nullptr, 2, 4);
    IVoice* v = m.noteOn(60, 0, 0, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->gate);
    EXPECT_EQ(as(v)->lastOffVelocity, 0);
    EXPECT_EQ(m.getActiveCount(), 1); // until its render reports the end
    Buffers out(2, 8);
    // False means that no voice is sounding any more.
    EXPECT_FALSE(m.renderReplacing(nullptr, out.get(), 0, 8));
    EXPECT_EQ(m.getActiveCount(), 0);
    EXPECT_EQ(m.getFreeCount(), 4);
}

TEST(VoiceManager, AVoiceReleasedAtOnceTakesItsNoteAndChannel)
{
    // A release voice (started with a negative velocity) reuses a pooled voice that played
    // another note on another channel before.
    CountingManager m(nullptr, 2, 4);
    Buffers out(2, 8);
    IVoice* before = m.noteOn(50, 100, 1, nullptr);
    m.noteOff(50, 0, 1);
    m.renderReplacing(nullptr, out.get(), 0, 8);
    ASSERT_EQ(m.getActiveCount(), 0);

    // -64 becomes 192 as a uint8_t and is -64 again when read as a signed byte; the voice is
    // released at once with velocity 64.
    IVoice* release = m.noteOn(72, uint8_t(-64), 3, nullptr);
    // Getting the same voice back matters: it still carries note 50 and channel 1, which the new
    // start has to replace.
    ASSERT_EQ(release, before);
    EXPECT_EQ(release->note, 72);
    EXPECT_EQ(release->channel, 3);
    EXPECT_FALSE(release->gate);
    EXPECT_EQ(as(release)->lastOffVelocity, 64);
    m.pitchBend(3, 0.6f);
    m.pitchBend(1, 0.6f);
    // Only the bend on channel 3 arrives; the one on the voice's former channel 1 does not.
    EXPECT_EQ(as(release)->bends, 1);
}

TEST(VoiceManager, SustainIsPerChannel)
{
    CountingManager m(nullptr, 2, 8);
    IVoice* held = m.noteOn(60, 100, 0, nullptr);
    IVoice* other = m.noteOn(60, 100, 1, nullptr);
    m.sustainPedal(0, true);
    m.noteOff(60, 0, 0);
    m.noteOff(60, 0, 1);
    EXPECT_TRUE(held->gate);
    // The release is put off and its velocity 0 kept as 1, so that 0 can mean that no release is
    // waiting.
    EXPECT_EQ(held->heldVelocity, 1);
    EXPECT_FALSE(other->gate); // channel 1 has no pedal
    EXPECT_TRUE(m.isSustained(0));
    EXPECT_FALSE(m.isSustained(1));

    m.sustainPedal(0, true); // already down: nothing
    EXPECT_TRUE(held->gate);
    m.sustainPedal(0, false);
    EXPECT_FALSE(held->gate);
    // Lifting the pedal delivers the note-off with the velocity that was held.
    EXPECT_EQ(as(held)->lastOffVelocity, 1);
    EXPECT_EQ(held->heldVelocity, 0);
}

TEST(VoiceManager, ChannelsBeyondFifteenHaveNoPedal)
{
    CountingManager m(nullptr, 2, 4);
    IVoice* v = m.noteOn(60, 100, 200, nullptr);
    m.sustainPedal(200, true);
    m.sustainPedal(16, true);
    EXPECT_FALSE(m.isSustained(200));
    m.noteOff(60, 5, 200);
    EXPECT_FALSE(v->gate);
    // No other channel may be affected: reduced to four bits, 200 would land on channel 8 and 16
    // on channel 0.
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_FALSE(m.isSustained(uint8_t(ch)));
}

TEST(VoiceManager, AllNotesOffPerChannelAndForAll)
{
    CountingManager m(nullptr, 2, 8);
    IVoice* c0 = m.noteOn(60, 100, 0, nullptr);
    IVoice* c3 = m.noteOn(61, 100, 3, nullptr);
    IVoice* c3b = m.noteOn(62, 100, 3, nullptr);
    m.allNotesOff(3);
    EXPECT_TRUE(c0->gate);
    EXPECT_FALSE(c3->gate);
    EXPECT_FALSE(c3b->gate);
    EXPECT_EQ(as(c3)->lastOffVelocity, 127);
    m.allNotesOff(IVoiceManager::kAllChannels);
    EXPECT_FALSE(c0->gate);
    EXPECT_EQ(as(c0)->lastOffVelocity, 127);
}

TEST(VoiceManager, UsageAlertFromHalfTheCapacity)
{
    struct Case {
        int capacity;
        int notes;
        int alerts;
    };
    // Each note-on that brings the active count above half the capacity alerts once. With 96
    // voices the 48th note is silent and the 49th alerts, so 60 notes give 60 - 48 = 12.
    for (const Case c : {Case{96, 48, 0}, Case{96, 49, 1}, Case{96, 60, 12}, Case{1, 1, 1}}) {
        CountingManager m(nullptr, 2, c.capacity);
        for (int i = 0; i < c.notes; ++i)
            m.noteOn(uint8_t(i % 128), 100, 0, nullptr);
        EXPECT_EQ(m.alerts, c.alerts) << "capacity " << c.capacity << ", " << c.notes << " notes";
    }
    // A single-voice manager alerts on every note-on that gets its voice.
    CountingManager one(nullptr, 2, 1);
    Buffers out(2, 4);
    for (int i = 0; i < 3; ++i) {
        one.noteOn(60, 0, 0, nullptr); // released at once, pooled by the render
        // Returns the released voice to the pool; without it the next note-on would find none and
        // raise no alert.
        one.renderReplacing(nullptr, out.get(), 0, 4);
    }
    EXPECT_EQ(one.alerts, 3);
}

TEST(VoiceManager, ExhaustedPoolDropsTheNote)
{
    CountingManager m(nullptr, 2, 96);
    for (int i = 0; i < 96; ++i)
        ASSERT_NE(m.noteOn(uint8_t(i), 100, 0, nullptr), nullptr);
    // No sounding voice is taken over for the new note; the caller gets null.
    EXPECT_EQ(m.noteOn(100, 100, 0, nullptr), nullptr);
    EXPECT_EQ(m.getActiveCount(), 96);
    // A finished voice makes room again.
    m.noteOff(5, 0, 0);
    Buffers out(2, 4);
    // True because 95 voices still sound; the same render pools the voice of note 5.
    EXPECT_TRUE(m.renderReplacing(nullptr, out.get(), 0, 4));
    EXPECT_NE(m.noteOn(100, 100, 0, nullptr), nullptr);
}

TEST(VoiceManager, MonoVoiceFillsEveryOutputChannel)
{
    CountingManager m(nullptr, 3, 4);
    IVoice* v = m.noteOn(60, 100, 0, nullptr);
    // The voice now writes only the first output, so the other two can get the signal only from
    // the manager.
    as(v)->channels = 1;
    Buffers out(3, 16);
    // Renders frames 4 to 11 of 16.
    EXPECT_TRUE(m.renderReplacing(nullptr, out.get(), 4, 8));
    for (int ch = 0; ch < 3; ++ch) {
        for (int i = 0; i < 16; ++i) {
            const float expected = (i >= 4 && i < 12) ? 0.25f : 9.0f; // outside the piece untouched
            EXPECT_EQ(out.data[size_t(ch)][size_t(i)], expected) << "channel " << ch << " frame " << i;
        }
    }
}

TEST(VoiceManager, StopAllVoicesKillsAtTheNextRender)
{
    CountingManager m(nullptr, 2, 4);
    m.noteOn(60, 100, 0, nullptr);
    m.noteOn(61, 100, 0, nullptr);
    m.stopAllVoices(true);
    // The stop only marks the voices; they stay active until a render sees the mark.
    EXPECT_EQ(m.getActiveCount(), 2);
    Buffers out(2, 8);
    EXPECT_FALSE(m.renderReplacing(nullptr, out.get(), 0, 8));
    EXPECT_EQ(m.getActiveCount(), 0);
    // The buffer held 9, so the render cleared it although no voice wrote to it.
    EXPECT_EQ(out.data[0][0], 0.0f);
    // A killed voice comes back clean.
    IVoice* v = m.noteOn(62, 100, 0, nullptr);
    EXPECT_FALSE(v->kill);

    // Unlike stopAllVoices, this pools the voices at once, without a render.
    m.stopVoices(true);
    EXPECT_EQ(m.getActiveCount(), 0);
    EXPECT_EQ(m.getFreeCount(), 4);
}

TEST(VoiceManager, FinishPoolsOnlyActiveVoices)
{
    CountingManager m(nullptr, 2, 4);
    CountObserver obs;
    m.addObserver(&obs);
    IVoice* a = m.noteOn(60, 100, 0, nullptr);
    IVoice* b = m.noteOn(61, 100, 0, a);
    b->finish();
    EXPECT_EQ(m.getActiveCount(), 1);
    EXPECT_EQ(m.getActiveVoice(0), a);
    EXPECT_EQ(b->owner, nullptr); // stopped
    // Pooling b a second time would put it among the free voices twice and make their count 4
    // instead of 3.
    b->finish(); // not active any more: nothing
    EXPECT_EQ(m.getFreeCount(), 3);
    // Two starts and one finish; the second finish notifies nobody.
    EXPECT_EQ(obs.seen, (std::vector<int>{1, 2, 1}));
    m.removeObserver(&obs);
}

TEST(VoiceManager, FansOutPitchBendParametersAndReset)
{
    CountingManager m(nullptr, 2, 4);
    IVoice* a = m.noteOn(60, 100, 0, nullptr);
    IVoice* b = m.noteOn(61, 100, 1, nullptr);
    m.pitchBend(1, 0.7f);
    EXPECT_EQ(as(a)->bends, 0);
    EXPECT_EQ(as(b)->bends, 1);
    m.resetVoices();
    EXPECT_EQ(as(a)->resets, 1);
    // The free voices were reset too.
    IVoice* c = m.noteOn(62, 100, 0, nullptr);
    // This voice was free during resetVoices and still counts one reset.
    EXPECT_EQ(as(c)->resets, 1);
}

TEST(Observable, ObserversHearChangesAndTheEnd)
{
    CountObserver a, b;
    {
        Observable<int> value(3);
        value.addObserver(&a);
        value.addObserver(&b);
        value.setValue(7);
        value.notifyObservers();
        value.removeObserver(&b);
        value.setValue(8);
        value.notifyObservers();
    }
    // Setting a value does not notify by itself, or each number would appear twice.
    EXPECT_EQ(a.seen, (std::vector<int>{7, 8}));
    EXPECT_EQ(b.seen, (std::vector<int>{7}));
    EXPECT_EQ(a.gone, 1);
    // b left before the value was destroyed, so it does not hear of the end.
    EXPECT_EQ(b.gone, 0);
}

TEST(Observable, AnObserverMayLeaveWhileNotified)
{
    struct Leaver : Observable<int>::Observer {
        Observable<int>* from = nullptr;
        int calls = 0;
        void valueChanged(const int*) override
        {
            ++calls;
            // Changes the list of observers while the notification is walking it; the observer
            // after this one must still be called.
            from->removeObserver(this);
        }
        void observableGone() override {}
    };
    Observable<int> value;
    Leaver leaver;
    CountObserver after;
    leaver.from = &value;
    value.addObserver(&leaver);
    value.addObserver(&after);
    value.notifyObservers();
    value.notifyObservers();
    EXPECT_EQ(leaver.calls, 1);
    // Called in both rounds, including the one in which its predecessor left.
    EXPECT_EQ(after.seen.size(), 2u);
    // after dies before value, whose destructor would otherwise call observableGone on it.
    value.removeObserver(&after);
}
