// The filter and delay-line modules on the audio thread: note bursts, releases, retriggers and
// steady rendering of 96 voices allocate and free nothing; a longer delay is grown on the main
// thread; a note-on that wipes a used line sounds exactly like a line never used.

#include "EffectFixture.h"

#include "engine/instrument/KrvInstrument.h"
#include "modules/fx/KrvChorus.h"
#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvWaveguide.h"
#include "support/AllocationCounter.h"

namespace KrvTest {
namespace {

using Krv::KrvDelay;
using Krv::KrvWaveguide;

class ModuleAllocationTest : public EffectFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void renderBlocks(Krv::KrvEffect* fx, int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < left_.size(); ++i) {
                left_[i] = 0.25f * std::sin(0.02f * static_cast<float>(b * 128 + static_cast<int>(i)));
                right_[i] = -left_[i];
            }
            float* buffers[2] = {left_.data(), right_.data()};
            fx->processReplacing(buffers, buffers, 0, 128);
            fx->controlTick();
        }
    }

    std::vector<float> left_ = std::vector<float>(128);
    std::vector<float> right_ = std::vector<float>(128);
};

TEST_P(ModuleAllocationTest, BurstsOfNinetySixVoicesAllocateNothing)
{
    Krv::KrvEffect* fx = makeEffect(GetParam(), 0);
    ASSERT_NE(fx, nullptr);
    fx->setParameter(5, 0.3f); // no voice yet: stored at once

    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 96; ++n)
            fx->noteOn(0, static_cast<std::uint8_t>(20 + n), 100);
        renderBlocks(fx, 4);
        for (int n = 0; n < 96; n += 2) // retriggers: the pool is full, the notes are dropped
            fx->noteOn(0, static_cast<std::uint8_t>(20 + n), 90);
        for (int n = 0; n < 96; ++n)
            fx->noteOff(0, static_cast<std::uint8_t>(20 + n), 0);
        renderBlocks(fx, 4);
        fx->getVoiceManager()->stopVoices(true);
        renderBlocks(fx, 1);
    }
    for (int n = 0; n < 96; ++n)
        fx->noteOn(0, static_cast<std::uint8_t>(20 + n), 100);
    renderBlocks(fx, 32); // steady
    AllocationCounter::setCounting(false);
    EXPECT_EQ(fx->getVoiceManager()->getActiveCount(), 96);
    EXPECT_EQ(AllocationCounter::allocations(), 0) << GetParam();
    EXPECT_EQ(AllocationCounter::deallocations(), 0) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleAllocationTest,
                         ::testing::Values("@Delay", "@Chorus", "@Waveguide", "@SVF", "@SVF2", "@TRF", "@TRF0"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_F(EffectFixture, ATempoDropGrowsTheDelayLineOnTheMainThreadOnly)
{
    auto* fx = makeEffect<KrvDelay>("@Delay", 1);
    fx->setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
    fx->setParameter(KrvDelay::kLeftDelay, 1.0f);
    auto* v = voice<KrvDelay::Voice>(fx);
    const int before = v->leftLine.reserved();
    EXPECT_EQ(before, fx->lineCapacity());

    host.setTempo(20.0f);
    hub.tempoChanged.notify(&host, 20.0f); // the main thread hears the tempo
    const int grown = v->leftLine.reserved();
    EXPECT_EQ(grown, fx->lineCapacity());
    EXPECT_NEAR(static_cast<double>(grown), 6.0 * before, 6.0) << "six times as long at a sixth of the tempo";

    std::vector<float> l(128, 0.1f), r(128, 0.1f);
    float* buffers[2] = {l.data(), r.data()};
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    fx->processReplacing(buffers, buffers, 0, 128);
    v->setBypassed(true); // a restart sizes the lines within the new room
    v->setBypassed(false);
    fx->processReplacing(buffers, buffers, 0, 128);
    AllocationCounter::setCounting(false);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(v->leftLine.capacity(), grown);
    EXPECT_EQ(v->leftLine.length(), static_cast<int>(fx->heldSyncedTime(1.0f) * 48000.0f));

    // A host tempo of 0 is held at 20 bpm: the same room, finite output, nothing allocated.
    host.setTempo(0.0f);
    hub.tempoChanged.notify(&host, 0.0f);
    EXPECT_EQ(v->leftLine.reserved(), grown);
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    for (int block = 0; block < 8; ++block)
        fx->processReplacing(buffers, buffers, 0, 128);
    AllocationCounter::setCounting(false);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    for (float x : l)
        EXPECT_TRUE(std::isfinite(x));
}

// Delay lines grow while blocks may render them: the room is made (allocated and zeroed) without
// the instrument's lock, which the lines take only to swap it in, and what they let go of is freed
// after it. Growths asked for under the lock (an edit reading settings or a state) wait for it.
// Before, each voice's lines were reallocated and copied under the lock (13-17 ms for one voice).
struct LineGrowthCase {
    const char* name;
    const char* id;
    // Makes the module need more room; the instrument's lock is free.
    void (*grow)(Krv::KrvEffect& fx, Krv::KrvInstrument& instrument, TestHostPlugin& host, Krv::PluginEvents& hub);
};

const LineGrowthCase kLineGrowthCases[] = {
    {"SlowerTempo",
     "@Delay",
     [](Krv::KrvEffect& fx, Krv::KrvInstrument&, TestHostPlugin& host, Krv::PluginEvents& hub) {
         fx.setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
         host.setTempo(80.0f); // 8 beats in 6 s: more than the 5 s of room made at 120 bpm
         hub.tempoChanged.notify(&host, 80.0f);
     }},
    {"SettingsUnderTheLock",
     "@Delay",
     [](Krv::KrvEffect& fx, Krv::KrvInstrument& instrument, TestHostPlugin&, Krv::PluginEvents&) {
         Krv::KrvInstrument::ScopedLock lock(&instrument);
         static_cast<KrvDelay&>(fx).delaySettings().maxDelayTime = 7000.0f;
         fx.settingsChanged();
     }},
    {"StateUnderTheLock",
     "@Delay",
     [](Krv::KrvEffect& fx, Krv::KrvInstrument& instrument, TestHostPlugin&, Krv::PluginEvents&) {
         picojson::value state(picojson::object_type);
         fx.saveState(state);
         picojson::object settings;
         settings["maxDelayTime"] = picojson::value(7000.0);
         state.get<picojson::object>()["pluginSettings"] = picojson::value(settings);
         Krv::KrvInstrument::ScopedLock lock(&instrument);
         fx.loadState(state);
     }},
    {"ChorusSettingsUnderTheLock",
     "@Chorus",
     [](Krv::KrvEffect& fx, Krv::KrvInstrument& instrument, TestHostPlugin&, Krv::PluginEvents&) {
         Krv::KrvInstrument::ScopedLock lock(&instrument);
         static_cast<Krv::KrvChorus&>(fx).chorusSettings().maxDelayTime = 900.0f;
         fx.settingsChanged();
     }},
};

class LineGrowthTest : public EffectFixture, public ::testing::WithParamInterface<LineGrowthCase> {};

TEST_P(LineGrowthTest, AllocatesAndFreesNothingUnderTheInstrumentLock)
{
    // 96 voices with lines of several seconds each: at 8 kHz they take a sixth of the memory.
    host.sampleRate = 8000.0f;
    Krv::KrvInstrument instrument("inst");
    for (const int level : {1, 0}) {
        SCOPED_TRACE(level);
        host.setTempo(120.0f);
        Krv::KrvEffect* fx = makeEffect(GetParam().id, level, "grows" + std::to_string(level));
        fx->setInstrument(&instrument);
        std::int32_t before = 0;
        fx->forEachVoice([&before](Krv::KrvPlugin::KrvVoice* v, bool) {
            if (auto* d = dynamic_cast<KrvDelay::Voice*>(v))
                before = d->leftLine.reserved();
            else if (auto* c = dynamic_cast<Krv::KrvChorus::Voice*>(v))
                before = c->leftLine.reserved();
        });

        AllocationCounter::reset();
        AllocationCounter::setCondition(
            [](const void* i) { return static_cast<const Krv::KrvInstrument*>(i)->isHeldByThisThread(); }, &instrument);
        AllocationCounter::setCounting(true);
        GetParam().grow(*fx, instrument, host, hub);
        AllocationCounter::setCounting(false);
        AllocationCounter::setCondition(nullptr, nullptr);
        // Under the lock: at most the few bytes a settings reader takes for its keys, never the
        // room (kilobytes a line); and nothing the lines let go of is freed there.
        EXPECT_LT(AllocationCounter::allocatedBytes(), 1024u);
        EXPECT_LE(AllocationCounter::deallocations(), AllocationCounter::allocations());

        int voices = 0;
        fx->forEachVoice([&](Krv::KrvPlugin::KrvVoice* v, bool) {
            std::int32_t reserved = 0;
            if (auto* d = dynamic_cast<KrvDelay::Voice*>(v))
                reserved = std::min(d->leftLine.reserved(), d->rightLine.reserved());
            else if (auto* c = dynamic_cast<Krv::KrvChorus::Voice*>(v))
                reserved = std::min(c->leftLine.reserved(), c->rightLine.reserved());
            EXPECT_GT(reserved, before) << "every voice's lines grew";
            ++voices;
        });
        EXPECT_EQ(voices, level == 0 ? 96 : 1);
        fx->setInstrument(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, LineGrowthTest, ::testing::ValuesIn(kLineGrowthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A voice that played loud material and is restarted sounds bit for bit like a voice that never
// played: the wipes at note-on only mark the lines fresh. At 8 kHz: the lines every voice of the
// four modules reserves (zeroed, 660 MB at 48 kHz) are a sixth as long, and the loud second still
// wraps the short rings many times.
TEST_F(EffectFixture, ARestartedVoiceSoundsLikeANewOne)
{
    host.sampleRate = 8000.0f;
    for (const char* id : {"@Delay", "@Waveguide"}) {
        auto* used = makeEffect(id, 0, std::string(id) + "used");
        auto* fresh = makeEffect(id, 0, std::string(id) + "fresh");
        for (Krv::KrvEffect* fx : {used, fresh}) {
            fx->setParameter(5, 0.05f); // short delays and high pitches: the rings wrap many times
            fx->setParameter(7, 1.0f);
        }
        used->noteOn(0, 60, 100);
        std::vector<float> l(48000), r(48000);
        for (std::size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = std::sin(0.1f * static_cast<float>(i));
        render(used, l, r);
        used->getVoiceManager()->stopVoices(true);

        std::vector<float> outs[2][2];
        int k = 0;
        for (Krv::KrvEffect* fx : {used, fresh}) {
            fx->noteOn(0, 61, 100);
            std::vector<float> a(20000, 0.0f), b(20000, 0.0f);
            a[0] = 1.0f;
            b[3] = -0.5f;
            render(fx, a, b);
            outs[k][0] = a;
            outs[k][1] = b;
            ++k;
        }
        EXPECT_EQ(outs[0][0], outs[1][0]) << id;
        EXPECT_EQ(outs[0][1], outs[1][1]) << id;
    }
}

} // namespace
} // namespace KrvTest
