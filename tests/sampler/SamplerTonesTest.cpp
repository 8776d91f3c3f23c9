// End to end through an instrument: a multisample "Tones" made by the test (sine tones at root keys
// 48, 60 and 72, 16-bit and float, one looped, one stereo, one release region) in a folder
// package, loaded through a preset into a layer's "@Sampler". The pitch of notes 60, 67 and 72,
// the first frames at the root key against the sample, the looped note holding its level, the
// release region after note-off, and a note started under a held pitch wheel.

#include "engine/InstrumentFixture.h"

#include "SamplerTestSupport.h"

#include "engine/factory/PluginFactory.h"
#include "engine/project/KrvProject.h"
#include "sampler/engine/RegisterSampler.h"
#include "support/Eventually.h"

#include <numbers>

namespace KrvTest {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// The real sampler is registered before the engine fixture registers its stand-in of the same id.
struct SamplerRegisteredFirst {
    SamplerRegisteredFirst()
    {
        Krv::PluginFactory::instance();
        Krv::registerSamplerClasses();
    }
};

double magnitudeAt(const std::vector<float>& x, std::size_t from, std::size_t count, double f)
{
    const double w = 2.0 * std::numbers::pi * f / kRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2);
}

// The strongest frequency between lo and hi: a 1 Hz scan, then a parabola through the best bin.
double peakFrequency(const std::vector<float>& x, std::size_t from, std::size_t count, double lo, double hi)
{
    double best = 0.0;
    double bestF = lo;
    for (double f = lo; f <= hi; f += 1.0) {
        const double m = magnitudeAt(x, from, count, f);
        if (m > best) {
            best = m;
            bestF = f;
        }
    }
    const double a = magnitudeAt(x, from, count, bestF - 1.0);
    const double c = magnitudeAt(x, from, count, bestF + 1.0);
    const double d = a - 2.0 * best + c;
    return d != 0.0 ? bestF + 0.5 * (a - c) / d : bestF;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(count));
}

double keyFrequency(int key)
{
    return 440.0 * std::exp2((key - 69) / 12.0);
}

class SamplerTonesTest : private SamplerRegisteredFirst, public InstrumentFixture {
protected:
    SamplerTonesTest()
    {
        host.blockSize = kBlock;
        writeTones();
        project = std::make_unique<Krv::KrvProject>(&hub);
        content = project->addContent(package.folder(), "");
        activate();
    }
    ~SamplerTonesTest() override
    {
        instrument.reset();
        project.reset();
    }

    void writeTones()
    {
        const std::size_t frames = 48000; // a second of each
        // Root 48, 16-bit, looped over its second half (whole cycles of 130.81 Hz are not needed:
        // the level is what is measured).
        std::vector<int16_t> low(frames);
        for (std::size_t i = 0; i < frames; ++i)
            low[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * keyFrequency(48) * i / kRate)));
        const std::string lowPath = package.addPcm16(low, 1, "\"l\":[{\"s\":24000,\"l\":22000,\"x\":0,\"m\":0}]", 48000, 48);
        // Root 60, float, stereo.
        middle.resize(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * keyFrequency(60) * i / kRate));
            middle[2 * i] = v;
            middle[2 * i + 1] = 0.5f * v;
        }
        const std::string middlePath = package.addFloat(middle, 2, "", 48000, 60);
        // Root 72, float, mono.
        std::vector<float> high(frames);
        for (std::size_t i = 0; i < frames; ++i)
            high[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * keyFrequency(72) * i / kRate));
        const std::string highPath = package.addFloat(high, 1, "", 48000, 72);
        // The release region: a quarter second of 1760 Hz with root key 60, so that it sounds at
        // 1760 Hz after note 60.
        std::vector<float> release(12000);
        for (std::size_t i = 0; i < release.size(); ++i)
            release[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * keyFrequency(93) * i / kRate));
        const std::string releasePath = package.addFloat(release, 1, "", 48000, 60);

        package.write("multisamples/Tones.krvm",
                      "{\"name\":\"Tones\",\"r\":[" + regionJson(lowPath, 0, 54, "\"li\":0") + "," +
                          regionJson(middlePath, 55, 64) + "," + regionJson(highPath, 65, 127) + "," +
                          regionJson(releasePath, 0, 127, "\"g\":1") + "]}");
        std::filesystem::create_directories(package.folder() + "presets");
        package.write("presets/Tones.krvp", R"({
  "path": "@KrvInstrument", "uid": "Tones", "programName": "Tones", "parameters": [0.5, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0],
  "mods": [], "midiPlayers": [], "fxs": {"a": []},
  "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
    "oscs": [{"path": "@Sampler", "uid": "L1.smp", "multisample": "Tones",
              "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}],
    "fxs": {"a": []}, "mods": []}]
})");
    }

    Krv::Sampler::Engine* loadTones()
    {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        EXPECT_TRUE(instrument->loadPreset("Tones.krvp", content, false));
        return samplerOfLayer();
    }
    Krv::Sampler::Engine* samplerOfLayer()
    {
        Krv::KrvLayer* layer = instrument->getLayers().modules().empty() ? nullptr : instrument->getLayers().modules()[0];
        if (!layer || layer->getOscillators().modules().empty())
            return nullptr;
        return dynamic_cast<Krv::Sampler::Engine*>(layer->getOscillators().modules()[0]);
    }

    // Blocks appended to out; a note event at the start of the first block when status is not 0.
    void play(int blocks, std::uint8_t status = 0, std::uint8_t note = 0)
    {
        for (int b = 0; b < blocks; ++b) {
            EventList events;
            if (b == 0 && status != 0)
                events.note(0, status, note, status == 0x90 ? 100 : 0);
            render(kBlock, b == 0 && status != 0 ? &events : nullptr);
            outLeft.insert(outLeft.end(), left.begin(), left.end());
            outRight.insert(outRight.end(), right.begin(), right.end());
            waitForStreams();
        }
    }

    // Lets the worker serve what the block asked for, so that no block underruns: until nothing is
    // queued or pending, not for a while (which a busy machine outlasts).
    void waitForStreams()
    {
        Krv::Sampler::Engine* sampler = samplerOfLayer();
        EXPECT_TRUE(eventually([&] { return !streamsPending(sampler ? sampler->getVoiceManager() : nullptr); }))
            << "the worker did not serve its requests";
    }

    SamplerPackage package;
    std::unique_ptr<Krv::KrvProject> project;
    Krv::KrvExpansion* content = nullptr;
    std::vector<float> middle;
    std::vector<float> outLeft;
    std::vector<float> outRight;
};

TEST_F(SamplerTonesTest, NotesSoundAtTheirPitches)
{
    Krv::Sampler::Engine* sampler = loadTones();
    ASSERT_NE(sampler, nullptr);
    ASSERT_EQ(sampler->getMultiSample().regions.size(), 4u);
    const struct {
        int note;
        double hz;
    } rows[] = {{60, 261.63}, {67, 392.00}, {72, 523.25}};
    for (const auto& r : rows) {
        outLeft.clear();
        outRight.clear();
        play(140, 0x90, static_cast<std::uint8_t>(r.note));
        const double f = peakFrequency(outLeft, 1024, 16384, r.hz - 30.0, r.hz + 30.0);
        EXPECT_NEAR(f, r.hz, 0.5) << "note " << r.note;
        play(1, 0x80, static_cast<std::uint8_t>(r.note));
        play(30);
    }
    EXPECT_EQ(sampler->getSkippedTriggers(), 0u);
}

TEST_F(SamplerTonesTest, RootKeyFramesFollowTheSample)
{
    ASSERT_NE(loadTones(), nullptr);
    play(10, 0x90, 60);
    // One gain for the whole stretch: the ratio at a loud frame.
    std::size_t k = 0;
    for (std::size_t i = 0; i < 1000; ++i)
        if (std::fabs(middle[2 * i]) > std::fabs(middle[2 * k]))
            k = i;
    const float gainLeft = outLeft[k] / middle[2 * k];
    const float gainRight = outRight[k] / middle[2 * k + 1];
    EXPECT_GT(gainLeft, 0.1f);
    for (std::size_t i = 0; i < 1000; ++i) {
        ASSERT_NEAR(outLeft[i], middle[2 * i] * gainLeft, 1e-6f) << i;
        ASSERT_NEAR(outRight[i], middle[2 * i + 1] * gainRight, 1e-6f) << i;
    }
}

TEST_F(SamplerTonesTest, LoopedNoteHoldsItsLevel)
{
    ASSERT_NE(loadTones(), nullptr);
    const int blocks = static_cast<int>(2.2 * kRate / kBlock);
    play(blocks, 0x90, 48);
    const double early = rms(outLeft, static_cast<std::size_t>(0.5 * kRate), 4800);
    const double late = rms(outLeft, static_cast<std::size_t>(2.0 * kRate), 4800);
    ASSERT_GT(early, 0.01);
    EXPECT_NEAR(20.0 * std::log10(late / early), 0.0, 1.0);
}

TEST_F(SamplerTonesTest, ReleaseRegionSoundsAfterNoteOff)
{
    ASSERT_NE(loadTones(), nullptr);
    play(20, 0x90, 60);
    const std::size_t off = outLeft.size();
    play(40, 0x80, 60);
    const double releaseHz = keyFrequency(93);
    const double before = magnitudeAt(outLeft, off - 2048, 2048, releaseHz);
    const double after = magnitudeAt(outLeft, off + 256, 2048, releaseHz);
    EXPECT_GT(after, 50.0 * before + 1.0);
    EXPECT_NEAR(peakFrequency(outLeft, off + 256, 4096, releaseHz - 40.0, releaseHz + 40.0), releaseHz, 1.0);
}

TEST_F(SamplerTonesTest, NoteUnderAHeldWheelStartsBent)
{
    ASSERT_NE(loadTones(), nullptr);
    // The wheel all the way up (the instrument's upward range) in the block of note 69, before it.
    const int range = instrument->getPitchBendRangeUp();
    ASSERT_GT(range, 0);
    const double bent = 440.0 * std::exp2(range / 12.0);
    EventList events;
    events.note(0, 0xE0, 0x7F, 0x7F);
    events.note(0, 0x90, 69, 100);
    render(kBlock, &events);
    outLeft.insert(outLeft.end(), left.begin(), left.end());
    waitForStreams();
    play(139);
    EXPECT_NEAR(peakFrequency(outLeft, 0, 4096, bent - 40.0, bent + 40.0), bent, 1.0) << "from the first block";
    EXPECT_NEAR(peakFrequency(outLeft, 1024, 16384, bent - 30.0, bent + 30.0), bent, 0.5);
}

} // namespace
} // namespace KrvTest
