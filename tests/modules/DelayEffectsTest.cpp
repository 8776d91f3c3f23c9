// The delay-line effects through their modules: "@Delay" (stereo delay), "@Chorus" (vintage chorus)
// and "@Waveguide", and the settings they read from presets.

#include "EffectFixture.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/thread/MainThread.h"
#include "modules/fx/KrvChorus.h"
#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvWaveguide.h"
#include "support/ReferenceChorus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace KrvTest {
namespace {

using Krv::KrvChorus;
using Krv::KrvDelay;
using Krv::KrvWaveguide;

picojson::value fixture(const std::string& name)
{
    std::ifstream in(std::string(KRV_MODULE_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text.str()), "") << name;
    return v;
}

float peak(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float p = 0.0f;
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

picojson::value parsedJson(const std::string& text)
{
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text), "") << text;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Stereo delay

class DelayTest : public EffectFixture {
protected:
    // A global delay with Dry/Wet 1 and the given parameters, its voice restarted on them.
    KrvDelay* delay(std::initializer_list<std::pair<int, float>> parameters, const std::string& uid = "delay")
    {
        auto* fx = makeEffect<KrvDelay>("@Delay", 1, uid);
        for (const auto& p : parameters)
            fx->setParameter(p.first, p.second);
        fx->recreateVoiceManager();
        return fx;
    }
    static std::vector<float> impulse(std::size_t n, float at0 = 1.0f)
    {
        std::vector<float> x(n, 0.0f);
        x[0] = at0;
        return x;
    }
};

TEST_F(DelayTest, ImpulseComesOutOnceUnfilteredAfterNMinusOneSamples)
{
    KrvDelay* fx = delay({{KrvDelay::kFeedback, 0.5f}, {KrvDelay::kPostFbFilter, 1.0f}});
    auto* v = voice<KrvDelay::Voice>(fx);
    std::vector<float> l = impulse(30000), r = impulse(30000);
    render(fx, l, r);
    EXPECT_EQ(v->leftLine.length(), 12024);
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (i == 12023) {
            EXPECT_EQ(l[i], 1.0f);
            EXPECT_EQ(r[i], 1.0f);
        } else {
            ASSERT_EQ(l[i], 0.0f) << i;
        }
    }

    KrvDelay* filtered = delay({{KrvDelay::kFeedback, 0.5f}, {KrvDelay::kPostFbFilter, 0.0f}}, "filtered");
    l = impulse(30000);
    r = impulse(30000);
    render(filtered, l, r);
    for (std::size_t i = 0; i < 12023; ++i)
        ASSERT_LT(std::abs(l[i]), 1e-20f) << i; // the filter's anti-denormal offsets
    EXPECT_GT(l[12023], 0.0f);
    EXPECT_LT(l[12023], 0.5f) << "the damping low-pass spreads the impulse";
    EXPECT_NE(l[12024], 0.0f);
}

TEST_F(DelayTest, CrossMixAlternatesTheSides)
{
    // Shortest times: 1 ms, a ring of 48 samples, echoes every 47.
    KrvDelay* fx = delay({{KrvDelay::kLeftDelay, 0.0f},
                          {KrvDelay::kRightDelay, 0.0f},
                          {KrvDelay::kFeedback, 1.0f},
                          {KrvDelay::kDamping, 1.0f},
                          {KrvDelay::kCrossMix, 1.0f},
                          {KrvDelay::kPostFbFilter, 1.0f}});
    std::vector<float> l = impulse(200), r(200, 0.0f);
    render(fx, l, r);
    auto energy = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
        double e = 0.0;
        for (std::size_t i = from; i < to; ++i)
            e += static_cast<double>(x[i]) * x[i];
        return e;
    };
    EXPECT_GT(energy(l, 40, 60), 0.5);
    EXPECT_LT(energy(r, 40, 60), 1e-9);
    EXPECT_GT(energy(r, 85, 110), 0.1) << "the second echo on the right";
    EXPECT_LT(energy(l, 85, 110), 1e-9);
    EXPECT_GT(energy(l, 130, 160), 0.01) << "the third on the left again";
}

TEST_F(DelayTest, FullFeedbackWithLoudInputKeepsTheLineWithinTwo)
{
    KrvDelay* fx = delay({{KrvDelay::kLeftDelay, 0.0f},
                          {KrvDelay::kRightDelay, 0.1f},
                          {KrvDelay::kFeedback, 1.0f},
                          {KrvDelay::kPostFbFilter, 1.0f}});
    auto* v = voice<KrvDelay::Voice>(fx);
    std::vector<float> l(128), r(128);
    for (int block = 0; block < 200; ++block) {
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = 8.0f * std::sin(0.01f * static_cast<float>(block * 128 + static_cast<int>(i)));
            r[i] = i % 7 == 0 ? -20.0f : 20.0f;
        }
        render(fx, l, r);
        for (Sunfold::Dsp::VariableDelay* line : {&v->leftLine, &v->rightLine})
            for (int k = 1; k <= line->length(); ++k)
                ASSERT_LE(std::abs(line->read(static_cast<float>(k))), 2.0f) << block << " " << k;
    }
}

TEST_F(DelayTest, FilterTypeRemapsTheDamping)
{
    KrvDelay* fx = delay({{KrvDelay::kDamping, 0.0f}});
    auto* v = voice<KrvDelay::Voice>(fx);
    EXPECT_NEAR(v->leftFilter.stageA.cutoff * 2.0f * 48000.0f, 1388.9f, 0.1f);
    fx->setParameter(KrvDelay::kFilterType, 1.0f);
    EXPECT_NEAR(v->leftFilter.stageA.cutoff * 2.0f * 48000.0f, 12543.9f, 0.5f);
    EXPECT_NEAR(v->rightFilter.stageB.cutoff * 2.0f * 48000.0f, 12543.9f, 0.5f);
    EXPECT_EQ(v->leftFilter.stageA.m2, 1.0f) << "high-pass weights";
    EXPECT_EQ(fx->getParameterDisplay(KrvDelay::kFilterType, 1.0f), "HiPass");
}

TEST_F(DelayTest, DefaultsAndDisplays)
{
    auto* fx = makeEffect<KrvDelay>("@Delay", 1);
    EXPECT_EQ(fx->getParameterDisplay(KrvDelay::kLeftDelay, 0.5f), "250.50 ms");
    EXPECT_EQ(fx->getParameterDisplay(KrvDelay::kFeedback, 0.25f), "-50");
    EXPECT_EQ(fx->getParameterDisplay(KrvDelay::kCrossMix, 0.3f), "ON");
    EXPECT_TRUE(fx->isParameterBipolar(KrvDelay::kFeedback));
    auto* v = voice<KrvDelay::Voice>(fx);
    EXPECT_FLOAT_EQ(v->feedback, -0.49f);
    EXPECT_FALSE(v->crossMix);
    EXPECT_NEAR(v->leftFilter.stageA.cutoff, 0.04348f, 1e-5f);
}

TEST_F(DelayTest, ASyncedTimeFollowsTheTempoAndTempoZeroStaysFinite)
{
    KrvDelay* fx = delay({{Krv::KrvPlugin::kTempoSync, 1.0f}, {KrvDelay::kLeftDelay, 0.3f}});
    auto* v = voice<KrvDelay::Voice>(fx);
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    render(fx, l, r);
    const float beats = fx->getTimeDivisions().getDivisionValue(0.3f, false);
    EXPECT_EQ(v->leftLine.length(), static_cast<int>(beats * 0.5f * 48000.0f));

    host.setTempo(60.0f);
    hub.tempoChanged.notify(&host, 60.0f);
    render(fx, l, r);
    EXPECT_EQ(v->leftLine.length(), static_cast<int>(beats * 1.0f * 48000.0f)) << "twice as long";

    host.setTempo(0.0f);
    hub.tempoChanged.notify(&host, 0.0f);
    l = impulse(4096);
    r = impulse(4096);
    render(fx, l, r);
    for (float x : l)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(v->leftLine.length(), 0);
    EXPECT_LE(v->leftLine.length(), v->leftLine.reserved()) << "held at 20 bpm, within the room";
    EXPECT_EQ(fx->lineCapacity(), v->leftLine.reserved());
}

// The lines of every voice hold a quarter more than the longer of the two times as they are, not
// the longest time the delay could be set to: 96 voices of a delay at its defaults hold 2 x 96 x
// 15030 samples (11 MB) at 48 kHz, where room for its longest synced time (8 beats, 5 s with the
// quarter at 120 bpm) took 184 MB, and 16 times that at 16 times the rate. Made with the times,
// and grown to them from the times the voices were made at.
struct RoomRow {
    const char* name;
    // "parameters" and "pluginSettings" of the state.
    const char* parameters;
    const char* settings;
    // The longer time, seconds (0: the longer synced time of the two values at 120 bpm).
    double seconds;
    float syncedValues[2] = {};
};

const RoomRow kRoomRows[] = {
    {"AtItsDefaults", "[1.0, 0.0, 0.0, 1.0, 0.0, 0.5, 0.5]", "{}", 0.2505},
    {"ALongLeftTime", "[1.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.2]", R"({"maxDelayTime": 4000})", 4.0},
    {"TheRightTimeLonger", "[1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.75]", R"({"maxDelayTime": 2000})", 1.50025},
    {"SyncedTimes", "[1.0, 1.0, 0.0, 1.0, 0.0, 0.1, 0.3]", "{}", 0.0, {0.1f, 0.3f}},
};

TEST_F(DelayTest, EachVoicesLinesHoldAQuarterMoreThanItsLongerTime)
{
    for (const RoomRow& row : kRoomRows) {
        SCOPED_TRACE(row.name);
        auto* fx = makeEffect<KrvDelay>("@Delay", 0, row.name);
        const auto beats = [fx](float value) { return fx->getTimeDivisions().getDivisionValue(value, false); };
        const double seconds =
            row.seconds > 0.0 ? row.seconds : std::max(beats(row.syncedValues[0]), beats(row.syncedValues[1])) * 0.5;
        const std::int32_t room = Sunfold::Dsp::VariableDelay::samplesFor(1.25 * seconds, 48000.0);
        const auto held = [&] {
            std::int32_t fewest = Sunfold::Dsp::VariableDelay::kMaxSamples;
            std::int32_t most = 0;
            fx->forEachVoice([&](Krv::KrvPlugin::KrvVoice* v, bool) {
                auto* d = static_cast<KrvDelay::Voice*>(v);
                for (const Sunfold::Dsp::VariableDelay* line : {&d->leftLine, &d->rightLine}) {
                    fewest = std::min(fewest, line->reserved());
                    most = std::max(most, line->reserved());
                }
            });
            return std::make_pair(fewest, most);
        };
        ASSERT_TRUE(fx->loadState(parsedJson(std::string(R"({"parameters": )") + row.parameters +
                                             R"(, "pluginSettings": )" + row.settings + "}")));
        EXPECT_GE(held().first, Sunfold::Dsp::VariableDelay::samplesFor(seconds, 48000.0))
            << "grown from the defaults' room to the time";
        fx->recreateVoiceManager();
        EXPECT_EQ(held(), std::make_pair(room, room)) << "made with the times";
    }
}

// A time moved past the room on the audio thread (a host's automation there, or a modulation) is
// held at the room, which the audio thread never grows; the main thread hears of it and grows the
// lines, and the voices then play the time itself, the echoes they held included.
TEST_F(DelayTest, ATimeMovedPastTheRoomOnTheAudioThreadIsHeldUntilTheMainThreadGrowsTheLines)
{
    Sunfold::MainThreadRunnableQueue ring(16);
    host.mainQueue = &ring;
    KrvDelay* fx = delay({{KrvDelay::kFeedback, 0.5f}, {KrvDelay::kPostFbFilter, 1.0f}, {KrvDelay::kLeftDelay, 0.1f}});
    picojson::value state;
    fx->saveState(state);
    state.get<picojson::object>()["pluginSettings"] = parsedJson(R"({"maxDelayTime": 2000})");
    ASSERT_TRUE(fx->loadState(state));
    auto* v = voice<KrvDelay::Voice>(fx);
    const std::int32_t room = v->leftLine.reserved();
    const std::int32_t longer = static_cast<std::int32_t>(fx->delayTime(0.9f) * 48000.0f);
    ASSERT_GT(longer, room);

    std::vector<float> l = impulse(4096), r(4096, 0.0f);
    std::thread audio([&] {
        Sunfold::MainThread::markAudioThread();
        render(fx, l, r);
        fx->setParameter(KrvDelay::kLeftDelay, 0.9f);
        std::vector<float> more(4096, 0.0f), right(4096, 0.0f);
        render(fx, more, right);
        Sunfold::MainThread::clearAudioThreadMark();
    });
    audio.join();
    EXPECT_EQ(v->leftLine.reserved(), room) << "grown on the audio thread";
    EXPECT_LE(v->leftLine.length(), room) << "held at the room";
    EXPECT_GE(ring.size(), 1u) << "the main thread was not told";

    ring.runAll();
    EXPECT_GE(v->leftLine.reserved(), longer);
    std::vector<float> after(static_cast<std::size_t>(longer) + 4096, 0.0f), right(after.size(), 0.0f);
    render(fx, after, right);
    EXPECT_EQ(v->leftLine.length(), longer);
    EXPECT_GT(peak(after, 0, after.size()), 0.0f) << "the impulse the line held comes back";
    host.mainQueue = nullptr;
}

// A tempo change the lines already have room for (up to a fifth slower than the tempo they were
// sized at) takes no instrument lock, so it stops no block: a block skips an instrument whose lock
// another thread holds. A slower tempo that needs more room grows the lines.
TEST_F(DelayTest, ATempoAFifthSlowerTakesNoLockAndASlowerOneGrowsTheLines)
{
    Krv::KrvInstrument instrument("inst");
    KrvDelay* fx = delay({{Krv::KrvPlugin::kTempoSync, 1.0f}, {KrvDelay::kLeftDelay, 0.3f}});
    fx->setInstrument(&instrument);
    auto* v = voice<KrvDelay::Voice>(fx);
    const std::int32_t room = v->leftLine.reserved();
    ASSERT_EQ(room, fx->lineCapacity()) << "sized at 120 bpm";

    // Another thread holds the instrument, as a block rendering it does, until the change is made.
    std::atomic<bool> held{false}, changed{false}, released{false};
    std::thread block([&] {
        instrument.lock();
        held = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!changed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        released = true;
        instrument.unlock();
    });
    while (!held)
        std::this_thread::yield();
    host.setTempo(100.0f);
    hub.tempoChanged.notify(&host, 100.0f);
    const bool whileHeld = !released;
    changed = true;
    block.join();
    EXPECT_TRUE(whileHeld) << "the change waited for the instrument's lock";
    EXPECT_EQ(v->leftLine.reserved(), room);

    host.setTempo(90.0f);
    hub.tempoChanged.notify(&host, 90.0f);
    EXPECT_GT(fx->lineCapacity(), room);
    EXPECT_EQ(v->leftLine.reserved(), fx->lineCapacity()) << "grown";
    fx->setInstrument(nullptr);
}

// Lines that grow while they sound keep what they hold: a delay whose tempo falls past the room
// its lines had plays on exactly as one that had the room all along, the echoes of what it took
// before the change included.
TEST_F(DelayTest, LinesGrownWhileTheySoundPlayOnWithWhatTheyHeld)
{
    host.sampleRate = 8000.0f;
    Krv::KrvInstrument instrument("inst");
    // Sized at 60 bpm, then played at 120: room for 10 s. The other is sized at 120: 5 s.
    host.setTempo(60.0f);
    KrvDelay* roomy = delay({{Krv::KrvPlugin::kTempoSync, 1.0f}, {KrvDelay::kLeftDelay, 1.0f}}, "roomy");
    host.setTempo(120.0f);
    hub.tempoChanged.notify(&host, 120.0f);
    KrvDelay* grown = delay({{Krv::KrvPlugin::kTempoSync, 1.0f}, {KrvDelay::kLeftDelay, 1.0f}}, "grown");
    grown->setInstrument(&instrument);
    auto* grownVoice = voice<KrvDelay::Voice>(grown);
    const std::int32_t room = grownVoice->leftLine.reserved();
    ASSERT_LT(room, voice<KrvDelay::Voice>(roomy)->leftLine.reserved());

    // 4.5 s of noise at 120 bpm: the 8 beats of the left line (4 s) are full.
    std::vector<float> outs[2];
    std::uint32_t seed = 7;
    std::vector<float> noise(36000);
    for (float& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    std::vector<float> l[2] = {noise, noise}, r[2] = {noise, noise};
    render(roomy, l[0], r[0]);
    render(grown, l[1], r[1]);
    ASSERT_EQ(l[0], l[1]);

    // 90 bpm: 8 beats take 5.33 s, more than the room the second delay's lines had.
    host.setTempo(90.0f);
    hub.tempoChanged.notify(&host, 90.0f);
    EXPECT_GT(grownVoice->leftLine.reserved(), room);
    for (int k = 0; k < 2; ++k) {
        outs[k].assign(48000, 0.0f);
        std::vector<float> right(48000, 0.0f);
        render(k == 0 ? roomy : grown, outs[k], right);
    }
    EXPECT_EQ(outs[0], outs[1]);
    // What follows the change is what the line held: the noise taken 4 s earlier comes back, and
    // the new length (42667 samples, 5.33 s) brings the silence taken after it only at its end.
    EXPECT_GT(peak(outs[1], 0, 4000), 0.05f);
    grown->setInstrument(nullptr);
}

TEST_F(DelayTest, ABypassedVoiceStartsFromSilentLines)
{
    KrvDelay* fx = delay({{KrvDelay::kPostFbFilter, 1.0f}});
    auto* v = voice<KrvDelay::Voice>(fx);
    std::vector<float> l(4096, 0.7f), r(4096, 0.7f);
    render(fx, l, r);
    v->setBypassed(true);
    v->setBypassed(false);
    l.assign(30000, 0.0f);
    r.assign(30000, 0.0f);
    render(fx, l, r);
    for (float x : l)
        ASSERT_LT(std::abs(x), 1e-20f); // only the damping's anti-denormal offsets come back
}

TEST_F(DelayTest, SettingsFromPresetsAreHeldInRange)
{
    const struct {
        const char* file;
        float minMs;
        float maxMs;
    } rows[] = {{"delay-settings-integer.json", 1.0f, 800.0f},
                {"delay-settings-zero.json", 0.1f, 0.1f},
                {"delay-settings-negative.json", 0.1f, 0.1f},
                {"delay-settings-huge.json", 0.1f, 30000.0f}};
    for (const auto& row : rows) {
        KrvDelay::DelaySettings s;
        ASSERT_TRUE(s.read(fixture(row.file)));
        EXPECT_FLOAT_EQ(s.minDelayTime, row.minMs) << row.file;
        EXPECT_FLOAT_EQ(s.maxDelayTime, row.maxMs) << row.file;
    }

    // Through a module: the shortest ring still plays and allocates nothing beyond the room.
    auto* fx = makeEffect<KrvDelay>("@Delay", 1);
    picojson::value state;
    fx->saveState(state);
    state.get<picojson::object>()["pluginSettings"] = fixture("delay-settings-zero.json");
    ASSERT_TRUE(fx->loadState(state));
    fx->recreateVoiceManager();
    auto* v = voice<KrvDelay::Voice>(fx);
    std::vector<float> l = impulse(512), r = impulse(512);
    render(fx, l, r);
    EXPECT_GE(v->leftLine.length(), 1);
    for (float x : l)
        ASSERT_TRUE(std::isfinite(x));
}

// ---------------------------------------------------------------------------------------------
// Chorus

class ChorusTest : public EffectFixture {
protected:
    ChorusTest() { host.sampleRate = 44100.0f; }

    // Whether the voice's longest tap at its depth now lies past a line's end: after a block, its
    // longest of the block (the depth only moves toward its target).
    static bool tapsPastTheLines(const KrvChorus::Voice& v)
    {
        const float longest = 1.0f + 2.0f * v.depth * v.delayScale;
        return longest > static_cast<float>(std::min(v.leftLine.length(), v.rightLine.length()));
    }
};

TEST_F(ChorusTest, IntensityGivesTheLengthAndDelayScale)
{
    auto* fx = makeEffect<KrvChorus>("@Chorus", 1);
    EXPECT_EQ(fx->getPluginName(), "Vintage Chorus");
    auto* v = voice<KrvChorus::Voice>(fx);
    EXPECT_EQ(v->leftLine.capacity(), 2646);
    fx->setParameter(KrvChorus::kIntensity, 0.0f);
    EXPECT_EQ(v->leftLine.length(), 44);
    EXPECT_EQ(v->delayScale, 20.5f);
    fx->setParameter(KrvChorus::kIntensity, 1.0f);
    EXPECT_EQ(v->rightLine.length(), 2646);
    EXPECT_EQ(v->delayScale, 1321.5f);
}

TEST_F(ChorusTest, DepthZeroPassesTheInputAndCrossMixSubtractsTheOtherSide)
{
    for (float cross : {0.0f, 1.0f}) {
        auto* fx = makeEffect<KrvChorus>("@Chorus", 1, cross == 0.0f ? "c0" : "c1");
        fx->setParameter(KrvChorus::kDepth, 0.0f);
        fx->setParameter(KrvChorus::kCrossMix, cross);
        fx->recreateVoiceManager();
        std::vector<float> l(1024), r(1024);
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = std::sin(0.01f * static_cast<float>(i));
            r[i] = 0.5f * std::cos(0.03f * static_cast<float>(i));
        }
        const std::vector<float> inL = l, inR = r;
        render(fx, l, r);
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_NEAR(l[i], inL[i] - 0.75f * cross * inR[i], 1e-6f) << i;
            ASSERT_NEAR(r[i], inR[i] - 0.75f * cross * inL[i], 1e-6f) << i;
        }
    }
}

TEST_F(ChorusTest, UnbypassRestartsWithEmptyLinesAndZeroDepth)
{
    auto* fx = makeEffect<KrvChorus>("@Chorus", 1);
    auto* v = voice<KrvChorus::Voice>(fx);
    std::vector<float> l(8192, 0.5f), r(8192, -0.5f);
    render(fx, l, r);
    EXPECT_GT(v->depth, 0.0f);
    v->setBypassed(true);
    v->setBypassed(false);
    EXPECT_EQ(v->depth, 0.0f);
    for (float d : {1.0f, 10.0f, 100.0f, 1000.0f})
        EXPECT_EQ(v->leftLine.read(d), 0.0f) << d;
}

TEST_F(ChorusTest, TheLfoPhaseSurvivesNotes)
{
    auto* fx = makeEffect<KrvChorus>("@Chorus", 0);
    fx->noteOn(0, 60, 100);
    std::vector<float> l(4096, 0.1f), r(4096, 0.1f);
    render(fx, l, r);
    auto* v = voice<KrvChorus::Voice>(fx);
    const float phase = v->lfo.phase;
    EXPECT_NE(phase, 0.0f);
    fx->getVoiceManager()->stopVoices(true);
    fx->noteOn(0, 62, 100);
    auto* again = voice<KrvChorus::Voice>(fx);
    ASSERT_EQ(again, v) << "the voice freed last is taken first";
    EXPECT_EQ(again->lfo.phase, phase);
}

TEST_F(ChorusTest, ARaisedMaxDelayTimeIsHeldAndReservedOnTheMainThread)
{
    KrvChorus::ChorusSettings s;
    s.read(fixture("chorus-settings-raised.json"));
    EXPECT_FLOAT_EQ(s.maxDelayTime, 200.0f);
    s.read(parsedJson(R"({"minDelayTime": 5, "maxDelayTime": 90000})"));
    EXPECT_FLOAT_EQ(s.maxDelayTime, 1000.0f);
    EXPECT_FLOAT_EQ(s.minDelayTime, 5.0f) << "integers are read";
    s.read(parsedJson(R"({"minDelayTime": 20.0, "maxDelayTime": 3.0})"));
    EXPECT_FLOAT_EQ(s.maxDelayTime, 20.0f);

    auto* fx = makeEffect<KrvChorus>("@Chorus", 1);
    picojson::value state;
    fx->saveState(state);
    state.get<picojson::object>()["pluginSettings"] = fixture("chorus-settings-raised.json");
    ASSERT_TRUE(fx->loadState(state));
    auto* v = voice<KrvChorus::Voice>(fx);
    EXPECT_EQ(v->leftLine.reserved(), 8820) << "200 ms at 44100 Hz";
    fx->setParameter(KrvChorus::kIntensity, 1.0f);
    EXPECT_EQ(v->leftLine.length(), 8820);
}

// A state read under the instrument's lock (as a script's or a panel preset's) that raises
// "maxDelayTime" and lengthens the lines: their room is made once the lock is let go, and blocks
// may render meanwhile. Until then the sweep spans the length the lines have (no tap reads past
// their end); from the block after the room came the chorus plays the full length. Impulses
// through it land where the design's chorus puts them, before and after.
TEST_F(ChorusTest, WhileItsLinesLackRoomTheSweepStaysInsideThemAndTheRoomBringsTheFullLength)
{
    Krv::KrvInstrument instrument("inst");
    auto* fx = makeEffect<KrvChorus>("@Chorus", 1);
    fx->setInstrument(&instrument);
    // The effect outlives this scope (the fixture's): it lets go of the instrument first.
    struct Unlink {
        Krv::KrvEffect* fx;
        ~Unlink() { fx->setInstrument(nullptr); }
    } unlink{fx};
    fx->setParameter(KrvChorus::kSpeed, 1.0f);
    fx->setParameter(KrvChorus::kDepth, 1.0f);
    fx->setParameter(KrvChorus::kCrossMix, 0.0f);
    fx->setParameter(KrvChorus::kIntensity, 0.9f);
    auto* v = voice<KrvChorus::Voice>(fx);
    const std::int32_t room = v->leftLine.reserved();
    ASSERT_EQ(room, 2646) << "60 ms at 44100 Hz";

    picojson::value state;
    fx->saveState(state);
    state.get<picojson::object>()["pluginSettings"] = fixture("chorus-settings-raised.json");
    state.get<picojson::object>()["parameters"].get<picojson::array>()[KrvChorus::kIntensity] = picojson::value(1.0);

    ReferenceChorus::Settings raised;
    raised.maxDelayTime = 200.0f;
    ReferenceChorus reference(44100.0f, raised, 1.0f, 1.0f, 1.0f);
    const std::int32_t d = reference.lineLength(1.0f);
    ASSERT_EQ(d, 8820);

    constexpr int kBlock = 128;
    // Half a second with the room pending: the depth and the LFO reach their tops (with the full
    // sweep the taps would pass 4000 samples).
    constexpr int kPendingBlocks = 180;
    constexpr int kBlocks = 360;
    std::vector<float> inL(kBlock * kBlocks), inR(kBlock * kBlocks);
    for (std::size_t i = 0; i < inL.size(); i += 1000) {
        inL[i] = 1.0f;
        inR[i + 500 < inR.size() ? i + 500 : i] = 0.5f;
    }
    std::vector<float> outL = inL, outR = inR;
    std::vector<float> wantL, wantR;
    // Blocks whose longest tap (the depth only grows toward its target) lay past a line's end.
    int outside = 0;
    const auto renderBlock = [&](int b) {
        float* buffers[2] = {outL.data(), outR.data()};
        fx->processReplacing(buffers, buffers, b * kBlock, kBlock);
        reference.process(inL.data() + b * kBlock, inR.data() + b * kBlock, kBlock, wantL, wantR);
        outside += tapsPastTheLines(*v) ? 1 : 0;
    };
    {
        Krv::KrvInstrument::ScopedLock lock(&instrument);
        ASSERT_TRUE(fx->loadState(state));
        EXPECT_EQ(v->leftLine.reserved(), room) << "no room is made under the lock";
        reference.setLength(room);
        for (int b = 0; b < kPendingBlocks; ++b)
            renderBlock(b);
        EXPECT_EQ(v->leftLine.length(), room);
        EXPECT_GT(reference.longestTap(), 0.45 * room) << "the sweep spans the room the line has";
    }
    EXPECT_EQ(v->leftLine.reserved(), d) << "the room came once the lock was let go";
    reference.setLength(d);
    for (int b = kPendingBlocks; b < kBlocks; ++b)
        renderBlock(b);
    EXPECT_EQ(v->leftLine.length(), d);
    EXPECT_EQ(v->rightLine.length(), d);
    EXPECT_GT(reference.longestTap(), 0.45 * d) << "the full sweep";
    EXPECT_EQ(outside, 0) << "blocks that read past a line's end";
    EXPECT_EQ(reference.outsideTaps(), 0);

    for (std::size_t i = 0; i < outL.size(); ++i) {
        ASSERT_NEAR(outL[i], wantL[i], 1e-5f) << "left, frame " << i;
        ASSERT_NEAR(outR[i], wantR[i], 1e-5f) << "right, frame " << i;
    }
}

// A lowered "maxDelayTime" keeps the length "Intensity" set until a bypass wipes the lines and cuts
// them to the new room; the bypass lifted sets no length again, and the sweep follows the cut line.
TEST_F(ChorusTest, LinesCutByABypassAfterALoweredMaxDelayTimeKeepTheSweepInside)
{
    auto* fx = makeEffect<KrvChorus>("@Chorus", 1);
    picojson::value state;
    fx->saveState(state);
    state.get<picojson::object>()["pluginSettings"] = fixture("chorus-settings-raised.json");
    ASSERT_TRUE(fx->loadState(state));
    fx->setParameter(KrvChorus::kSpeed, 1.0f);
    fx->setParameter(KrvChorus::kDepth, 1.0f);
    fx->setParameter(KrvChorus::kIntensity, 1.0f);
    auto* v = voice<KrvChorus::Voice>(fx);
    ASSERT_EQ(v->leftLine.length(), 8820);

    fx->chorusSettings().maxDelayTime = 50.0f;
    fx->settingsChanged();
    v->setBypassed(true);
    v->setBypassed(false);
    EXPECT_EQ(v->leftLine.length(), 2205) << "50 ms at 44100 Hz";
    EXPECT_EQ(v->delayScale, KrvChorus::Voice::delayScaleFor(2205));
    int outside = 0;
    for (int b = 0; b < 200; ++b) {
        std::vector<float> l(128, 0.25f), r(128, -0.25f);
        render(fx, l, r);
        outside += tapsPastTheLines(*v) ? 1 : 0;
    }
    EXPECT_GT(v->depth, 0.45f);
    EXPECT_EQ(outside, 0) << "blocks that read past a line's end";
}

// ---------------------------------------------------------------------------------------------
// Waveguide

class WaveguideTest : public EffectFixture {
protected:
    WaveguideTest() { host.sampleRate = 44100.0f; }

    KrvWaveguide* waveguide(std::initializer_list<std::pair<int, float>> parameters, const std::string& uid)
    {
        auto* fx = makeEffect<KrvWaveguide>("@Waveguide", 1, uid);
        for (const auto& p : parameters)
            fx->setParameter(p.first, p.second);
        fx->recreateVoiceManager();
        return fx;
    }
};

TEST_F(WaveguideTest, PitchSetsTheDelayAndTheLoopRingsThroughBothLines)
{
    KrvWaveguide* fx = waveguide({{KrvWaveguide::kFeedback, 0.5f}}, "wg");
    auto* v = voice<KrvWaveguide::Voice>(fx);
    std::vector<float> l(44100, 0.0f), r(44100, 0.0f);
    l[0] = r[0] = 1.0f;
    render(fx, l, r);
    EXPECT_NEAR(v->leftUnit.delay, 137.7f, 0.05f);
    EXPECT_EQ(v->leftUnit.lineA.length(), 88201);

    // The period from the autocorrelation peak of the ring after its onset.
    const std::size_t from = 2000, to = 12000;
    double best = -1e300;
    int bestLag = 0;
    for (int lag = 200; lag < 350; ++lag) {
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i)
            sum += static_cast<double>(l[i]) * l[i + static_cast<std::size_t>(lag)];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    const double expected = 44100.0 / (2.0 * v->leftUnit.delay - 1.0);
    EXPECT_NEAR(expected, 160.7, 0.2);
    EXPECT_NEAR(44100.0 / bestLag, expected, expected * 0.01);

    auto peak = [&](std::size_t a, std::size_t b) {
        float p = 0.0f;
        for (std::size_t i = a; i < b; ++i)
            p = std::max(p, std::abs(l[i]));
        return p;
    };
    EXPECT_GT(peak(0, 4410), 0.01f);
    EXPECT_LT(peak(39690, 44100), peak(0, 4410) * 0.01f) << "the ring decays";
}

TEST_F(WaveguideTest, DisplaysAndBipolarFeedback)
{
    auto* fx = makeEffect<KrvWaveguide>("@Waveguide", 1);
    EXPECT_TRUE(fx->isParameterBipolar(KrvWaveguide::kFeedback));
    EXPECT_FALSE(fx->isParameterBipolar(KrvWaveguide::kCoupling));
    EXPECT_EQ(fx->getParameterDisplay(KrvWaveguide::kFeedback, 0.0f), "-100");
    EXPECT_EQ(fx->getParameterDefault(KrvWaveguide::kScaling), 0.53333336f);
    EXPECT_NE(0.53333336f, 0.5333333f);
    EXPECT_EQ(fx->getParameterDisplay(KrvWaveguide::kDamping, 1.0f), "8.00 KHz");
    EXPECT_EQ(fx->getParameterDisplay(KrvWaveguide::kScaling, 1.0f), "0.0 dB");
}

TEST_F(WaveguideTest, ASettingsChangeStopsTheRingingAtOnce)
{
    KrvWaveguide* fx = waveguide({{KrvWaveguide::kFeedback, 0.5f}, {KrvWaveguide::kCoupling, 1.0f}}, "wg");
    std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
    l[0] = r[0] = 1.0f;
    render(fx, l, r);
    EXPECT_GT(std::abs(l[4000]) + std::abs(l[3900]) + std::abs(l[3800]), 1e-4f);
    fx->settingsChanged();
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    render(fx, l, r);
    for (float x : l)
        ASSERT_LT(std::abs(x), 1e-20f);
}

// At every setting the loop decays: silence stays silent and an impulse dies away. At the defaults
// the loop as written reaches 0.9 + 0.25 x 0.65 > 1 and a ring grows into a drone; the hold keeps
// every loop gain just below 1.
struct LoopCase {
    const char* name;
    float pitch, damping, coupling, feedback, scaling;
};

class WaveguideLoopTest : public WaveguideTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(WaveguideLoopTest, SilenceStaysSilentAndAnImpulseDecays)
{
    const LoopCase& c = GetParam();
    KrvWaveguide* fx = waveguide({{KrvWaveguide::kPitch, c.pitch},
                                  {KrvWaveguide::kDamping, c.damping},
                                  {KrvWaveguide::kCoupling, c.coupling},
                                  {KrvWaveguide::kFeedback, c.feedback},
                                  {KrvWaveguide::kScaling, c.scaling}},
                                 "wg");
    std::vector<float> l(44100, 0.0f), r(44100, 0.0f);
    float loudest = 0.0f;
    for (int second = 0; second < 60; ++second) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        render(fx, l, r, 512);
        for (std::size_t i = 0; i < l.size(); ++i)
            loudest = std::max({loudest, std::abs(l[i]), std::abs(r[i])});
    }
    EXPECT_LT(loudest, 1e-10f) << "below -200 dB";

    fx->recreateVoiceManager();
    auto secondPeak = [&](bool first) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        if (first)
            l[0] = r[0] = 1.0f;
        render(fx, l, r, 512);
        float p = 0.0f;
        for (std::size_t i = 0; i < l.size(); ++i)
            p = std::max({p, std::abs(l[i]), std::abs(r[i])});
        return p;
    };
    const float start = secondPeak(true);
    float end = start;
    for (int second = 1; second < 30; ++second)
        end = secondPeak(false);
    EXPECT_GT(start, 0.0f);
    EXPECT_LT(end, start * 0.25f);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WaveguideLoopTest,
    ::testing::Values(LoopCase{"Defaults", 0.5f, 0.5f, 0.0f, 0.0f, 0.5333333f},
                      LoopCase{"FullCouplingOpenDamping", 0.5f, 1.0f, 1.0f, 0.5f, 0.5333333f},
                      LoopCase{"FullCouplingFullFeedback", 0.5f, 1.0f, 1.0f, 1.0f, 1.0f},
                      LoopCase{"FullCouplingNegativeFeedback", 0.8f, 1.0f, 1.0f, 0.0f, 1.0f},
                      LoopCase{"LowestPitch", 0.0f, 1.0f, 1.0f, 0.0f, 1.0f},
                      LoopCase{"HighestPitch", 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
                      LoopCase{"ClosedDamping", 0.5f, 0.0f, 0.5f, 0.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace KrvTest
