/*
 * Exercises the rack that merges the event queues of several MIDI players and filters events
 * through them. Test players get their events through queue(). The rack's nextEvent() then takes
 * the earliest one due in the block and offers it to the players after its source, while
 * offerEvent() runs an incoming event past the players. Events left after a block must be shifted
 * by the block length before the next merge, which drain() does just as an owner would.
 */
#include "EngineFixture.h"

#include "engine/rack/KrvMidiPlayersStack.h"

#include <memory>

namespace KrvTest {
namespace {

// A player with events queued by the test; it consumes the notes listed in swallow.
class TestPlayer : public TestModule<Krv::KrvMidiPlayer, kTestPlayer> {
public:
    using TestModule::TestModule;

    std::vector<int> swallow;
    std::vector<int> seen;
    bool playing = false;

    void queue(int frame, int note)
    {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = frame;
        // 0x90 is a note-on for the first MIDI channel. It does not fit a signed char, hence the
        // cast.
        e.midiData[0] = static_cast<char>(0x90);
        e.midiData[1] = static_cast<char>(note);
        e.midiData[2] = 100;
        // pushEvent() returns false on a full ring and this helper drops that result, so the
        // capacity test calls pushEvent() itself.
        pushEvent(e);
    }
    bool passEvent(const VstMidiEvent& event) override
    {
        const int note = event.midiData[1];
        // Recorded before the swallow check, so seen also lists the notes this player consumes.
        // Returning false means consumed.
        seen.push_back(note);
        return std::find(swallow.begin(), swallow.end(), note) == swallow.end();
    }
    bool isPlaying() override { return playing; }
};

class MidiPlayersTest : public EngineFixture {
protected:
    ~MidiPlayersTest() override { players.clear(true, 0); }

    TestPlayer* addPlayer(const std::string& uid)
    {
        auto* p = new TestPlayer(&registry, uid);
        players.add(p);
        return p;
    }

    // Takes events as an owner does for a block of frames: (frame, note) of each event dispatched.
    std::vector<std::pair<int, int>> drain(int frames)
    {
        std::vector<std::pair<int, int>> out;
        VstMidiEvent e{};
        int source = 0;
        // Ends when no event lies before frames, or when a later player consumes the merged event.
        while (players.nextEvent(&e, &source, frames))
            out.emplace_back(e.deltaFrames, e.midiData[1]);
        // The shift comes after the merge and reaches bypassed players too. With frames = 64, an
        // event left at 70 becomes 6.
        players.forEach([frames](Krv::KrvMidiPlayer* p) { p->shiftEventTimes(frames); });
        return out;
    }

    Krv::KrvMidiPlayersStack players{&registry, nullptr};
};

TEST_F(MidiPlayersTest, EmptyRackPassesEverythingAndPlaysNothing)
{
    VstMidiEvent e{};
    // Starts as true, and source below as 7, so the checks prove that the rack writes both even
    // with no player in it.
    bool playing = true;
    EXPECT_TRUE(players.offerEvent(e, &playing));
    EXPECT_FALSE(playing);
    int source = 7;
    EXPECT_FALSE(players.nextEvent(&e, &source, 64));
    EXPECT_EQ(source, -1);
}

TEST_F(MidiPlayersTest, MergesEarliestFirstWithTiesToTheFirstPlayer)
{
    TestPlayer* first = addPlayer("p1");
    TestPlayer* second = addPlayer("p2");
    // Expected order: 70 at frame 5, 60 at 10, 71 at 10, 62 at 30. The source is the player's
    // index in the rack, so 1 stands for the second player.
    first->queue(10, 60);
    first->queue(30, 62);
    second->queue(5, 70);
    second->queue(10, 71);
    VstMidiEvent e{};
    int source = -1;
    ASSERT_TRUE(players.nextEvent(&e, &source, 64));
    EXPECT_EQ(e.midiData[1], 70);
    EXPECT_EQ(source, 1);
    ASSERT_TRUE(players.nextEvent(&e, &source, 64));
    EXPECT_EQ(e.midiData[1], 60) << "a tie goes to the player first in the rack";
    EXPECT_EQ(source, 0);
    ASSERT_TRUE(players.nextEvent(&e, &source, 64));
    EXPECT_EQ(e.midiData[1], 71);
    EXPECT_EQ(e.deltaFrames, 10) << "a piece of length 0 between the two";
    ASSERT_TRUE(players.nextEvent(&e, &source, 64));
    EXPECT_EQ(e.midiData[1], 62);
    EXPECT_FALSE(players.nextEvent(&e, &source, 64));
    EXPECT_EQ(first->getNumPendingEvents(), 0);
    // Merged events are offered to the players after their source only.
    EXPECT_EQ(first->seen, std::vector<int>{});
    // 70 and 71 come from the last player, so nobody is left to be offered them.
    EXPECT_EQ(second->seen, (std::vector<int>{60, 62}));
}

TEST_F(MidiPlayersTest, EventsBeyondTheBlockWaitForTheNext)
{
    TestPlayer* p = addPlayer("p1");
    p->queue(70, 60);
    EXPECT_TRUE(drain(64).empty());
    ASSERT_EQ(p->getNumPendingEvents(), 1);
    EXPECT_EQ(p->frontEvent()->deltaFrames, 6);
    EXPECT_EQ(drain(64), (std::vector<std::pair<int, int>>{{6, 60}}));
}

TEST_F(MidiPlayersTest, ConsumedEventEndsTheMergeAndTheRestMovesToTheNextBlock)
{
    TestPlayer* first = addPlayer("p1");
    TestPlayer* second = addPlayer("p2");
    first->queue(3, 60);
    second->queue(5, 61);
    // Note 60 at frame 3 is offered to the second player, which consumes it. nextEvent() then
    // returns false instead of going on to 61 at frame 5, and the shift turns 5 - 64 into 0.
    second->swallow = {60};
    EXPECT_TRUE(drain(64).empty()) << "the first event was consumed, the block renders in one piece";
    ASSERT_EQ(second->getNumPendingEvents(), 1);
    EXPECT_EQ(second->frontEvent()->deltaFrames, 0) << "shifted and clamped";
    EXPECT_EQ(drain(64), (std::vector<std::pair<int, int>>{{0, 61}}));
}

TEST_F(MidiPlayersTest, BypassedPlayerIsSkippedButStillShifted)
{
    TestPlayer* off = addPlayer("off");
    TestPlayer* on = addPlayer("on");
    off->setBypassed(true);
    // Either setting would show in the results below if the bypassed player were asked: playing
    // would turn true and note 64 would be consumed.
    off->playing = true;
    off->swallow = {64};
    off->queue(2, 50);
    on->queue(40, 51);

    VstMidiEvent incoming{};
    incoming.midiData[1] = 64;
    bool playing = true;
    EXPECT_TRUE(players.offerEvent(incoming, &playing)) << "a bypassed player sees no MIDI";
    EXPECT_FALSE(playing);
    EXPECT_TRUE(off->seen.empty());
    on->playing = true;
    players.offerEvent(incoming, &playing);
    EXPECT_TRUE(playing);

    // Frame 2 lies inside the block but belongs to the bypassed player, and 40 lies beyond it.
    // After the shift they stand at 0 (clamped) and 8.
    EXPECT_EQ(drain(32), (std::vector<std::pair<int, int>>{}));
    EXPECT_EQ(off->frontEvent()->deltaFrames, 0);
    EXPECT_EQ(on->frontEvent()->deltaFrames, 8);
}

TEST_F(MidiPlayersTest, IncomingEventCanBeConsumed)
{
    TestPlayer* p = addPlayer("p1");
    p->swallow = {60};
    VstMidiEvent e{};
    e.midiData[1] = 60;
    // The playing flag is optional; null is accepted.
    EXPECT_FALSE(players.offerEvent(e, nullptr));
    e.midiData[1] = 61;
    EXPECT_TRUE(players.offerEvent(e, nullptr));
}

TEST_F(MidiPlayersTest, QueueIsAFixedRing)
{
    TestPlayer* p = addPlayer("p1");
    for (int i = 0; i < Krv::KrvMidiPlayer::kQueueCapacity; ++i)
        p->queue(i, 1);
    VstMidiEvent e{};
    EXPECT_FALSE(p->pushEvent(e)) << "full";
    p->popEvent();
    // The new event has frame 0 but goes in behind the others: the front is the event of frame 1,
    // so the ring keeps the order of pushing and does not sort by time.
    EXPECT_TRUE(p->pushEvent(e));
    EXPECT_EQ(p->frontEvent()->deltaFrames, 1);
    EXPECT_EQ(p->getNumPendingEvents(), Krv::KrvMidiPlayer::kQueueCapacity);
}

TEST_F(MidiPlayersTest, PlayerStatesLoadAsEmptyRacks)
{
    picojson::value states;
    ASSERT_EQ(picojson::parse(states, R"([{"path": "@Arpeggiator", "uid": "a1"}])"), "");
    // An entry whose class is unknown is skipped without making read() fail.
    EXPECT_TRUE(players.read(states));
    EXPECT_EQ(players.size(), 0u) << "no player class is registered";
}

} // namespace
} // namespace KrvTest
