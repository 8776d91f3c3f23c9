// Notes that sound from their first frame with the streaming worker held: a region looped from its
// start frame, one looped from frame 100 with a crossfade, and a forward region turned round by
// the module's Reverse (set, and with Reverse the target of a modulation link). Each plays the
// frames its head covers equal, sample for sample, to what the region's source delivers (its
// looped or reversed read), with no underrun counted. And a host that goes offline at a later
// block: from that block on the reader waits for the worker.

#include "SamplerTestSupport.h"

#include "engine/events/PluginEvents.h"
#include "framework/dsp/Dsp.h"
#include "framework/thread/MainThread.h"
#include "sampler/sample/RawDataSource.h"
#include "sampler/stream/SamplePreloader.h"
#include "sampler/stream/SampleStreamer.h"
#include "support/engine/TestModulator.h"

#include <thread>

namespace KrvTest {
namespace {

using Krv::Sampler::Engine;

std::vector<float> headPattern(std::size_t count)
{
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = 0.7f * std::sin(0.013f * static_cast<float>(i)) + 0.2f * std::sin(0.29f * static_cast<float>(i));
    return v;
}

class SamplerHeadTest : public SamplerModuleFixture {
protected:
    // Both region and voice gains at level 0 dB, pan centre, Level 1, Pan centre.
    static float centreGain() { return Sunfold::Dsp::fastSin5(0.5f) * voiceGain(); }

    // What the region's source delivers for its first frames, read as the worker reads it: in
    // blocks, through the source's loop, crossfade and direction.
    std::vector<float> sourceRead(const std::string& path, int region, bool reverse, std::size_t frames)
    {
        const Krv::Region& r = *engine->getRegion(static_cast<std::size_t>(region));
        Krv::RawDataSource source;
        EXPECT_TRUE(source.prepare(content, "samples/" + path));
        Krv::SamplePreloader::setUpSource(source, *source.getMetaData(), r, reverse);
        EXPECT_TRUE(source.openData());
        source.setPosition(reverse ? source.getRangeEnd() : source.getRangeStart());
        std::vector<float> out(frames);
        for (std::size_t done = 0; done < frames;) {
            const auto n = static_cast<uint32_t>(std::min<std::size_t>(777, frames - done));
            source.read(out.data() + done, n);
            done += n;
        }
        source.closeData();
        return out;
    }

    // Reverse set as the host's main thread sets it.
    void setReverse(float value)
    {
        Sunfold::MainThread::Lock lock;
        engine->setParameter(Engine::kReverse, value);
    }

    // The module goes (before the next one is made).
    void dropEngine()
    {
        if (!engine)
            return;
        engine->detachFromEvents();
        delete engine;
        engine = nullptr;
    }

    // Plays the note with the worker held and checks the frames its head covers against the read.
    void expectHeadPlays(const std::vector<float>& expected, std::size_t covered, const char* what)
    {
        Krv::SampleStreamerThread::instance().hold(true);
        const uint64_t underrunsBefore = Krv::SampleStreamer::totalUnderruns();
        left.clear();
        ASSERT_NE(noteOn(60), nullptr) << what;
        // Chunks of 128 frames: the last whole chunk of the head needs the next frames for its
        // interpolation and look-ahead, so the head covers all but its last chunk.
        render(static_cast<int>(covered), false);
        const float g = centreGain();
        for (std::size_t n = 0; n < covered; ++n)
            ASSERT_NEAR(left[n], expected[n] * g, 1e-6f) << what << " frame " << n;
        EXPECT_EQ(Krv::SampleStreamer::totalUnderruns(), underrunsBefore) << what;
        voices()->stopVoices(true);
        Krv::SampleStreamerThread::instance().hold(false);
        waitForWorker();
    }
};

TEST_F(SamplerHeadTest, LoopedRegionsPlayTheirLoopedReadFromTheHead)
{
    struct Case {
        const char* what;
        std::size_t length;
        const char* loop;
        std::size_t covered;
    };
    const Case cases[] = {
        // Looped from its start frame: the whole head is the loop, read round and round.
        {"loop from 0", 20000, "\"l\":[{\"s\":0,\"l\":3000,\"x\":0,\"m\":1}]", 8064},
        // Looped from frame 100 with a linear crossfade of 64 frames before the loop end.
        {"loop from 100, linear fade", 20000, "\"l\":[{\"s\":100,\"l\":2500,\"x\":64,\"m\":1}]", 8064},
        // The same with the square-root fade, in a sample shorter than the head.
        {"loop from 100, root fade, short sample", 4000, "\"l\":[{\"s\":100,\"l\":1000,\"x\":100,\"m\":0}]", 8064},
    };
    for (const Case& c : cases) {
        const std::string path = package.addFloat(headPattern(c.length), 1, c.loop);
        makeEngine(regionJson(path, 0, 127, "\"li\":0"));
        const std::vector<float> expected = sourceRead(path, 0, false, c.covered);
        expectHeadPlays(expected, c.covered, c.what);
        dropEngine();
    }
}

TEST_F(SamplerHeadTest, AForwardRegionTurnedRoundByReversePlaysItsReversedReadFromTheHead)
{
    const std::size_t length = 20000;
    const std::string path = package.addFloat(headPattern(length), 1);
    makeEngine(regionJson(path, 0, 127));
    EXPECT_FALSE(engine->holdsTurnedHeads());
    setReverse(1.0f);
    EXPECT_TRUE(engine->holdsTurnedHeads());
    expectHeadPlays(sourceRead(path, 0, true, 8064), 8064, "Reverse set");
    // A short region plays its whole length from the head.
    dropEngine();
    makeEngine(regionJson(path, 0, 127, "\"S\":500,\"E\":3500"));
    setReverse(1.0f);
    const std::vector<float> shortRead = sourceRead(path, 0, true, 3000);
    expectHeadPlays(shortRead, 3000, "short region");
    // Reverse back at 0 drops the heads of the other direction.
    setReverse(0.0f);
    EXPECT_FALSE(engine->holdsTurnedHeads());
}

// Reverse reached through a link alone (its stored value stays 0): the link row is enough for
// every region to hold the head of the other direction, which a note the link turns round starts
// from; a note turned round plays from such a head as the test above shows.
TEST_F(SamplerHeadTest, ALinkToReverseKeepsEveryRegionsHeadForTheOtherDirection)
{
    const std::string path = package.addFloat(headPattern(20000), 1);
    makeEngine(regionJson(path, 0, 127));
    EXPECT_FALSE(engine->holdsTurnedHeads());

    TestModulator modulator(&registry, "mod-reverse");
    modulator.setProcessingLevel(1);
    modulator.attachToEvents(&hub);
    modulator.setOutput(0, 1.0f);
    hub.createLink.notify(this, Krv::PluginEvents::LinkCreation(&modulator, engine, Engine::kReverse, 0));
    // The module looks at its links on a main-thread timer; this is that look.
    engine->updateTurnedHeads();
    EXPECT_TRUE(engine->holdsTurnedHeads());
    EXPECT_EQ(engine->getParameter(Engine::kReverse), 0.0f);
    // The published regions carry the head a note turned round starts from: the reversed read.
    Krv::Sampler::RegionSnapshot* snapshot = engine->currentSnapshot();
    ASSERT_NE(snapshot, nullptr);
    const Krv::SamplePreloader::Head& turned = snapshot->region(0).turnedHead;
    ASSERT_TRUE(turned);
    EXPECT_TRUE(turned->getKey().reverse);
    const std::vector<float> read = sourceRead(path, 0, true, 8192);
    ASSERT_EQ(turned->getFrames(), 8192u);
    for (std::size_t n = 0; n < 8192; ++n)
        ASSERT_EQ(turned->getData()[n], read[n]) << n;

    modulator.removeLinkRow(0);
    engine->updateTurnedHeads();
    EXPECT_FALSE(engine->holdsTurnedHeads());
    modulator.detachFromEvents();
}

// A host that renders in real time at first and offline from a later block on (an export started
// without a suspend): in real time a note short of data plays silence and goes on where it
// stopped; from the block the host says offline on, the reader waits for the worker and the
// render is whole.
TEST_F(SamplerHeadTest, FromTheBlockTheHostRendersOfflineOnTheReaderWaitsForTheWorker)
{
    const std::vector<float> s = headPattern(60000);
    const std::string path = package.addFloat(s, 1);
    makeEngine(regionJson(path, 0, 127));
    Krv::SampleStreamerThread::instance().hold(true);
    ASSERT_NE(noteOn(60), nullptr);
    render(8192 + 1024, false);
    const float g = centreGain();
    for (std::size_t n = 8191; n < left.size(); ++n)
        ASSERT_EQ(left[n], 0.0f) << "real time never waits: frame " << n;

    host.offline = true;
    // The worker comes back only while the next blocks already wait for it.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Krv::SampleStreamerThread::instance().hold(false);
    });
    const uint64_t underrunsBefore = Krv::SampleStreamer::totalUnderruns();
    const std::size_t before = left.size();
    render(40000, false, 512);
    release.join();
    EXPECT_EQ(Krv::SampleStreamer::totalUnderruns(), underrunsBefore);
    // Play goes on at the frame after the last one played, with nothing missing.
    for (std::size_t n = 0; n < 40000; ++n)
        ASSERT_NEAR(left[before + n], s[8191 + n] * g, 1e-6f) << n;
}

} // namespace
} // namespace KrvTest
