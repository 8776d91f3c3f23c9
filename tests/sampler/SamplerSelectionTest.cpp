// Region selection of "@Sampler": round-robin sequences of every mode, groups outside rotation,
// velocity and key crossfades, the single-key override, trigger kinds, and the tracker across
// published snapshots (kept for the same multisample, reset for another).

#include "framework/dsp/ProcessRandom.h"
#include "sampler/engine/RegionSnapshot.h"
#include "sampler/engine/RoundRobinTracker.h"
#include "sampler/engine/SamplerEngine.h"
#include "sampler/multisample/MultiSample.h"

#include <gtest/gtest.h>

#include <vector>

namespace KrvTest {
namespace {

using Krv::MultiSample;
using Krv::Region;
using Krv::Sampler::ChosenRegion;
using Krv::Sampler::Engine;
using Krv::Sampler::RegionSnapshot;

// The key and velocity bounds are inclusive at both ends: with bounds 0 to 59 and 60 to 72, key 59
// picks the first region and key 60 the second. Trigger kind 0 answers a note-on; the selection
// cases use kind 1 to keep a region out of ordinary notes.
Region region(int lowNote, int highNote, const std::string& group = "None", int lowVelocity = 0,
              int highVelocity = 127, int kind = 0)
{
    Region r;
    r.lowNote.value = lowNote;
    r.highNote.value = highNote;
    r.lowVelocity.value = lowVelocity;
    r.highVelocity.value = highVelocity;
    r.roundRobinGroup = group;
    r.triggerKind = kind;
    r.samplePath = "s.krvs";
    return r;
}

// The n regions share one key, the full velocity range and one group, so a note on 60 matches them
// all and the rotation mode alone decides which one sounds. A region's index in the multisample is
// therefore also its place in the rotation, which lets the expected sequences be written as plain
// indices.
MultiSample groupOf(int n, int mode, const std::string& group = "A")
{
    MultiSample m;
    for (int i = 0; i < n; ++i)
        m.regions.push_back(region(60, 60, group));
    m.roundRobins.set("None", 0);
    m.roundRobins.set(group, mode);
    // The regions were pushed straight into the vector, so whatever the multisample derives from
    // them has to be brought up to date by hand.
    m.updateNoteOffRegions();
    return m;
}

// The region indices of successive notes 60 at velocity 100.
std::vector<int> sequence(const MultiSample& m, int notes)
{
    // One snapshot and one direction flag serve the whole run. Making either inside the loop would
    // restart the rotation on each note, and ping-pong could not remember which way it was going.
    RegionSnapshot snapshot(m, -1, false, 1);
    bool forward = true;
    // select() gets a bare pointer and no length, so the buffer has room for as many regions as
    // the multisample holds.
    std::vector<ChosenRegion> out(m.regions.size());
    std::vector<int> played;
    for (int i = 0; i < notes; ++i) {
        const uint32_t n = snapshot.select(60, 100, 0, forward, out.data());
        EXPECT_EQ(n, 1u);
        // gtest's ASSERT macros cannot be used in a function that returns a value, so a wrong
        // count is recorded by EXPECT and the run goes on. The -1 is no valid index, so the
        // comparison with the expected sequence fails at that note too, and out[0] is not read
        // when nothing was written.
        played.push_back(n == 1 ? static_cast<int>(out[0].region) : -1);
    }
    return played;
}

TEST(SamplerRoundRobin, EveryModeGivesItsSequence)
{
    // Previous starts from the last region and wraps from 0 back to it. Ping-pong over three
    // regions starts on the middle one, goes down to 0, then up to 2, and does not repeat an end
    // when it turns. Over two regions it simply alternates from 0.
    const struct {
        int regions;
        int mode;
        std::vector<int> expected;
    } rows[] = {
        {3, Krv::RoundRobinList::Next, {0, 1, 2, 0, 1}},
        {3, Krv::RoundRobinList::Previous, {2, 1, 0, 2, 1}},
        {3, Krv::RoundRobinList::PingPong, {1, 0, 1, 2, 1, 0, 1, 2}},
        {2, Krv::RoundRobinList::PingPong, {0, 1, 0, 1}},
        {3, Krv::RoundRobinList::NoRotation, {0, 0, 0}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(sequence(groupOf(r.regions, r.mode), static_cast<int>(r.expected.size())), r.expected)
            << "mode " << r.mode << " over " << r.regions;
}

TEST(SamplerRoundRobin, RandomStaysInRangeAndOneRegionLeavesTheGeneratorAlone)
{
    Sunfold::Dsp::ProcessRandom::reseed();
    // The sizes lie on both sides of 256 because the random choice stays below 256 even for larger
    // groups: with 300 regions the accepted indices are 0 to 255, not 0 to 299.
    for (uint32_t n : {2u, 3u, 7u, 256u, 300u}) {
        bool forward = true;
        for (int i = 0; i < 200; ++i) {
            const uint32_t k = Krv::Sampler::chooseRoundRobin(Krv::RoundRobinList::Random, n, -1, forward);
            EXPECT_LT(k, std::min(n, 256u)) << n;
        }
    }
    // Read after the draws above, so the comparison covers the three single-region notes alone.
    // With one region there is nothing to choose, and the generator's state must come out
    // unchanged.
    const uint32_t before = Sunfold::Dsp::ProcessRandom::current();
    EXPECT_EQ(sequence(groupOf(1, Krv::RoundRobinList::Random), 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Sunfold::Dsp::ProcessRandom::current(), before);
}

TEST(SamplerRoundRobin, RegionsOutsideRotationSoundBesideAGroupInGroupNameOrder)
{
    MultiSample m;
    m.regions.push_back(region(60, 60, "None"));
    m.regions.push_back(region(60, 60, "A"));
    m.regions.push_back(region(60, 60, "A"));
    m.regions.push_back(region(60, 60, ""));
    // No mode is set for the empty group name, yet its region has to sound. Of the four regions
    // three come out per note: one from "A" and the two outside rotation.
    m.roundRobins.set("None", 0);
    m.roundRobins.set("A", Krv::RoundRobinList::Next);
    RegionSnapshot snapshot(m, -1, false, 1);
    bool forward = true;
    std::vector<ChosenRegion> out(4);
    // "" < "A" < "None": the empty group, then A's next region, then "None".
    ASSERT_EQ(snapshot.select(60, 100, 0, forward, out.data()), 3u);
    EXPECT_EQ(out[0].region, 3u);
    EXPECT_EQ(out[1].region, 1u);
    EXPECT_EQ(out[2].region, 0u);
    // The second note again gives three regions, but the slot of "A" has moved on from region 1 to
    // region 2.
    ASSERT_EQ(snapshot.select(60, 100, 0, forward, out.data()), 3u);
    EXPECT_EQ(out[1].region, 2u);
}

TEST(SamplerSelection, KindKeyAndVelocityFilter)
{
    MultiSample m;
    m.regions.push_back(region(0, 59, "None"));
    m.regions.push_back(region(60, 72, "None", 0, 63));
    m.regions.push_back(region(60, 72, "None", 64, 127));
    m.regions.push_back(region(60, 72, "None", 0, 127, 1));
    m.updateNoteOffRegions();
    RegionSnapshot snapshot(m, -1, false, 1);
    EXPECT_TRUE(snapshot.hasNoteOffRegions);
    bool forward = true;
    std::vector<ChosenRegion> out(4);
    // The rows sit on the edges of the ranges. Velocity 63 gives region 1 and 64 gives region 2;
    // key 73 lies above every range and gives a count of 0. For kind 1, key 60 at velocity 10
    // gives region 3 alone although region 1 covers the same point, and key 50 gives nothing
    // although region 0 covers it.
    const struct {
        int note, velocity, kind;
        std::vector<uint32_t> expected;
    } rows[] = {
        {59, 100, 0, {0}}, {60, 63, 0, {1}}, {60, 64, 0, {2}}, {72, 127, 0, {2}},
        {73, 100, 0, {}},  {60, 10, 1, {3}}, {50, 10, 1, {}},
    };
    for (const auto& r : rows) {
        const uint32_t n = snapshot.select(r.note, r.velocity, r.kind, forward, out.data());
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < n; ++i)
            got.push_back(out[i].region);
        EXPECT_EQ(got, r.expected) << r.note << "/" << r.velocity << " kind " << r.kind;
    }
}

TEST(SamplerSelection, VelocityCrossfadeSharesInEitherOrder)
{
    // Storing the two regions in both orders shows that the gain follows from the ranges and not
    // from the position in the vector.
    for (bool lowerFirst : {true, false}) {
        MultiSample m;
        const Region lower = region(0, 127, "None", 0, 80);
        const Region upper = region(0, 127, "None", 60, 127);
        m.regions = lowerFirst ? std::vector<Region>{lower, upper} : std::vector<Region>{upper, lower};
        m.crossfadeVelocities = true;
        RegionSnapshot snapshot(m, -1, false, 1);
        bool forward = true;
        std::vector<ChosenRegion> out(2);
        const uint32_t upperIndex = lowerFirst ? 1 : 0;
        // The velocity ranges overlap from 60 to 80. At 60 the upper region is silent, at 80 it
        // has the full level, and the two gains add up to 1 throughout. The fade is not linear:
        // velocity 70 is halfway, yet the upper gain is 0.47265625 rather than 0.5. A region with
        // gain 0 is still returned, so the count stays 2.
        const struct {
            int velocity;
            float upperGain;
            float lowerGain;
        } rows[] = {{70, 0.47265625f, 0.52734375f}, {60, 0.0f, 1.0f}, {80, 1.0f, 0.0f}};
        for (const auto& r : rows) {
            ASSERT_EQ(snapshot.select(64, r.velocity, 0, forward, out.data()), 2u);
            for (uint32_t i = 0; i < 2; ++i) {
                const float expected = out[i].region == upperIndex ? r.upperGain : r.lowerGain;
                EXPECT_NEAR(out[i].gain, expected, 1e-6f) << "velocity " << r.velocity << " lowerFirst " << lowerFirst;
            }
        }
    }
}

TEST(SamplerSelection, KeyCrossfadeAndContainedRangesDoNotFade)
{
    MultiSample m;
    m.regions.push_back(region(40, 70));
    m.regions.push_back(region(60, 90));
    m.regions.push_back(region(0, 127)); // contains both: no pair with it fades
    m.crossfadeNotes = true;
    RegionSnapshot snapshot(m, -1, false, 1);
    bool forward = true;
    std::vector<ChosenRegion> out(3);
    // Keys 60 to 70 are shared by the first two regions, and 65 is halfway, which gives the same
    // pair of gains as the midpoint of the velocity fade. The region containing both keeps gain 1
    // and does not disturb their fade.
    ASSERT_EQ(snapshot.select(65, 100, 0, forward, out.data()), 3u);
    EXPECT_NEAR(out[0].gain, 1.0f - 0.47265625f, 1e-6f);
    EXPECT_NEAR(out[1].gain, 0.47265625f, 1e-6f);
    EXPECT_EQ(out[2].gain, 1.0f);
    m.crossfadeNotes = false;
    // A new snapshot is built after the flag is cleared; for the same note both overlapping
    // regions now have full gain.
    RegionSnapshot plain(m, -1, false, 1);
    ASSERT_EQ(plain.select(65, 100, 0, forward, out.data()), 3u);
    EXPECT_EQ(out[0].gain, 1.0f);
    EXPECT_EQ(out[1].gain, 1.0f);
}

// These cases go through the engine instead of a snapshot of their own. gtest builds a new fixture
// for each test, so neither a rotation nor an override leaks into the next one. The registry is
// declared before the engine because the engine is given its address: it is built first and
// destroyed last.
class SamplerEngineSelection : public ::testing::Test {
protected:
    Sunfold::InternalPluginRegistry registry;
    Engine engine{&registry, "s1"};

    // The engine hands out a pointer to its own list of choices. The indices are copied at once,
    // so the result does not depend on what a later call does to that list.
    std::vector<uint32_t> choose(int key, int velocity = 100, int kind = 0)
    {
        const ChosenRegion* chosen = nullptr;
        const uint32_t n = engine.chooseRegions(key, velocity, kind, chosen);
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < n; ++i)
            got.push_back(chosen[i].region);
        return got;
    }
};

TEST_F(SamplerEngineSelection, SingleKeyOverrideSelectsTheRegionsOfThatKey)
{
    MultiSample m;
    m.regions.push_back(region(60, 60));
    m.regions.push_back(region(72, 72));
    picojson::value v;
    m.write(v);
    ASSERT_TRUE(engine.readMultiSample(v));
    EXPECT_EQ(choose(72), (std::vector<uint32_t>{1}));
    // The override replaces the played key in the selection: keys 72 and 10 both give the region
    // of key 60, even though 10 lies in no region.
    engine.setSingleKeyOverride(60);
    EXPECT_EQ(choose(72), (std::vector<uint32_t>{0}));
    EXPECT_EQ(choose(10), (std::vector<uint32_t>{0}));
    engine.setSingleKeyOverride(128); // outside the keys: no override
    EXPECT_EQ(choose(72), (std::vector<uint32_t>{1}));
}

TEST_F(SamplerEngineSelection, TrackerCarriesOverEditsAndStartsAfreshForAnotherMultisample)
{
    picojson::value v;
    MultiSample m = groupOf(3, Krv::RoundRobinList::Next);
    m.write(v);
    ASSERT_TRUE(engine.readMultiSample(v));
    EXPECT_EQ(choose(60), (std::vector<uint32_t>{0}));
    EXPECT_EQ(choose(60), (std::vector<uint32_t>{1}));
    // A region added to the same multisample: the rotation goes on.
    engine.addRegion(region(60, 60, "A"));
    // Two notes have played regions 0 and 1, and the group now has four regions. Going on with 2
    // and then 3 shows that the position was kept and that the new region joined the rotation; a
    // reset would give 0 here.
    EXPECT_EQ(choose(60), (std::vector<uint32_t>{2}));
    EXPECT_EQ(choose(60), (std::vector<uint32_t>{3}));
    // Another multisample (even with the same text): the rotation starts again.
    ASSERT_TRUE(engine.readMultiSample(v));
    EXPECT_EQ(choose(60), (std::vector<uint32_t>{0}));
    // Retired snapshots go once nothing uses them.
    EXPECT_EQ(engine.collectRetired(), 0u);
}

TEST_F(SamplerEngineSelection, ParametersStateAndDisplay)
{
    EXPECT_EQ(engine.getNumParameters(), 16);
    EXPECT_EQ(engine.getParameterName(11), "Reverse");
    EXPECT_EQ(engine.getParameterName(12), "Unused");
    EXPECT_EQ(engine.getParameterName(15), "Unused");
    EXPECT_EQ(engine.getParameterName(3), "Level");
    EXPECT_EQ(engine.getParameterDefault(11), 0.0f);
    // Any value tested above zero counts as on, even 0.2, which is below the middle of the range.
    EXPECT_EQ(engine.getParameterDisplay(11, 0.2f), "ON");
    EXPECT_EQ(engine.getParameterDisplay(11, 0.0f), "OFF");
    EXPECT_EQ(engine.getPluginKey(), "@Sampler");
    EXPECT_EQ(engine.getPluginInfo()->flags, 10);

    MultiSample m;
    m.name = "Keys";
    m.regions.push_back(region(60, 60));
    // The mark is set before the multisample is written, so the check further down shows that
    // reading clears it.
    m.regions[0].modified = true;
    picojson::value v;
    m.write(v);
    ASSERT_TRUE(engine.readMultiSample(v));
    engine.setPlayAtBaseKey(true);
    engine.setSingleKeyOverride(64);
    picojson::value state(picojson::object_type);
    engine.saveState(state);
    EXPECT_EQ(state.get("multisample").get<std::string>(), "Keys");
    EXPECT_TRUE(state.get("playAtBaseKey").get<bool>());
    EXPECT_EQ(state.get("singleKeyOverride").get<std::int32_t>(), 64);
    // Read regions count as unmodified: nothing embedded.
    EXPECT_FALSE(state.contains("multisampleState"));

    Engine other(&registry, "s2");
    engine.addRegion(region(10, 20));
    // Index 1 is the region added just before. The flag false moves the start of the sample range;
    // the round trip below passes true to move the end.
    engine.setRegionBounds(1, false, 5);
    picojson::value edited(picojson::object_type);
    engine.saveState(edited);
    ASSERT_TRUE(edited.contains("multisampleState"));
    ASSERT_TRUE(other.loadState(edited, true));
    EXPECT_EQ(other.getMultiSample().regions.size(), 2u);
    EXPECT_EQ(other.getMultiSample().regions[1].sampleStart, 5);
    EXPECT_TRUE(other.getPlayAtBaseKey());
    EXPECT_EQ(other.getSingleKeyOverride(), 64);

    // Edited regions read back from a state are embedded again when that state is saved: reading
    // clears their edit marks, but the file of their name does not hold the edits.
    picojson::value again(picojson::object_type);
    other.saveState(again);
    ASSERT_TRUE(again.contains("multisampleState"));
    EXPECT_EQ(again.get("multisampleState").get("r").get<picojson::array>().size(), 2u);

    // A state without the sampler's keys puts play-at-base-key and the override back to their
    // defaults, false and -1, instead of keeping the loaded values.
    picojson::value bare(picojson::object_type);
    ASSERT_TRUE(other.loadState(bare, true));
    EXPECT_FALSE(other.getPlayAtBaseKey());
    EXPECT_EQ(other.getSingleKeyOverride(), -1);
    EXPECT_EQ(other.getMultiSample().regions.size(), 2u); // no multisample named: the regions stay
}

} // namespace
} // namespace KrvTest

namespace KrvTest {
namespace {

// As the engine's round trip of every module type: non-default parameters, settings and the
// sampler's own keys written, read by a fresh module and written again byte for byte.
TEST(SamplerRoundTrip, SavesAndRestoresExactly)
{
    Sunfold::InternalPluginRegistry registry;
    Krv::Sampler::Engine first(&registry, "rt-a");
    // Values differ between neighbouring parameters, so a swap would show. They are multiples of
    // 1/32, which a float holds exactly: parameter 9 gets 0.25 + 0.03125 = 0.28125.
    for (int i = 0; i < first.getNumParameters(); ++i)
        first.setParameter(i, i == 0 ? 1.0f : 0.25f + 0.03125f * static_cast<float>(i % 8));
    ASSERT_TRUE(first.getSettings() != nullptr);
    picojson::value own;
    ASSERT_EQ(picojson::parse(own, R"({"transposeRange": 24, "pitchRange": 12, "maxPortaTime": 250.0,
                                        "gainBoost": 3.0, "skipRenderingIfZeroLevel": true})"), "");
    first.getSettings()->read(own);
    MultiSample m = groupOf(3, Krv::RoundRobinList::PingPong);
    m.name = "Edited";
    m.crossfadeVelocities = true;
    m.regions[1].reverse = true;
    // groupOf() did its note-off update before this region became a release region, so the flag
    // checked at the end has to be worked out later, on the way through the engines.
    m.regions[2].triggerKind = 1;
    picojson::value v;
    m.write(v);
    ASSERT_TRUE(first.readMultiSample(v));
    // The edit has to follow readMultiSample(), since reading clears the edit marks and the
    // regions would otherwise count as unmodified.
    first.setRegionBounds(0, true, 1234); // an edit: the multisample is embedded
    first.setPlayAtBaseKey(true);
    first.setSingleKeyOverride(61);

    picojson::value written;
    first.write(written);
    const std::string text = written.serialize();
    Krv::Sampler::Engine second(&registry, "rt-b");
    ASSERT_TRUE(second.read(written));
    picojson::value again;
    second.write(again);
    // Comparing text works because picojson keeps an object's keys sorted, so the order in which
    // they were set does not matter. The texts must agree although the two engines were made with
    // different ids.
    EXPECT_EQ(again.serialize(), text);
    EXPECT_EQ(second.getMultiSample().regions.size(), 3u);
    EXPECT_EQ(second.getMultiSample().regions[0].sampleEnd, 1234);
    EXPECT_TRUE(second.getMultiSample().hasNoteOffRegions);
    EXPECT_EQ(second.getMultiSample().roundRobins.getMode("A"), Krv::RoundRobinList::PingPong);
    EXPECT_EQ(second.getParameter(Engine::kReverse), first.getParameter(Engine::kReverse));
    EXPECT_TRUE(second.triggersOnRelease());
}

} // namespace
} // namespace KrvTest
