// Edits a script makes to the delay-line effects of an instrument that plays, headless through the
// instrument and a layer (a sine held on L1, 8 kHz so that 96 voices' lines of seconds stay small):
// switching an effect between per-voice and global processing makes its new voices without the
// instrument's lock, which only swaps them in (the old ones go after it); a layer reading its
// state again makes its delay on the lines the old delay let go of; a full-wet delay added to a
// sounding chain plays its empty lines until its first echo.

#include "engine/InstrumentFixture.h"

#include "engine/factory/PluginFactory.h"
#include "modules/fx/KrvChorus.h"
#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvOrtoVerb.h"
#include "modules/fx/KrvWaveguide.h"
#include "modules/registry/ModuleList.h"
#include "support/AllocationCounter.h"

#include <Poco/PriorityDelegate.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace KrvTest {
namespace {

using Krv::KrvDelay;

constexpr int kBlock = 128;

class DelayEditsTest : public InstrumentFixture {
protected:
    DelayEditsTest()
    {
        host.sampleRate = 8000.0f;
        host.blockSize = kBlock;
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
        activate();
        layer = addLayer("L1");
        addSine(layer, "L1.sine", false);
    }

    // An effect of that type in L1, as a script adds it (made and attached, then put in), at the
    // level with that Dry/Wet and the parameters given (index, value) before its voices for the
    // level are made.
    Krv::KrvEffect* addEffect(const std::string& type, const std::string& uid, int level, float dryWet,
                              std::initializer_list<std::pair<int, float>> parameters = {})
    {
        Krv::KrvEffect* fx = layer->getEffects().createModule(type, uid);
        EXPECT_NE(fx, nullptr) << type;
        fx->setParameter(Krv::KrvEffect::kDryWet, dryWet);
        for (const auto& [index, value] : parameters)
            fx->setParameter(index, value);
        if (fx->getProcessingLevel() != level)
            fx->setProcessingLevel(level);
        layer->addEffect(fx);
        return fx;
    }

    // Blocks with the note held, appended to `out`; the first one starts the note.
    void play(int blocks, std::vector<float>& out)
    {
        for (int b = 0; b < blocks; ++b) {
            EventList events;
            if (!noteStarted_)
                events.note(0, 0x90, 69, 100);
            noteStarted_ = true;
            render(kBlock, &events);
            out.insert(out.end(), left.begin(), left.end());
        }
    }

    // The blocks of `out` from `from` whose left channel is exactly zero.
    static int silentBlocks(const std::vector<float>& out, std::size_t from)
    {
        int silent = 0;
        for (std::size_t at = from; at + kBlock <= out.size(); at += kBlock)
            silent += std::all_of(out.begin() + static_cast<long>(at),
                                  out.begin() + static_cast<long>(at + kBlock),
                                  [](float x) { return x == 0.0f; })
                          ? 1
                          : 0;
        return silent;
    }

    // The room every voice's lines have, or -1 when they differ.
    static std::int32_t lineRoom(Krv::KrvEffect* fx)
    {
        std::int32_t room = 0;
        fx->forEachVoice([&room](Krv::KrvPlugin::KrvVoice* v, bool) {
            std::int32_t r = 0;
            if (auto* d = dynamic_cast<KrvDelay::Voice*>(v))
                r = std::min(d->leftLine.reserved(), d->rightLine.reserved());
            else if (auto* c = dynamic_cast<Krv::KrvChorus::Voice*>(v))
                r = std::min(c->leftLine.reserved(), c->rightLine.reserved());
            else if (auto* w = dynamic_cast<Krv::KrvWaveguide::Voice*>(v))
                r = std::min(w->leftUnit.lineA.reserved(), w->rightUnit.lineB.reserved());
            room = room == 0 || room == r ? r : -1;
        });
        return room;
    }

    static int voiceCount(Krv::KrvPlugin* module)
    {
        int voices = 0;
        module->forEachVoice([&voices](Krv::KrvPlugin::KrvVoice*, bool) { ++voices; });
        return voices;
    }

    Krv::KrvLayer* layer = nullptr;

private:
    bool noteStarted_ = false;
};

bool instrumentHeld(const void* instrument)
{
    return static_cast<const Krv::KrvInstrument*>(instrument)->isHeldByThisThread();
}

// ---------------------------------------------------------------------------------------------
// A level switch

struct LevelSwitch {
    const char* name;
    const char* type;
    int from;
    int to;
    // A custom feedback plug-in ("@Gain") on the effect, which follows its level.
    bool feedback = false;
};

const LevelSwitch kLevelSwitches[] = {
    {"DelayToPerVoice", "@Delay", 1, 0},
    {"DelayToGlobal", "@Delay", 0, 1},
    {"DelayWithAFeedbackPlugInToPerVoice", "@Delay", 1, 0, true},
    {"ChorusToPerVoice", "@Chorus", 1, 0},
    {"ChorusToGlobal", "@Chorus", 0, 1},
    {"WaveguideToPerVoice", "@Waveguide", 1, 0},
};

class LevelSwitchTest : public DelayEditsTest, public ::testing::WithParamInterface<LevelSwitch> {};

// A script's "processingLevel" reaches the layer through the hub; the layer moves the effect to the
// rack of the level and the effect makes voices for it. 96 voices whose delay lines hold seconds
// were made under the instrument's lock: every block meanwhile found it taken (4-5 s on a slow
// machine for a delay with a 1 s maximum time).
TEST_P(LevelSwitchTest, MakesItsVoicesWithoutTheLockAndTheHeldNoteSoundsThrough)
{
    const LevelSwitch& row = GetParam();
    Krv::KrvEffect* fx = addEffect(row.type, "L1.fx", row.from, 0.5f);
    if (auto* delay = dynamic_cast<KrvDelay*>(fx)) {
        delay->delaySettings().maxDelayTime = 1000.0f;
        delay->settingsChanged();
    }
    Krv::KrvPlugin* feedback = nullptr;
    if (row.feedback) {
        feedback = Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(
            instrument->getPluginsRegistry(), "@Gain", "L1.fx.feedback");
        fx->setCustomFeedbackPlugin(feedback);
    }
    std::vector<float> out;
    play(8, out);
    const std::int32_t room = lineRoom(fx);

    AllocationCounter::reset();
    AllocationCounter::setCondition(&instrumentHeld, instrument.get());
    AllocationCounter::setCounting(true);
    fx->requestProcessingLevel(row.to);
    AllocationCounter::setCounting(false);
    AllocationCounter::setCondition(nullptr, nullptr);
    // Under the lock only the few bytes of the hub's subscriptions and the bookkeeping, never a
    // voice (the room is tens of kilobytes a line), and nothing of the old voices is freed there.
    EXPECT_LT(AllocationCounter::allocatedBytes(), 4096u);
    EXPECT_LE(AllocationCounter::deallocations(), AllocationCounter::allocations());

    ASSERT_EQ(fx->getProcessingLevel(), row.to);
    const int voices = row.to == Krv::PerVoice ? Krv::KrvPlugin::kVoicesPerModule : 1;
    EXPECT_EQ(voiceCount(fx), voices);
    EXPECT_EQ(lineRoom(fx), room) << "every new voice has the room of the old ones";
    Krv::EffectsStack& rack = row.to == Krv::PerVoice ? layer->getVoiceEffects() : layer->getLevelOneEffects();
    EXPECT_EQ(rack.findByUid("L1.fx"), fx) << "in the layer's rack of its level";
    if (feedback) {
        EXPECT_EQ(feedback->getProcessingLevel(), row.to) << "the feedback plug-in follows";
        EXPECT_EQ(voiceCount(feedback), voices);
    }

    // The note sounds through the switch: no block of silence.
    const std::size_t at = out.size();
    play(16, out);
    EXPECT_EQ(silentBlocks(out, 0), 0);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(at), out.end(), [](float x) { return std::isfinite(x); }));
}

INSTANTIATE_TEST_SUITE_P(Effects, LevelSwitchTest, ::testing::ValuesIn(kLevelSwitches),
                         [](const auto& info) { return std::string(info.param.name); });

// The matrix reverb runs at levels 1 and 2 only; a state read moves it between them. Its voice's
// 18 rings (9 MB) are made without the lock, and a new voice started under it clears nothing.
TEST_F(DelayEditsTest, AReverbMovedAfterTheLevelAndPanMakesItsRingsWithoutTheLock)
{
    Krv::KrvEffect* fx = addEffect("@OVERB", "L1.reverb", Krv::AfterVoices, 0.3f);
    std::vector<float> out;
    play(4, out);
    AllocationCounter::reset();
    AllocationCounter::setCondition(&instrumentHeld, instrument.get());
    AllocationCounter::setCounting(true);
    fx->setProcessingLevel(Krv::AfterLevel);
    AllocationCounter::setCounting(false);
    AllocationCounter::setCondition(nullptr, nullptr);
    EXPECT_LT(AllocationCounter::allocatedBytes(), 4096u);
    EXPECT_LE(AllocationCounter::deallocations(), AllocationCounter::allocations());
    EXPECT_EQ(fx->getProcessingLevel(), Krv::AfterLevel);
    ASSERT_EQ(fx->getVoiceManager()->getActiveCount(), 1) << "its global voice plays";
}

// ---------------------------------------------------------------------------------------------
// A layer's state read again

struct RemovedUids {
    void on(const void*, const std::string& uid) { uids.push_back(uid); }
    std::vector<std::string> uids;
};

// A script's l.setProgramState(l.getProgramState()) on a layer with a per-voice delay (synced,
// its voices made with the times, as a state's reading makes them): the old modules go first and
// the new delay's 96 voices take the lines they let go of, where fresh lines cost the main thread a
// page fault for every page (a second of it on a slow machine, past a script call's deadline). The
// result is the read's: the old uids announced removed, the modules under the uids the read gives
// them.
TEST_F(DelayEditsTest, AReloadMakesItsDelayOnTheLinesTheOldOneLetGoOf)
{
    Krv::KrvEffect* fx = addEffect("@Delay", "L1.echo", Krv::PerVoice, 0.5f, {{Krv::KrvPlugin::kTempoSync, 1.0f}});
    std::vector<float> out;
    play(8, out);
    const std::int32_t room = lineRoom(fx);
    ASSERT_GT(room, 0);
    picojson::value state(picojson::object_type);
    layer->saveState(state);
    RemovedUids removed;
    hub.moduleRemoved += Poco::priorityDelegate(&removed, &RemovedUids::on, 1000);

    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    ASSERT_TRUE(layer->loadState(state, false));
    AllocationCounter::setCounting(false);
    hub.moduleRemoved -= Poco::priorityDelegate(&removed, &RemovedUids::on, 1000);
    // The lines alone are 96 x 2 x room floats; the tables that list their chunks and what the
    // modules are made of come to a few per cent of that.
    const std::size_t lines = std::size_t(Krv::KrvPlugin::kVoicesPerModule) * 2 * static_cast<std::size_t>(room) * 4;
    EXPECT_LT(AllocationCounter::allocatedBytes(), lines / 10);

    EXPECT_NE(std::find(removed.uids.begin(), removed.uids.end(), "L1.echo"), removed.uids.end());
    EXPECT_NE(std::find(removed.uids.begin(), removed.uids.end(), "L1.sine"), removed.uids.end());
    EXPECT_EQ(instrument->getPluginsRegistry()->find("L1.echo"), nullptr);
    auto* echo = dynamic_cast<KrvDelay*>(instrument->getPluginsRegistry()->find("_1_L1.echo"));
    ASSERT_NE(echo, nullptr) << "the module under the uid the read gives it";
    EXPECT_EQ(echo->getProcessingLevel(), Krv::PerVoice);
    EXPECT_TRUE(echo->isTempoSynced());
    EXPECT_EQ(voiceCount(echo), Krv::KrvPlugin::kVoicesPerModule);
    EXPECT_EQ(lineRoom(echo), room);
    EXPECT_NE(instrument->getPluginsRegistry()->find("_1_L1.sine"), nullptr);

    // A new note plays through the new delay; its lines sound as new ones (the memory came with
    // another voice's echoes in it).
    EventList events;
    events.note(0, 0x80, 69, 0);
    events.note(1, 0x90, 69, 100);
    render(kBlock, &events);
    std::vector<float> after(left);
    play(64, after);
    EXPECT_EQ(silentBlocks(after, 0), 0);
    EXPECT_TRUE(
        std::all_of(after.begin(), after.end(), [](float x) { return std::isfinite(x) && std::abs(x) < 4.0f; }));
}

// ---------------------------------------------------------------------------------------------
// A delay added to a chain that sounds

// The delay at its defaults (Dry/Wet 1, 250.5 ms) after the layers: its output is the delayed
// signal alone, from empty lines. Until the sine comes back through the ring the chain is the
// delay's silence (the damping filter's anti-denormal offsets alone), not its dry input; from the
// first echo on, the sine again.
TEST_F(DelayEditsTest, AFullWetDelayAddedToASoundingChainIsSilentUntilItsFirstEchoAndNoLonger)
{
    std::vector<float> out;
    play(8, out);
    ASSERT_GT(std::abs(out.back()) + std::abs(out[out.size() - 3]), 0.0f);
    Krv::KrvEffect* fx = instrument->addEffect("@Delay");
    ASSERT_NE(fx, nullptr);
    const std::size_t added = out.size();
    play(40, out);

    // The ring of n = int(0.2505 s x 8000) = 2004 samples gives back its first sample 2003 frames
    // after the delay's first block.
    const std::size_t echo = 2003;
    float quiet = 0.0f;
    for (std::size_t i = added; i < added + echo; ++i)
        quiet = std::max(quiet, std::abs(out[i]));
    EXPECT_LT(quiet, 1e-12f) << "the empty lines, not the dry input";
    float loud = 0.0f;
    for (std::size_t i = added + echo; i < added + echo + 64; ++i)
        loud = std::max(loud, std::abs(out[i]));
    EXPECT_GT(loud, 1e-4f) << "the first echo";
    float later = 0.0f;
    for (std::size_t i = added + 2 * echo; i < out.size(); ++i)
        later = std::max(later, std::abs(out[i]));
    EXPECT_GT(later, 0.05f);
}

} // namespace
} // namespace KrvTest
