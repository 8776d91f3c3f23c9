// The effect base: parameter layout, level requests through the hub, voice counts, the dry/wet
// smoother and the smoothed mute.

#include "EngineFixture.h"

#include <Poco/Delegate.h>

#include <cmath>
#include <memory>
#include <vector>

namespace KrvTest {
namespace {

inline constexpr char kInvertFx[] = "@TestInvert";
inline constexpr char kMuteFx[] = "@TestMute";

const Krv::KrvPluginInfo& invertInfo()
{
    static const Krv::KrvPluginInfo row{kInvertFx, "Test Invert", "Test", 0x18};
    return row;
}

// An effect whose wet signal is the input inverted, crossfaded with the dry signal by "Dry/Wet".
class InvertEffect : public Krv::KrvEffect {
public:
    class Voice : public Krv::KrvEffect::VoiceWithDryWetDezipper<Krv::KrvPlugin::KrvVoice> {
    public:
        using VoiceWithDryWetDezipper::VoiceWithDryWetDezipper;

        int getNumOutputChannels() override { return 2; }
        void start() override
        {
            // The base start runs first, then the glide time is read from the effect. A new
            // dryWetTimeMs therefore counts from the next voice start, not for a running voice.
            VoiceWithDryWetDezipper::start();
            setupDezipper(static_cast<InvertEffect*>(getModule())->dryWetTimeMs);
        }
        bool render(float** inputs, float** outputs, int offset, int count) override
        {
            for (int i = offset; i < offset + count; ++i) {
                // Taken once per frame, outside the channel loop: both channels share the weight,
                // and the glide does not advance twice per frame.
                const float w = dryWet.next();
                for (int ch = 0; ch < 2; ++ch) {
                    // The input is read before the output is written, so both may be the same
                    // buffer, as in the glide test below.
                    const float x = inputs[ch][i];
                    outputs[ch][i] = mix(x, -x, w);
                }
            }
            return true;
        }
    };

    using KrvEffect::KrvEffect;

    float dryWetTimeMs = 0.0f;

    const Krv::KrvPluginInfo* getPluginInfo() override { return &invertInfo(); }
    std::string getPluginKey() override { return kInvertFx; }
    std::string getPluginName() override { return "Test Invert"; }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override { return makeVoiceManager<Voice>(); }
};

const Krv::KrvPluginInfo& muteInfo()
{
    static const Krv::KrvPluginInfo row{kMuteFx, "Test Mute", "Test", 0x18};
    return row;
}

// A smoothed-mute effect with a ramp of 16 ticks and recording voices.
class MuteEffect : public Krv::KrvEffectWithSmoothedMute {
public:
    MuteEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid, int rampLength = 16)
        : KrvEffectWithSmoothedMute(registry, uid, rampLength)
    {
    }

    const Krv::KrvPluginInfo* getPluginInfo() override { return &muteInfo(); }
    std::string getPluginKey() override { return kMuteFx; }
    std::string getPluginName() override { return "Test Mute"; }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override { return makeVoiceManager<RecordingVoice>(); }

    // The cast holds because createVoiceManager makes RecordingVoice objects. There must be an
    // active voice, which the fixture ensures by choosing level 1.
    RecordingVoice* voice() { return static_cast<RecordingVoice*>(getVoiceManager()->getActiveVoice(0)); }
};

// Records the effect-level requests the hub carries.
struct LevelLog {
    std::vector<std::pair<std::string, int>> seen;
    void on(const void*, const Krv::PluginEvents::LevelRequest& r) { seen.emplace_back(r.get<0>(), r.get<1>()); }
};

class EffectBaseTest : public EngineFixture {
protected:
    // The rate behind the numbers in the glide test: 50 ms are 2400 frames.
    EffectBaseTest() { host.sampleRate = 48000.0f; }
};

TEST_F(EffectBaseTest, ParameterLayoutAndDisplay)
{
    std::unique_ptr<InvertEffect> fx(make<InvertEffect>());
    EXPECT_EQ(fx->getNumParameters(), 5);
    EXPECT_EQ(fx->getParameterName(2), "Unused");
    EXPECT_EQ(fx->getParameterName(3), "Dry/Wet");
    EXPECT_EQ(fx->getParameterName(4), "unused");
    EXPECT_EQ(fx->getParameterDefault(3), 1.0f);
    EXPECT_EQ(fx->getParameterDefault(4), 0.0f);
    EXPECT_EQ(fx->getParameterDisplay(3, 0.3f), "30");
    EXPECT_EQ(fx->getParameterDisplay(3, 0.75f), "75");
    EXPECT_EQ(fx->getParameterDisplay(0, 1.0f), "OFF");
    EXPECT_EQ(fx->getNumInputs(), 2);
    EXPECT_EQ(fx->getNumOutputs(), 2);
}

TEST_F(EffectBaseTest, VoiceCountFollowsTheLevel)
{
    std::unique_ptr<InvertEffect> fx(make<InvertEffect>());
    fx->attachToEvents(&hub);
    // Level 0 has room for 96 voices and starts with none active; level 1 has exactly one voice,
    // active without any note.
    EXPECT_EQ(fx->getVoiceManager()->getCapacity(), 96);
    EXPECT_EQ(fx->getVoiceManager()->getActiveCount(), 0);
    fx->setProcessingLevel(1);
    EXPECT_EQ(fx->getVoiceManager()->getCapacity(), 1);
    EXPECT_EQ(fx->getVoiceManager()->getActiveCount(), 1);
    fx->detachFromEvents();
}

TEST_F(EffectBaseTest, LevelRequestGoesThroughTheHubOnlyForSupportedLevels)
{
    LevelLog log;
    hub.effectLevelRequest += Poco::delegate(&log, &LevelLog::on);
    std::unique_ptr<TestVoiceFx> voiceOnly(make<TestVoiceFx>("voiceOnly"));
    std::unique_ptr<InvertEffect> fx(make<InvertEffect>("fx"));

    // Without a hub there is nowhere to send the request, so even a supported level leaves the log
    // empty.
    fx->requestProcessingLevel(1);
    EXPECT_TRUE(log.seen.empty()) << "not attached";

    fx->attachToEvents(&hub);
    voiceOnly->attachToEvents(&hub);
    // Each effect is asked for a level it does not support: 2 for the first, 1 for the voice-only
    // one.
    fx->requestProcessingLevel(2);
    voiceOnly->requestProcessingLevel(1);
    EXPECT_TRUE(log.seen.empty()) << "unsupported levels are never asked for";

    fx->requestProcessingLevel(1);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0], std::make_pair(std::string("fx"), 1));
    EXPECT_EQ(fx->getProcessingLevel(), 0) << "the holder moves the effect, not the request";

    fx->detachFromEvents();
    voiceOnly->detachFromEvents();
    // The log is a local while the hub belongs to the fixture and lives longer, so the delegate
    // must go before the test body ends. Poco finds it by comparing object and method, which is
    // why a newly made delegate matches.
    hub.effectLevelRequest -= Poco::delegate(&log, &LevelLog::on);
}

TEST_F(EffectBaseTest, DryWetZeroPassesTheInputAndAChangeGlides)
{
    std::unique_ptr<InvertEffect> fx(make<InvertEffect>());
    // Must be set before the voice is recreated below, as the voice reads the time in start().
    fx->dryWetTimeMs = 50.0f;
    fx->setProcessingLevel(1);
    fx->attachToEvents(&hub);
    fx->setParameter(Krv::KrvEffect::kDryWet, 0.0f);
    fx->recreateVoiceManager(); // the voice starts with Dry/Wet 0

    std::vector<float> left(64, 0.5f), right(64, -0.25f);
    float* buffers[2] = {left.data(), right.data()};
    fx->processReplacing(buffers, buffers, 0, 64);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(left[static_cast<std::size_t>(i)], 0.5f);
        EXPECT_EQ(right[static_cast<std::size_t>(i)], -0.25f);
    }

    // With a linear mix the weight rises by about 0.0026 in the first frame, so an input of 1
    // gives about 1 - 2 * 0.0026 = 0.995. After 64 frames the weight is near 0.154 and the output
    // near 0.69, which the bounds 0.99 and 0.5 leave room for.
    fx->setParameter(Krv::KrvEffect::kDryWet, 1.0f);
    std::fill(left.begin(), left.end(), 1.0f);
    fx->processReplacing(buffers, buffers, 0, 64);
    // At 50 ms a step moves the mix by about 1 - exp(-2 pi / 2400) of the way.
    EXPECT_GT(left[0], 0.99f) << "no step to the wet signal";
    for (std::size_t i = 1; i < left.size(); ++i)
        EXPECT_LT(left[i], left[i - 1]) << "glides down towards -1";
    EXPECT_GT(left.back(), 0.5f) << "still on its way after 64 frames";
    fx->detachFromEvents();
}

// ---------------------------------------------------------------------------------------------
// Dezipper

struct DezipperCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only characters
    // GoogleTest accepts there.
    const char* name;
    float timeMs;
    float from;
    float to;
};

class DezipperTest : public ::testing::TestWithParam<DezipperCase> {};

TEST_P(DezipperTest, ReachesTheTargetExactlyWithoutOvershoot)
{
    const DezipperCase& c = GetParam();
    Krv::KrvEffect::Dezipper d;
    d.setCoefficient(c.timeMs, 48000.0f);
    // The start value is set before the target, so that setTarget compares the target with the
    // right current value.
    d.reset(c.from);
    d.setTarget(c.to);
    // A time of zero jumps in one step; it is handled apart because the formula below would divide
    // by zero.
    if (c.timeMs == 0.0f) {
        EXPECT_EQ(d.next(), c.to);
        EXPECT_TRUE(d.settled);
        return;
    }
    // For 10 ms at 48000 Hz the divisor is 480 frames, which gives a coefficient of about 0.987;
    // for 50 ms it is 2400 and about 0.9974.
    EXPECT_FLOAT_EQ(d.a, std::exp(-6.2831855f / (48000.0f * c.timeMs * 0.001f)));
    float previous = c.from;
    int steps = 0;
    // The step limit turns a smoother that never settles into a failed expectation instead of an
    // endless loop.
    while (!d.settled && steps < 1000000) {
        const float v = d.next();
        if (c.to > c.from) {
            EXPECT_GE(v, previous);
            EXPECT_LE(v, c.to);
        } else {
            EXPECT_LE(v, previous);
            EXPECT_GE(v, c.to);
        }
        previous = v;
        ++steps;
    }
    EXPECT_TRUE(d.settled) << "arrives after finitely many steps";
    EXPECT_EQ(d.current, c.to);
    EXPECT_EQ(d.next(), c.to);
}

// The small rise tests float rounding. Near 0.3 neighbouring floats lie about 3e-8 apart, so a
// plain step of 0.0026 times the gap rounds to nothing once the gap is below about 6e-6. Exact
// arrival thus needs more than the bare recursion.
INSTANTIATE_TEST_SUITE_P(Cases, DezipperTest,
                         ::testing::Values(DezipperCase{"TimeZeroJumps", 0.0f, 0.0f, 0.2f},
                                           DezipperCase{"Rising", 10.0f, 0.0f, 1.0f},
                                           DezipperCase{"Falling", 10.0f, 1.0f, 0.25f},
                                           DezipperCase{"SmallRise", 50.0f, 0.3f, 0.3001f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dezipper, TargetAtTheCurrentValueStaysSettled)
{
    Krv::KrvEffect::Dezipper d;
    d.setCoefficient(10.0f, 48000.0f);
    d.reset(0.4f);
    // An equal target must not start a glide.
    d.setTarget(0.4f);
    EXPECT_TRUE(d.settled);
    EXPECT_EQ(d.next(), 0.4f);
    EXPECT_EQ(d.current, 0.4f);
}

// ---------------------------------------------------------------------------------------------
// Smoothed mute

class SmoothedMuteTest : public EffectBaseTest {
protected:
    SmoothedMuteTest()
    {
        fx.reset(make<MuteEffect>());
        // Level 1 supplies the one active voice that voice() and the bypass count rely on.
        fx->setProcessingLevel(1);
        fx->attachToEvents(&hub);
    }
    // Runs before the members are destroyed, so the effect leaves the hub while both still exist.
    ~SmoothedMuteTest() override { fx->detachFromEvents(); }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            fx->controlTick();
    }
    int voiceBypassesOn()
    {
        int n = 0;
        // Counts only calls that switch the bypass on; calls with false may occur without changing
        // the result.
        for (bool b : fx->voice()->bypassCalls)
            n += b ? 1 : 0;
        return n;
    }

    std::unique_ptr<MuteEffect> fx;
};

TEST_F(SmoothedMuteTest, BypassEngagesAtTheSixteenthTick)
{
    // The return value tells whether the bypass flag changed now. With a ramp, switching on merely
    // starts the countdown, hence false.
    EXPECT_FALSE(fx->setBypassed(true));
    ticks(15);
    EXPECT_FALSE(fx->isBypassed()) << "still processing";
    EXPECT_EQ(voiceBypassesOn(), 0);
    ticks(1);
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_EQ(voiceBypassesOn(), 1);
    EXPECT_EQ(fx->getMuteTicksLeft(), 0);
    EXPECT_EQ(fx->getMuteValue(), 0.0f);
}

TEST_F(SmoothedMuteTest, SwitchingOnTwiceStartsOneRamp)
{
    fx->setBypassed(true);
    ticks(5);
    EXPECT_FALSE(fx->setBypassed(true));
    // The second request must not restart the countdown: 16 - 5 leaves 11 ticks, not 16.
    EXPECT_EQ(fx->getMuteTicksLeft(), 11);
    ticks(11);
    EXPECT_TRUE(fx->isBypassed());
}

TEST_F(SmoothedMuteTest, SwitchingOffTakesEffectAtOnce)
{
    fx->setBypassed(true);
    ticks(16);
    ASSERT_TRUE(fx->isBypassed());
    // Off is not delayed like on: the flag clears in the call itself, and the ramp back to 1 only
    // shapes the level.
    EXPECT_TRUE(fx->setBypassed(false));
    EXPECT_FALSE(fx->isBypassed());
    EXPECT_EQ(fx->getMuteTarget(), 1.0f);
    ticks(16);
    EXPECT_FALSE(fx->isBypassed()) << "the ramp towards 1 ends without bypassing";
    EXPECT_FALSE(fx->setBypassed(false)) << "nothing to change";
}

TEST_F(SmoothedMuteTest, OffInsideTheRampChangesNothing)
{
    fx->setBypassed(true);
    ticks(4);
    // During the ramp the flag is still false, so a request for false counts as no change and the
    // countdown goes on: 4 + 11 + 1 ticks reach 16.
    EXPECT_FALSE(fx->setBypassed(false)) << "the flag is still clear";
    ticks(11);
    EXPECT_FALSE(fx->isBypassed());
    ticks(1);
    EXPECT_TRUE(fx->isBypassed()) << "bypassed when the ramp ends";
}

TEST_F(EffectBaseTest, SmoothedMuteWithoutARampSwitchesAtOnce)
{
    // Built directly because make() passes no ramp length and would give the default of 16 ticks.
    // With length 0 no tick is needed, and both calls report a change.
    std::unique_ptr<MuteEffect> fx(new MuteEffect(&registry, "m0", 0));
    EXPECT_TRUE(fx->setBypassed(true));
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_TRUE(fx->setBypassed(false));
    EXPECT_FALSE(fx->isBypassed());
}

} // namespace
} // namespace KrvTest
