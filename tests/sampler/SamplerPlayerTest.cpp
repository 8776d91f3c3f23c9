// "@Sampler" playing samples of a folder package through its voices and region players, with the
// streaming worker: the output against the sample and the gains at the root key, increments 2 and
// 0.5, a reversed stereo region, beat slices at two host tempos, the choke fade, the Reverse
// parameter against a reversed region, the single-key override with and without base-key mode,
// normalising gains, a note played from its head while the worker is held, and regions skipped
// for want of a sample.

#include "SamplerTestSupport.h"

#include "framework/dsp/Dsp.h"
#include "framework/thread/MainThread.h"
#include "sampler/engine/RawSampleProvider.h"
#include "support/MessageCapture.h"

#include <memory>

#include <numbers>

namespace KrvTest {
namespace {

using Krv::Sampler::Engine;

// Values that differ from frame to frame and channel to channel, within -1..1.
std::vector<float> pattern(std::size_t count, float phase = 0.0f)
{
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = 0.8f * std::sin(0.01f * static_cast<float>(i) + phase) + 0.1f * std::sin(0.37f * static_cast<float>(i));
    return v;
}

class SamplerPlayerTest : public SamplerModuleFixture {
protected:
    // Both region and voice gains at level 0 dB, pan centre, Level 1, Pan centre.
    static float centreGain() { return Sunfold::Dsp::fastSin5(0.5f) * voiceGain(); }
};

TEST_F(SamplerPlayerTest, RootKeyOutputIsTheSampleTimesTheGains)
{
    const std::vector<float> s = pattern(20000);
    const std::string path = package.addFloat(s, 1);
    makeEngine(regionJson(path, 0, 127));
    ASSERT_NE(noteOn(60), nullptr);
    render(20480);
    const float g = centreGain();
    for (std::size_t i = 0; i < s.size(); ++i) {
        ASSERT_NEAR(left[i], s[i] * g, 1e-6f) << i;
        ASSERT_NEAR(right[i], s[i] * g, 1e-6f) << i;
    }
    for (std::size_t i = s.size(); i < left.size(); ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    // The region ended: the voice ended with it, and its player went back.
    EXPECT_EQ(voices()->getActiveCount(), 0);
    EXPECT_EQ(engine->getSkippedTriggers(), 0u);
}

TEST_F(SamplerPlayerTest, OctaveUpAndDownGiveIncrementsTwoAndAHalf)
{
    const std::vector<float> s = pattern(30000);
    const std::string path = package.addFloat(s, 1);
    makeEngine(regionJson(path, 0, 127));
    const float g = centreGain();

    Krv::Sampler::Voice* up = noteOn(72);
    ASSERT_EQ(up->playerCount(), 1);
    EXPECT_DOUBLE_EQ(up->player(0)->increment(), 2.0);
    render(12000);
    for (std::size_t n = 0; n < 12000; ++n)
        ASSERT_NEAR(left[n], s[2 * n] * g, 1e-6f) << n;
    voices()->stopVoices(true);

    left.clear();
    right.clear();
    Krv::Sampler::Voice* down = noteOn(48);
    EXPECT_NEAR(down->player(0)->increment(), 0.5, 1e-12);
    render(20000);
    for (std::size_t n = 0; n < 20000; ++n) {
        const float expected = n % 2 == 0 ? s[n / 2] : 0.5f * (s[n / 2] + s[n / 2 + 1]);
        ASSERT_NEAR(left[n], expected * g, 1e-6f) << n;
    }
}

TEST_F(SamplerPlayerTest, ReversedStereoRegionPlaysBackwardsWithItsChannelsExchanged)
{
    const std::size_t frames = 20000;
    std::vector<float> s(frames * 2);
    const std::vector<float> a = pattern(frames, 0.0f);
    const std::vector<float> b = pattern(frames, 1.3f);
    for (std::size_t i = 0; i < frames; ++i) {
        s[2 * i] = a[i];
        s[2 * i + 1] = b[i];
    }
    const std::string path = package.addFloat(s, 2);
    makeEngine(regionJson(path, 0, 127, "\"i\":true,\"S\":0,\"E\":20000"));
    ASSERT_NE(noteOn(60), nullptr);
    render(20480);
    const float g = centreGain();
    for (std::size_t n = 0; n < frames; ++n) {
        ASSERT_NEAR(left[n], b[frames - 1 - n] * g, 1e-6f) << n;
        ASSERT_NEAR(right[n], a[frames - 1 - n] * g, 1e-6f) << n;
    }
    EXPECT_EQ(left[frames + 10], 0.0f);
}

TEST_F(SamplerPlayerTest, AShortReversedRegionPlaysOnlyItsOwnFrames)
{
    const std::vector<float> s = pattern(10000);
    const std::string path = package.addFloat(s, 1);
    makeEngine(regionJson(path, 0, 127, "\"i\":true,\"S\":3000,\"E\":5000"));
    ASSERT_NE(noteOn(60), nullptr);
    render(2560);
    const float g = centreGain();
    for (std::size_t n = 0; n < 2000; ++n)
        ASSERT_NEAR(left[n], s[4999 - n] * g, 1e-6f) << n;
    for (std::size_t n = 2000; n < left.size(); ++n)
        ASSERT_EQ(left[n], 0.0f) << n;
}

TEST_F(SamplerPlayerTest, BeatSlicesFollowTheHostTempo)
{
    // Four beats, four slices of 11025 frames at 44100 Hz: the sample's tempo is 240.
    const std::vector<float> s = pattern(44100);
    const std::string path = package.addFloat(s, 1, "\"B\":true,\"b\":4,\"h\":[0,11025,22050,33075]");
    const float g = centreGain();
    const struct {
        float tempo;
        std::size_t plain, decay, gap;
    } rows[] = {{120.0f, 10001, 1024, 11025}, {480.0f, 4488, 1024, 0}};
    for (const auto& r : rows) {
        host.setTempo(r.tempo);
        left.clear();
        right.clear();
        if (engine) {
            engine->detachFromEvents();
            delete engine;
            engine = nullptr;
        }
        makeEngine(regionJson(path, 0, 127));
        ASSERT_NE(noteOn(60), nullptr);
        const std::size_t slot = r.plain + r.decay + r.gap;
        render(static_cast<int>(slot + 200));
        for (std::size_t n = 0; n < r.plain; ++n)
            ASSERT_NEAR(left[n], s[n] * g, 1e-6f) << "tempo " << r.tempo << " frame " << n;
        float decay = 1.0f;
        for (std::size_t n = r.plain; n < r.plain + r.decay; ++n) {
            ASSERT_NEAR(left[n], s[n] * g * decay, 1e-5f) << "tempo " << r.tempo << " frame " << n;
            decay *= 0.99f;
        }
        for (std::size_t n = r.plain + r.decay; n < slot; ++n)
            ASSERT_EQ(left[n], 0.0f) << "tempo " << r.tempo << " frame " << n;
        // The second slice starts at its own first frame, whatever of the first was skipped.
        for (std::size_t n = 0; n < 200; ++n)
            ASSERT_NEAR(left[slot + n], s[11025 + n] * g, 1e-6f) << "tempo " << r.tempo << " frame " << n;
    }
}

TEST_F(SamplerPlayerTest, SlicedWithoutSlicePointsPlaysUnsliced)
{
    const std::vector<float> s = pattern(30000);
    const std::string path = package.addFloat(s, 1, "\"B\":true,\"b\":4,\"h\":[]");
    makeEngine(regionJson(path, 0, 127));
    ASSERT_NE(noteOn(60), nullptr);
    render(30000);
    const float g = centreGain();
    for (std::size_t n = 0; n < s.size(); ++n)
        ASSERT_NEAR(left[n], s[n] * g, 1e-6f) << n;
}

TEST_F(SamplerPlayerTest, AReleaseRegionChokesItsGroupOverTenFrames)
{
    const std::string held = package.addFloat(std::vector<float>(44100, 1.0f), 1);
    const std::string release = package.addFloat(std::vector<float>(1000, 0.0f), 1);
    makeEngine(regionJson(held, 0, 127, "\"x\":1") + "," + regionJson(release, 0, 127, "\"x\":1,\"g\":1"));
    ASSERT_NE(noteOn(60), nullptr);
    render(256);
    noteOff(60);
    render(128);
    const float g = centreGain();
    EXPECT_NEAR(left[255], g, 1e-6f);
    for (int n = 0; n < 9; ++n)
        EXPECT_NEAR(left[256 + n], g * (0.9f - 0.1f * static_cast<float>(n)), 1e-5f) << n;
    for (int n = 9; n < 128; ++n)
        ASSERT_EQ(left[256 + n], 0.0f) << n;
}

TEST_F(SamplerPlayerTest, ReleaseRegionsOfANoteOffAloneMatchTheLastVelocityOfTheKey)
{
    const std::string soft = package.addFloat(std::vector<float>(4000, 0.25f), 1);
    const std::string loud = package.addFloat(std::vector<float>(4000, 0.5f), 1);
    makeEngine(regionJson(soft, 0, 127, "\"g\":1,\"v\":0,\"V\":63") + "," +
               "{\"l\":0,\"L\":127,\"v\":64,\"V\":127,\"g\":1,\"p\":\"" + loud + "\"}");
    EXPECT_TRUE(engine->triggersOnRelease());
    noteOn(60, 100);
    render(128);
    noteOff(60);
    // As a layer does it: a voice of its own for the note-off, velocity read as negative.
    voices()->noteOn(60, static_cast<uint8_t>(-64), 0, nullptr);
    left.clear();
    render(128);
    EXPECT_NEAR(left[64], 0.5f * centreGain(), 1e-6f);
}

TEST_F(SamplerPlayerTest, ReverseParameterTurnsAReversedRegionForwards)
{
    const std::vector<float> s = pattern(10000);
    const std::string path = package.addFloat(s, 1);
    makeEngine(regionJson(path, 0, 127, "\"i\":true"));
    {
        Sunfold::MainThread::Lock lock; // as the host's main thread sets it
        engine->setParameter(Engine::kReverse, 1.0f);
    }
    ASSERT_NE(noteOn(60), nullptr);
    render(2048);
    const float g = centreGain();
    // Played forwards from the sample's own first frame on, at once: with Reverse on the region
    // also holds its head for the other direction.
    for (std::size_t n = 0; n < 2048; ++n)
        ASSERT_NEAR(left[n], s[n] * g, 1e-6f) << n;
}

TEST_F(SamplerPlayerTest, SingleKeyOverrideKeepsThePitchOfThePlayedNoteUnlessBaseKeyMode)
{
    const std::string c4 = package.addFloat(pattern(4000), 1, "", 44100, 60);
    const std::string c5 = package.addFloat(pattern(4000), 1, "", 44100, 72);
    makeEngine(regionJson(c4, 60, 60) + "," + regionJson(c5, 72, 72));
    engine->setSingleKeyOverride(60);
    Krv::Sampler::Voice* v = noteOn(72);
    ASSERT_EQ(v->playerCount(), 1);
    EXPECT_DOUBLE_EQ(v->player(0)->rootFrequency(), 440.0 * std::exp2(-9.0 / 12.0));
    EXPECT_NEAR(v->player(0)->increment(), 2.0, 1e-9);
    voices()->stopVoices(true);
    engine->setPlayAtBaseKey(true);
    v = noteOn(72);
    ASSERT_EQ(v->playerCount(), 1);
    EXPECT_DOUBLE_EQ(v->player(0)->increment(), 1.0);
    voices()->stopVoices(true);
    engine->setSingleKeyOverride(-1);
    v = noteOn(72);
    ASSERT_EQ(v->playerCount(), 1);
    EXPECT_NEAR(v->player(0)->rootFrequency(), 440.0 * std::exp2(3.0 / 12.0), 1e-9);
}

TEST_F(SamplerPlayerTest, NormalisingGainsAndPan)
{
    Krv::SampleMetaData d;
    Krv::Region r;
    float l0 = 0.0f, r0 = 0.0f, l1 = 0.0f, r1 = 0.0f;
    Engine::regionGains(d, r, 1.0f, l0, r0);
    d.normalize = true;
    d.peak = 0.5f;
    Engine::regionGains(d, r, 1.0f, l1, r1);
    EXPECT_FLOAT_EQ(l1, 2.0f * l0);
    EXPECT_FLOAT_EQ(r1, 2.0f * r0);
    // A normalised sample without a positive peak plays at its level, not at an infinite gain.
    d.peak = 0.0f;
    d.level = -6;
    Engine::regionGains(d, r, 1.0f, l1, r1);
    EXPECT_NEAR(l1, l0 * std::pow(10.0f, -0.3f), 1e-6f);
    d.normalize = false;
    d.level = 0;
    r.pan = 0;
    r.gain = 6;
    Engine::regionGains(d, r, 0.5f, l1, r1);
    EXPECT_NEAR(l1, 0.5f * std::pow(10.0f, 0.3f), 1e-5f);
    EXPECT_EQ(r1, 0.0f);
    // Transpose and fine tune move the root key.
    r.transpose = 24;
    r.fineTune = -50;
    d.rootKey = 57;
    d.tuning = 50;
    EXPECT_DOUBLE_EQ(Engine::rootFrequency(d, r), 880.0);
}

TEST_F(SamplerPlayerTest, WithTheWorkerHeldANotePlaysItsHeadAndResumesWhereItStopped)
{
    const std::vector<float> s = pattern(30000);
    const std::string path = package.addFloat(s, 1);
    makeEngine(regionJson(path, 0, 127));
    Krv::SampleStreamerThread::instance().hold(true);
    ASSERT_NE(noteOn(60), nullptr);
    render(8192 + 512, false);
    const float g = centreGain();
    // Every frame of the head but the last, whose interpolation needs the frame after it.
    for (std::size_t n = 0; n < 8191; ++n)
        ASSERT_NEAR(left[n], s[n] * g, 1e-6f) << n;
    // Short of data: silence, never stale frames.
    for (std::size_t n = 8191; n < left.size(); ++n)
        ASSERT_EQ(left[n], 0.0f) << n;
    EXPECT_EQ(voices()->getActiveCount(), 1);
    Krv::SampleStreamerThread::instance().hold(false);
    waitForWorker();
    const std::size_t before = left.size();
    render(1024);
    // Play resumes at the frame after the last one played.
    for (std::size_t n = 0; n < 1024; ++n)
        ASSERT_NEAR(left[before + n], s[8191 + n] * g, 1e-6f) << n;
}

// A region that starts at a later slice, or reversed at an earlier slice's end, sounds at once
// from its head, as a whole-sample region does.
TEST_F(SamplerPlayerTest, WithTheWorkerHeldASlicedRegionPlaysItsHead)
{
    const std::vector<float> s = pattern(44100);
    const std::string path = package.addFloat(s, 1, "\"B\":true,\"b\":4,\"h\":[0,11025,22050,33075]");
    makeEngine(regionJson(path, 0, 60, "\"SS\":1,\"SE\":3") + "," + regionJson(path, 61, 127, "\"SS\":0,\"SE\":2,\"i\":true"));
    // The reversed region as it plays with the worker serving it.
    ASSERT_NE(noteOn(100), nullptr);
    render(256);
    const std::vector<float> reversed = left;
    ASSERT_NE(reversed[10], 0.0f);
    voices()->stopVoices(true);
    waitForWorker();
    render(128);
    left.clear();

    Krv::SampleStreamerThread::instance().hold(true);
    const float g = centreGain();
    ASSERT_NE(noteOn(60), nullptr);
    render(512, false);
    for (std::size_t n = 0; n < 511; ++n)
        ASSERT_NEAR(left[n], s[11025 + n] * g, 1e-6f) << n;
    voices()->stopVoices(true);
    render(128, false);
    left.clear();
    ASSERT_NE(noteOn(100), nullptr);
    render(256, false);
    for (std::size_t n = 0; n < 255; ++n)
        ASSERT_EQ(left[n], reversed[n]) << n;
}

TEST_F(SamplerPlayerTest, RegionsWithoutASampleAreSkippedAndTheOthersSound)
{
    const std::string path = package.addFloat(std::vector<float>(1000, 0.5f), 1);
    makeEngine(regionJson("missing.krvs", 0, 127) + "," + regionJson("../outside.krvs", 0, 127) + "," +
               regionJson(path, 0, 127));
    Krv::Sampler::Voice* v = noteOn(60);
    EXPECT_EQ(v->playerCount(), 1);
    EXPECT_EQ(engine->getSkippedTriggers(), 2u);
    render(128);
    EXPECT_NEAR(left[10], 0.5f * centreGain(), 1e-6f);
}

// Every edit publishes the list again and every bounds lookup resolves the sample: a missing one
// is still shown once for the multisample in place, and once more when a multisample is read anew.
TEST_F(SamplerPlayerTest, AMissingSampleIsShownOncePerMultisample)
{
    const std::string path = package.addFloat(std::vector<float>(1000, 0.5f), 1);
    MessageCapture messages;
    const std::string regions = regionJson("gone.krvs", 0, 127) + "," + regionJson(path, 0, 127);
    makeEngine(regions);
    uint32_t start = 0;
    uint32_t end = 0;
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(engine->getRegionBounds(0, start, end));
        engine->setRegionReverse(1, round % 2 == 0);
    }
    EXPECT_TRUE(engine->getRegionBounds(1, start, end)) << "the present sample still resolves";
    auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.rfind("Missing sample: samples/gone.krvs in the content package ", 0), 0u) << shown[0].text;

    picojson::value v;
    ASSERT_EQ(picojson::parse(v, "{\"name\":\"T\",\"r\":[" + regions + "]}"), "");
    ASSERT_TRUE(engine->readMultiSample(v));
    EXPECT_FALSE(engine->getRegionBounds(0, start, end));
    EXPECT_EQ(messages.messages().size(), 2u);
}

} // namespace
} // namespace KrvTest

namespace KrvTest {
namespace {

TEST_F(SamplerPlayerTest, WaveformProviderHandsOutTheFirstRegionsSampleNormalised)
{
    std::vector<float> s = {0.1f, -0.2f, 0.25f, 0.5f, -0.4f, 0.05f};
    const std::string path = package.addFloat(s, 2, "\"z\":true,\"m\":0.5");
    makeEngine(regionJson(path, 0, 127) + "," + regionJson("other.krvs", 0, 127));
    std::unique_ptr<Sunfold::SampleProvider> provider(engine->getWaveformProvider(0, 100, 1));
    ASSERT_NE(provider, nullptr);
    ASSERT_EQ(provider->getLength(), 6);
    for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_FLOAT_EQ(provider->getSample(static_cast<std::int64_t>(i)), s[i] / 0.5f) << i;
    EXPECT_EQ(provider->getSample(6), 0.0f);
    EXPECT_EQ(provider->getSample(-1), 0.0f);
    EXPECT_EQ(provider->getNumChannels(), 2) << "the view asks through the base";
    EXPECT_EQ(engine->getWaveformName(0), path.substr(0, path.size() - 5));
}

} // namespace
} // namespace KrvTest

namespace KrvTest {
namespace {

TEST_F(SamplerPlayerTest, AReplacedRegionListLivesUntilItsLastPlayerIsGivenBack)
{
    const std::vector<float> s = pattern(40000);
    const std::string path = package.addFloat(s, 1);
    makeEngine(regionJson(path, 0, 127));
    ASSERT_NE(noteOn(60), nullptr);
    render(1024);
    // Another multisample while the note sounds: the sounding player keeps its regions.
    picojson::value other;
    ASSERT_EQ(picojson::parse(other, "{\"name\":\"Other\",\"r\":[" + regionJson(path, 100, 127) + "]}"), "");
    ASSERT_TRUE(engine->readMultiSample(other));
    engine->addRegion(Krv::Region());
    EXPECT_GT(engine->collectRetired(), 0u);
    render(2048);
    const float g = centreGain();
    for (std::size_t n = 0; n < left.size(); ++n)
        ASSERT_NEAR(left[n], s[n] * g, 1e-6f) << n;
    // A new note plays from the new list (nothing at key 60 now).
    EXPECT_EQ(noteOn(60)->playerCount(), 0);
    voices()->stopVoices(true);
    waitForWorker();
    render(128); // the module's audio side takes the newest list and lets the old ones go
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (engine->collectRetired() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(engine->collectRetired(), 0u);
}

} // namespace
} // namespace KrvTest

namespace KrvTest {
namespace {

TEST_F(SamplerPlayerTest, RegionsByNameBoundsAndEdits)
{
    const std::string sliced = package.addFloat(pattern(4000), 1, "\"B\":true,\"b\":4,\"h\":[0,1000,2000,3000]");
    const std::string plain = package.addFloat(pattern(500), 1);
    std::filesystem::create_directories(package.folder() + "multisamples/sub");
    package.write("multisamples/sub/Kit.krvm", "{\"name\":\"Kit\",\"r\":[" + regionJson(sliced, 0, 60, "\"SS\":1,\"SE\":3") +
                                                   "," + regionJson(plain, 61, 127, "\"S\":100,\"E\":900") + "]}");
    makeEngine(regionJson(plain, 0, 127));
    EXPECT_FALSE(engine->loadMultiSampleByName("sub/Missing"));
    EXPECT_EQ(engine->getRegionCount(), 1u);
    ASSERT_TRUE(engine->loadMultiSampleByName("sub/Kit.old"));
    EXPECT_EQ(engine->getMultiSample().name, "Kit");
    ASSERT_EQ(engine->getRegionCount(), 2u);
    EXPECT_EQ(engine->getRegion(2), nullptr);
    uint32_t start = 0;
    uint32_t end = 0;
    ASSERT_TRUE(engine->getRegionBounds(0, start, end));
    EXPECT_EQ(start, 1000u);
    EXPECT_EQ(end, 3000u);
    ASSERT_TRUE(engine->getRegionBounds(1, start, end));
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(end, 500u);
    // A sliced sample's bound moves to the nearest slice point.
    engine->setRegionBounds(0, true, 3900);
    EXPECT_EQ(engine->getRegion(0)->sliceEnd, 3);
    engine->setRegionBounds(0, false, 1600);
    EXPECT_EQ(engine->getRegion(0)->sliceStart, 2);
    EXPECT_TRUE(engine->getRegion(0)->modified);
    engine->setRegionBounds(1, false, 200);
    EXPECT_EQ(engine->getRegion(1)->sampleStart, 200);
    // The edited region plays from its new start.
    Krv::Sampler::Voice* v = noteOn(100);
    ASSERT_EQ(v->playerCount(), 1);
    EXPECT_EQ(engine->getPlayPosition(1), 200u);
}

// A state naming a multisample that does not load (no package of its id, a package without it, a
// file that is not JSON) leaves the regions that played, keeps the state's name and saves it alone
// (the regions playing meanwhile are not its own); the user is told once per name, the damaged
// file by its package. Read again once the package holds it, the saved state plays it.
TEST_F(SamplerPlayerTest, AStatesMultisampleThatDoesNotLoadKeepsItsNameUntilThePackageHoldsIt)
{
    const std::string plain = package.addFloat(pattern(500), 1);
    package.write("multisamples/Broken.krvm", "this is no multisample");
    // A package of the id "Nope", not yet in the project.
    TempDir other("krv-sampler-nope");
    std::filesystem::create_directories(other.file("multisamples"));
    std::filesystem::create_directories(other.file("samples"));
    std::ofstream(other.file("contentDescription.json")) << R"({"name": "Nope", "expansionID": "Nope"})";
    std::filesystem::copy_file(package.folder() + "samples/" + plain, other.file("samples/" + plain));
    std::filesystem::copy_file(package.folder() + "samples/" + plain.substr(0, plain.size() - 4) + "raw",
                               other.file("samples/" + plain.substr(0, plain.size() - 4) + "raw"));
    makeEngine(regionJson(plain, 0, 127));
    const struct {
        const char* name;
        const char* reference;
        const char* told; // the words of the one message; null: none
    } rows[] = {
        {"no package of its id", "<Nope>/Kit", "no content package Nope is loaded"},
        {"its package holds no such file", "Missing", "holds no multisamples/Missing.krvm"},
        {"its file is damaged",
         "Broken",
         "multisamples/Broken.krvm cannot be read (it is not JSON: syntax error at line 1"},
        {"the same name again", "<Nope>/Kit", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MessageCapture messages;
        picojson::value state;
        ASSERT_EQ(picojson::parse(state, std::string(R"({"multisample": ")") + row.reference + R"("})"), "");
        engine->loadState(state, true);
        EXPECT_TRUE(engine->isReferenceUnresolved());
        EXPECT_EQ(engine->getMultiSampleReference(), row.reference);
        ASSERT_EQ(engine->getRegionCount(), 1u) << "the regions that played stay";
        Krv::Sampler::Voice* voice = noteOn(60);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->playerCount(), 1) << "and play";
        voices()->stopVoices(true);
        picojson::value saved(picojson::object_type);
        engine->saveState(saved);
        EXPECT_EQ(saved.get("multisample").get<std::string>(), row.reference);
        EXPECT_FALSE(saved.contains("multisampleState")) << "the name is saved alone";
        const auto shown = messages.messages();
        if (row.told == nullptr) {
            EXPECT_TRUE(shown.empty()) << "told once: " << shown.front().text;
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(row.told), std::string::npos) << shown[0].text;
        EXPECT_EQ(shown[0].caption, "Korvu Engine");
    }

    // The package comes: a module reading the saved state plays its multisample and saves the name
    // it was loaded by, though the file names itself "Kit".
    package.write("multisamples/Missing.krvm", "{\"name\":\"Missing\",\"r\":[" + regionJson(plain, 0, 59) + "]}");
    std::ofstream(other.file("multisamples/Kit.krvm"))
        << "{\"name\":\"Kit\",\"r\":[" + regionJson("<Nope>/" + plain, 60, 127, "\"S\":1,\"E\":400") + "]}";
    ASSERT_NE(project.addContent(other.path() + "/", ""), nullptr);
    for (const char* reference : {"<Nope>/Kit", "Missing"}) {
        SCOPED_TRACE(reference);
        picojson::value state;
        ASSERT_EQ(picojson::parse(state, std::string(R"({"multisample": ")") + reference + R"("})"), "");
        Engine again(&registry, std::string("again ") + reference);
        again.attachToEvents(&hub);
        again.loadState(state, true);
        EXPECT_FALSE(again.isReferenceUnresolved());
        EXPECT_EQ(again.getRegionCount(), 1u);
        picojson::value saved(picojson::object_type);
        again.saveState(saved);
        EXPECT_EQ(saved.get("multisample").get<std::string>(), reference);
        again.detachFromEvents();
    }

    // An edit of the regions gives the kept name way: they are what the module saves now.
    engine->addRegion(Krv::Region());
    EXPECT_FALSE(engine->isReferenceUnresolved());
    picojson::value edited(picojson::object_type);
    engine->saveState(edited);
    EXPECT_EQ(edited.get("multisample").get<std::string>(), "T");
    ASSERT_TRUE(edited.contains("multisampleState"));
    EXPECT_EQ(edited.get("multisampleState").get("r").get<picojson::array>().size(), 2u);
}

} // namespace
} // namespace KrvTest
