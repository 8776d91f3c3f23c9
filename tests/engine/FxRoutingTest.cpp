// FX group routings, the FX bus and the bus send, with voice-rendered scale effects as children.
#include "FxTestSupport.h"

#include <cmath>

namespace KrvTest {
namespace {

using Krv::BusSendEffect;
using Krv::EffectsBus;
using Krv::ParallelEffectChain;

// Returns 0.001, 0.002 and so on. No two frames are equal and none is zero, so an output shifted
// by a frame fails the comparison.
std::vector<float> ramp(int n)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = 0.001f * static_cast<float>(i + 1);
    return v;
}

class FxRoutingTest : public FxFixture {};

struct RoutingCase {
    const char* name;
    // The mode as a parameter value from 0 to 1; the four modes sit at 0, 1/3, 2/3 and 1.
    float mode;
    // The children's states as JSON text, joined by commas, in processing order.
    std::string children;
    float dryWet;
    // The expected output of an input x (the children scale by 0.5 and 0.25).
    float (*expect)(float x);
};

TEST_F(FxRoutingTest, ModesCombineTheChildrenAsDescribed)
{
    const std::string a = scaleState("A", 0.5f);
    const std::string b = scaleState("B", 0.25f);
    const std::string c = scaleState("C", 2.0f);
    // Serial at dry/wet 0.5 expects x + 0.5 * (0.125x - x) = 0.5625x. The feedback cases with one
    // and three children expect a silent wet part, so a dry/wet of 0.25 leaves 0.75x. Bypassed
    // children have the gain 8, which would stand out at once if they were rendered.
    const RoutingCase cases[] = {
        {"parallel A(in)+B(in)", 0.0f, a + "," + b, 1.0f, [](float x) { return 0.5f * x + 0.25f * x; }},
        {"parallel of one child is serial", 0.0f, a, 1.0f, [](float x) { return 0.5f * x; }},
        {"serial B(A(in))", 1.0f, a + "," + b, 1.0f, [](float x) { return 0.25f * 0.5f * x; }},
        {"serial skips a bypassed child", 1.0f, a + "," + scaleState("Off", 8.0f, true) + "," + b, 1.0f,
         [](float x) { return 0.25f * 0.5f * x; }},
        {"serial at dry/wet 0.5", 1.0f, a + "," + b, 0.5f, [](float x) { return x + 0.5f * (0.125f * x - x); }},
        {"feedback (//) with one child: dry share", 1.0f / 3.0f, a, 0.25f, [](float x) { return 0.75f * x; }},
        {"feedback (==) with three children: dry share", 2.0f / 3.0f, a + "," + b + "," + c, 0.25f,
         [](float x) { return 0.75f * x; }},
        {"no active child passes through", 1.0f, scaleState("Off", 8.0f, true), 1.0f, [](float x) { return x; }},
    };
    int n = 0;
    for (const RoutingCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        // Each case gets a group with a uid of its own, so no parameter or voice state carries
        // over from the case before.
        auto* group = addGroup("@ParallelChain", "G" + std::to_string(++n), rc.children);
        group->setParameter(ParallelEffectChain::kMode, rc.mode);
        group->setParameter(Krv::KrvEffect::kDryWet, rc.dryWet);
        const std::vector<float> in = ramp(300);
        const std::vector<float> out = run(group, in);
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out[i], rc.expect(in[i]), 1e-6f) << "frame " << i;
        // Removed before the next case, so that the instrument holds one group at a time.
        instrument->removeModule(group->getUid());
    }
}

TEST_F(FxRoutingTest, FeedbackModesWithZeroFeedbackMixTheChildren)
{
    // Feedback amounts 0.5 give the factor 0: no feedback.
    struct Case {
        float mode;
        // Sets the balance of the two children: 0.5 expects half of each, 0.25x + 0.125x = 0.375x,
        // while 1 expects the second child alone, fed by the first: 0.125x.
        float fxMix;
        float (*expect)(float x);
    } cases[] = {
        {1.0f / 3.0f, 0.5f, [](float x) { return 0.5f * (0.5f * x) + 0.5f * (0.25f * x); }},
        {2.0f / 3.0f, 1.0f, [](float x) { return 0.25f * (0.5f * x); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto* group = addGroup("@ParallelChain", "F" + std::to_string(++n), scaleState("A", 0.5f) + "," +
                                                                                  scaleState("B", 0.25f));
        group->setParameter(ParallelEffectChain::kMode, c.mode);
        group->setParameter(ParallelEffectChain::kFeedback1, 0.5f);
        group->setParameter(ParallelEffectChain::kFeedback2, 0.5f);
        group->setParameter(ParallelEffectChain::kFxMix, c.fxMix);
        const std::vector<float> in = ramp(200);
        const std::vector<float> out = run(group, in);
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out[i], c.expect(in[i]), 1e-6f) << "mode " << c.mode << " frame " << i;
    }
}

TEST_F(FxRoutingTest, DefaultFeedbackSubtractsTheLastOutputAndRestartClearsIt)
{
    // Defaults: f1 = f2 = -1, Feedback1 Mix 0 (A hears its own last output), Feedback2 Mix 1 (B hears
    // A's), FX Mix 0.5, Feedback (//).
    auto* group = addGroup("@ParallelChain", "G", scaleState("A", 0.5f) + "," + scaleState("B", 0.25f));
    group->setParameter(ParallelEffectChain::kMode, 1.0f / 3.0f);
    const std::vector<float> in(4, 0.4f);
    float fa = 0.0f;
    std::vector<float> expected;
    // Worked for the input 0.4: the first frame has a = 0.2 and b = 0.1, so 0.15 comes out. The
    // second subtracts 0.2 and gives 0.1, 0.05 and 0.075. Both children use the value of a from
    // the frame before, so fa may change only after b is computed.
    for (float x : in) {
        const float a = 0.5f * (x - fa);
        const float b = 0.25f * (x - fa);
        expected.push_back(0.5f * a + 0.5f * b);
        fa = a;
    }
    std::vector<float> out = run(group, in);
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-6f) << i;
    // Bypassing the group's voice clears the memory: the first frame after is the fresh one again.
    group->setParameter(Krv::KrvPlugin::kBypass, 0.0f);
    // The parameter is inverted: 0 bypasses and 1 processes. No block is rendered in between, so
    // the switch itself has to clear the memory.
    group->setParameter(Krv::KrvPlugin::kBypass, 1.0f);
    out = run(group, in);
    // The fresh value is 0.15. Had the last a of the first run, 0.125, been kept, the result would
    // be about 0.103.
    EXPECT_NEAR(out[0], expected[0], 1e-6f);
    // So does a restart (a level change rebuilds the voice).
    group->setProcessingLevel(Krv::AfterVoices);
    out = run(group, in);
    EXPECT_NEAR(out[0], expected[0], 1e-6f);
}

TEST_F(FxRoutingTest, ModeThresholdsAndDisplay)
{
    auto* group = addGroup("@ParallelChain", "G", "");
    // The names change at 1/6, 1/2 and 5/6, as if three times the value were rounded: 0.49 gives
    // 1.47 and the second mode, 0.5 gives 1.5 and the third. The added 1e-4 keeps the sixths,
    // which floats cannot hold exactly, clear of the border.
    const struct {
        float value;
        const char* name;
    } rows[] = {{0.0f, "Parallel"},       {0.16f, "Parallel"},      {1.0f / 6.0f + 1e-4f, "Feedback (//)"},
                {0.49f, "Feedback (//)"}, {0.5f, "Feedback (==)"},   {0.83f, "Feedback (==)"},
                {5.0f / 6.0f + 1e-4f, "Serial"}, {1.0f, "Serial"}};
    for (const auto& row : rows)
        EXPECT_EQ(group->getParameterDisplay(ParallelEffectChain::kMode, row.value), row.name) << row.value;
}

TEST_F(FxRoutingTest, BusRunsAfterTheVoicesAddsWhatSendsWrote)
{
    auto* bus = addGroup<EffectsBus>("@FxBus", "Bus1", scaleState("Off", 8.0f, true));
    // A bus refuses the per-voice level: the request leaves it at AfterVoices.
    bus->setProcessingLevel(Krv::PerVoice);
    EXPECT_EQ(bus->getProcessingLevel(), Krv::AfterVoices);
    ASSERT_EQ(instrument->getBuses().size(), 1u);
    // What a send wrote into the input during the piece is added to the signal, which passes.
    bus->beginBusBlock(nullptr, nullptr, 0, 64);
    // Writes straight into the bus input, in place of a send. This must follow beginBusBlock,
    // which clears the input.
    for (int i = 0; i < 64; ++i)
        bus->getInputChannel(0)[i] = bus->getInputChannel(1)[i] = 0.25f;
    std::vector<float> l(64, 1.0f);
    std::vector<float> r(64, 1.0f);
    float* buffers[2] = {l.data(), r.data()};
    bus->processReplacing(buffers, buffers, 0, 64);
    // 1 + 0.25: the only child is bypassed, so its gain of 8 must not appear.
    EXPECT_FLOAT_EQ(l[10], 1.25f);
    EXPECT_FLOAT_EQ(r[63], 1.25f);
    // The next piece starts clean.
    bus->beginBusBlock(nullptr, nullptr, 0, 64);
    EXPECT_EQ(bus->getInputChannel(0)[5], 0.0f);
}

TEST_F(FxRoutingTest, SilentOutSilencesWhileAChildSendStillFeedsTheBus)
{
    auto* bus = addGroup<EffectsBus>("@FxBus", "Bus1", "");
    const std::string send = R"({"path":"@BusSend","uid":"S","bus":"Bus1","parameters":[1.0,0.0,0.0,1.0,0.0,0.5]})";
    auto* group = addGroup("@ParallelChain", "G", send);
    group->setParameter(ParallelEffectChain::kSilentOut, 1.0f);
    // The bus block begins before the group runs; in the other order it would wipe what the send
    // wrote.
    bus->beginBusBlock(nullptr, nullptr, 0, 32);
    const std::vector<float> out = run(group, std::vector<float>(32, 0.5f));
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    // The amount 0.5 is applied on top of a fixed gain of 6 dB: 0.5 * 1.995 is about 0.998, so an
    // input of 0.5 arrives as about 0.499.
    const float gain = 0.5f * std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_NEAR(bus->getInputChannel(0)[7], 0.5f * gain, 1e-5f);
    EXPECT_NEAR(bus->getInputChannel(1)[7], -0.5f * gain, 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Bus send

class BusSendTest : public FxFixture {
protected:
    BusSendEffect* addSend(const std::string& state)
    {
        auto* send = dynamic_cast<BusSendEffect*>(instrument->addEffect("@BusSend"));
        // The state is read under the instrument's lock, which is released when the function
        // returns. The uid in the state becomes the send's own, and later lookups use it.
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        EXPECT_TRUE(send->read(parsed(state)));
        return send;
    }
};

TEST_F(BusSendTest, BusChoiceTable)
{
    auto* bus1 = addGroup<EffectsBus>("@FxBus", "Bus1", "");
    auto* bus3 = addGroup<EffectsBus>("@FxBus", "Bus3", "");
    Krv::KrvLayer* layer = addLayer("L1");
    const struct {
        const char* state;
        // The bus the send should find, or null for none.
        EffectsBus* bus;
    } rows[] = {
        {R"({"path":"@BusSend","uid":"s1","parameters":[1.0,0.0,0.0,1.0,0.0,1.0]})", nullptr},
        {R"({"path":"@BusSend","uid":"s2","bus":"L1","parameters":[1.0,0.0,0.0,1.0,0.0,1.0]})", nullptr},
        {R"({"path":"@BusSend","uid":"s3","bus":"Bus1","parameters":[1.0,0.0,0.0,1.0,0.0,1.0]})", bus1},
        {R"({"path":"@BusSend","uid":"s4","busNumber":2,"bus":"Bus1","parameters":[1.0,0.0,0.0,1.0,0.0,1.0]})", bus3},
        {R"({"path":"@BusSend","uid":"s5","busNumber":2147483647,"parameters":[1.0,0.0,0.0,1.0,0.0,1.0]})", nullptr},
    };
    (void)layer;
    // The rows cover no name, the name of a layer, a bus name, a number beside a name, and a huge
    // number. The number wins over the name and counts from zero, so 2 means Bus3. The largest int
    // must find no bus, though adding one to it would overflow.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        BusSendEffect* send = addSend(row.state);
        EXPECT_EQ(send->getBus(), row.bus);
        // Clears both inputs, so that what an earlier row sent cannot count for this one.
        for (EffectsBus* b : {bus1, bus3})
            b->beginBusBlock(nullptr, nullptr, 0, 16);
        const std::vector<float> out = run(send, std::vector<float>(16, 0.5f));
        // A send leaves the signal it taps unchanged.
        EXPECT_EQ(out[3], 0.5f);
        for (EffectsBus* b : {bus1, bus3}) {
            // The chosen bus gets 0.5 * 1.995, about 0.998; the other must stay silent, and both
            // do when no bus is found.
            const float expect = b == row.bus ? 0.5f * std::pow(10.0f, 0.3f) : 0.0f;
            EXPECT_NEAR(b->getInputChannel(0)[3], expect, 1e-5f);
        }
    }
}

TEST_F(BusSendTest, DezipperGlidesAndZeroCostsNothing)
{
    auto* bus = addGroup<EffectsBus>("@FxBus", "Bus1", "");
    BusSendEffect* send =
        addSend(R"({"path":"@BusSend","uid":"s","bus":"Bus1","parameters":[1.0,0.0,0.0,1.0,0.0,0.0],"pluginSettings":{"dezipper":10.0}})");
    bus->beginBusBlock(nullptr, nullptr, 0, 64);
    // Renders a block at amount 0 first, so that the change below meets a running voice with its
    // smoother at rest on zero.
    run(send, std::vector<float>(64, 1.0f));
    EXPECT_EQ(bus->getInputChannel(0)[10], 0.0f);
    send->setParameter(BusSendEffect::kAmount, 1.0f);
    bus->beginBusBlock(nullptr, nullptr, 0, 64);
    run(send, std::vector<float>(64, 1.0f));
    const float full = std::pow(10.0f, 0.3f);
    EXPECT_GT(bus->getInputChannel(0)[0], 0.0f);
    // Full level is about 1.995, so the first frame must stay below 0.2. A jump to the new amount
    // would fail here.
    EXPECT_LT(bus->getInputChannel(0)[0], 0.1f * full);
    EXPECT_GT(bus->getInputChannel(0)[63], bus->getInputChannel(0)[0]);
    EXPECT_LT(bus->getInputChannel(0)[63], full);
}

TEST_F(BusSendTest, RemovingTheBusRemovesTheSendOtherRemovalsLeaveIt)
{
    auto* bus = addGroup<EffectsBus>("@FxBus", "Bus1", "");
    auto* other = addGroup("@ParallelChain", "Other", "");
    BusSendEffect* send = addSend(R"({"path":"@BusSend","uid":"s","bus":"Bus1","parameters":[1.0,0.0,0.0,1.0,0.0,1.0]})");
    // Names a bus that does not exist; this send must survive the removal of Bus1.
    BusSendEffect* kept = addSend(R"({"path":"@BusSend","uid":"k","bus":"Bus2","parameters":[1.0,0.0,0.0,1.0,0.0,1.0]})");
    (void)bus;
    (void)kept;
    // Only the announcement is sent; the group itself stays. It shows that the send compares the
    // uid and does not react to just any removal.
    hub.moduleRemoved.notify(this, other->getUid());
    EXPECT_NE(instrument->getEffects().findByUid("s"), nullptr);
    EXPECT_EQ(send->getBus(), bus);
    hub.moduleRemoved.notify(this, std::string("Bus1"));
    // The announcement removes both the bus and its send. The pointers to them must not be used
    // from here on, so the checks look them up by uid.
    EXPECT_EQ(instrument->getEffects().findByUid("Bus1"), nullptr);
    EXPECT_EQ(instrument->getEffects().findByUid("s"), nullptr);
    ASSERT_NE(instrument->getEffects().findByUid("k"), nullptr);
    EXPECT_TRUE(instrument->getBuses().empty());
}

TEST_F(BusSendTest, ASendWhoseBusIsGoneSavesAnEmptyBus)
{
    auto* bus = addGroup<EffectsBus>("@FxBus", "Bus1", "");
    BusSendEffect* send = addSend(R"({"path":"@BusSend","uid":"s","bus":"Bus1","parameters":[1.0,0.0,0.0,1.0,0.0,1.0]})");
    picojson::value state(picojson::object_type);
    send->write(state);
    EXPECT_EQ(state.get("bus").get<std::string>(), "Bus1");
    // The bus goes without an announcement (as when its rack is emptied): the send lets go anyway.
    instrument->getEffects().removeByUid(bus->getUid(), true);
    EXPECT_EQ(send->getBus(), nullptr);
    // Starts from an empty object, so that the name saved above cannot be mistaken for the new
    // result.
    state = picojson::value(picojson::object_type);
    send->write(state);
    EXPECT_EQ(state.get("bus").get<std::string>(), "");
}

TEST_F(BusSendTest, SendAddsAtItsFramesAndNeverPastTheInput)
{
    auto* bus = addGroup<EffectsBus>("@FxBus", "Bus1", "");
    BusSendEffect* send = addSend(R"({"path":"@BusSend","uid":"s","bus":"Bus1","parameters":[1.0,0.0,0.0,1.0,0.0,0.5]})");
    const int capacity = bus->getInputCapacity();
    // Ensures that the first render, which ends at 128 + 256 = 384, lies inside the input and
    // clear of the last 8 frames used below.
    ASSERT_GE(capacity, 512);
    bus->beginBusBlock(nullptr, nullptr, 0, capacity);
    // A piece of 256 frames rendered at offset 128 (the second half of a 256-frame control period).
    std::vector<float> l(static_cast<std::size_t>(capacity) + 64, 1.0f);
    // Both buffers are 64 frames longer than the input, because the last render reads up to
    // capacity - 8 + 64.
    std::vector<float> r(l.size(), 1.0f);
    float* buffers[2] = {l.data(), r.data()};
    send->processReplacing(buffers, buffers, 128, 256);
    const float g = 0.5f * std::pow(10.0f, 0.3f);
    // Frames 128 to 383 are written; their neighbours 127 and 384 must stay zero, which catches an
    // offset or length wrong by one.
    EXPECT_EQ(bus->getInputChannel(0)[127], 0.0f);
    EXPECT_NEAR(bus->getInputChannel(0)[128], g, 1e-5f);
    EXPECT_NEAR(bus->getInputChannel(0)[383], g, 1e-5f);
    EXPECT_EQ(bus->getInputChannel(0)[384], 0.0f);
    // A render reaching past the input stops at its end.
    send->processReplacing(buffers, buffers, capacity - 8, 64);
    // With a capacity of 512 the render covers 504 to 567: the 8 frames up to 511 are added and
    // the other 56 dropped.
    EXPECT_NEAR(bus->getInputChannel(0)[capacity - 1], g, 1e-5f);
}

} // namespace
} // namespace KrvTest
