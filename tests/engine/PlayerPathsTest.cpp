// MIDI players inside a layer and inside the instrument: the block is cut at the events they
// emit, which reach the layers at their frames; players may keep incoming MIDI; pending events move
// on with the blocks.

#include "InstrumentFixture.h"

#include "engine/midi/KrvMidiPlayer.h"

#include <algorithm>

namespace KrvTest {
namespace {

// A player with note-ons queued by the test; it keeps the notes listed in swallow.
class QueuePlayer : public TestModule<Krv::KrvMidiPlayer, kTestPlayer> {
public:
    using TestModule::TestModule;

    std::vector<int> swallow;
    bool playing = false;

    // The frame counts from the start of the next block rendered and may lie past its end. Such an
    // event stays pending, and its deltaFrames shrinks by the length of each block that goes by.
    void queue(int frame, int note)
    {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = frame;
        e.midiData[0] = static_cast<char>(0x90);
        e.midiData[1] = static_cast<char>(note);
        e.midiData[2] = 100;
        pushEvent(e);
    }
    // True lets the event through, false keeps it in the player. Only the note byte is compared,
    // so a listed number matches whatever the status byte says.
    bool passEvent(const VstMidiEvent& event) override
    {
        return std::find(swallow.begin(), swallow.end(), int(event.midiData[1])) == swallow.end();
    }
    bool isPlaying() override { return playing; }
};

class PlayerPathsTest : public InstrumentFixture {
protected:
    PlayerPathsTest()
    {
        activate();
        layer = addLayer("L1");
    }

    // The player gets its layer and the event hub before it joins the layer's list, and the
    // instrument lock is held until the return, so no code that takes the same lock meets a
    // half-connected player.
    QueuePlayer* addLayerPlayer(const std::string& uid)
    {
        auto* player = new QueuePlayer(instrument->getPluginsRegistry(), uid);
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        player->setLayer(layer);
        player->attachToEvents(&hub);
        layer->getMidiPlayers().add(player);
        return player;
    }

    // Differs from addLayerPlayer in the owner it is given and the list it joins: here its events
    // and its filter act ahead of the layers.
    QueuePlayer* addInstrumentPlayer(const std::string& uid)
    {
        auto* player = new QueuePlayer(instrument->getPluginsRegistry(), uid);
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        player->setInstrument(instrument.get());
        player->attachToEvents(&hub);
        instrument->getMidiPlayers().add(player);
        return player;
    }

    // Returns what the layer says about the block. The samples go into two zeroed buffers that die
    // with the call, so tests can judge only the return value and the layer's state.
    bool renderLayer(int frames)
    {
        std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
        float* outputs[2] = {l.data(), r.data()};
        return layer->processReplacing(nullptr, outputs, 0, frames);
    }

    Krv::KrvLayer* layer = nullptr;
};

TEST_F(PlayerPathsTest, LayerPlayersEventsReachTheLayerInTheirBlock)
{
    addSine(layer, "L1.sine");
    QueuePlayer* player = addLayerPlayer("p");
    player->queue(100, 60);
    player->queue(300, 62);
    EXPECT_TRUE(renderLayer(256));
    // Only the event at frame 100 falls inside the 256 frames; the one at 300 must wait.
    EXPECT_EQ(layer->getHeldNoteCount(), 1);
    EXPECT_EQ(layer->getActiveVoices(), 1);
    ASSERT_EQ(player->getNumPendingEvents(), 1);
    // 300 - 256 = 44, the same moment counted from the start of the next block.
    EXPECT_EQ(player->frontEvent()->deltaFrames, 44) << "moved on by the block";
    renderLayer(256);
    // Note 60 was never released, so note 62 makes two held notes.
    EXPECT_EQ(layer->getHeldNoteCount(), 2);
    EXPECT_EQ(player->getNumPendingEvents(), 0);
}

TEST_F(PlayerPathsTest, LayerPlayerKeepsIncomingMidi)
{
    QueuePlayer* player = addLayerPlayer("p");
    player->swallow = {61};
    const std::uint8_t kept[4] = {0x90, 61, 100, 0};
    layer->processMidiMessage(kept);
    EXPECT_EQ(layer->getHeldNoteCount(), 0);
    EXPECT_FALSE(layer->isProducingSound()) << "the player is not playing";
    player->playing = true;
    layer->processMidiMessage(kept);
    // No note is held here, so the answer can come only from the player's isPlaying().
    EXPECT_TRUE(layer->isProducingSound());
    const std::uint8_t passed[4] = {0x90, 62, 100, 0};
    layer->processMidiMessage(passed);
    EXPECT_EQ(layer->getHeldNoteCount(), 1);
}

TEST_F(PlayerPathsTest, PlayingLayerPlayerKeepsTheLayerSounding)
{
    QueuePlayer* player = addLayerPlayer("p");
    // The layer has no sound module and no notes, which leaves the player as the one thing that
    // can change the result.
    EXPECT_FALSE(renderLayer(64));
    player->playing = true;
    EXPECT_TRUE(renderLayer(64));
    // The value 0 switches the player off. Its playing flag stays true, so the false result below
    // comes from the bypass alone.
    player->setParameter(Krv::KrvPlugin::kBypass, 0.0f);
    EXPECT_FALSE(renderLayer(64)) << "a bypassed player is not asked";
}

TEST_F(PlayerPathsTest, InstrumentPlayersEventsReachTheLayers)
{
    QueuePlayer* player = addInstrumentPlayer("ip");
    player->queue(100, 60);
    render(256);
    EXPECT_EQ(layer->getHeldNoteCount(), 1);
    EXPECT_EQ(instrument->getNoteOnCount(), 1);
    EXPECT_EQ(player->getNumPendingEvents(), 0);

    player->swallow = {61};
    EventList events;
    events.note(10, 0x90, 61, 100);
    events.note(20, 0x90, 62, 100);
    render(256, &events);
    // One note-on from the player's queue in the first block plus note 62 from the host's events
    // gives 2.
    EXPECT_EQ(instrument->getNoteOnCount(), 2) << "61 was kept by the player";
    EXPECT_EQ(layer->getHeldNoteCount(), 2);
}

} // namespace
} // namespace KrvTest
