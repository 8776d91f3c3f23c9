// The preloader's heads, the player ring and its budget, the streaming worker and the hand-over
// that gives every player back exactly once.
#include "sampler/stream/SamplePreloader.h"
#include "sampler/stream/SampleStreamer.h"
#include "sampler/stream/SampleStreamerThread.h"

#include "sampler/multisample/MultiSample.h"
#include "sampler/sample/SampleMetaDataRegistry.h"
#include "sampler/sample/RawDataSource.h"
#include "StreamTestSupport.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using Krv::RawDataSource;
using Krv::Region;
using Krv::SamplePreloader;
using Krv::SampleStreamer;
using Krv::SampleStreamerThread;
using KrvTest::StreamPackage;

namespace {

// Waits (on the test thread) until the condition holds or five seconds pass.
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the clock, so one that already holds returns at once without
    // a sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An end of 0 stands for the whole sample: preloading replaces it with the sample's length.
Region regionOf(const std::string& samplePath, int32_t start = 0, int32_t end = 0, bool reverse = false)
{
    Region region;
    region.samplePath = samplePath;
    region.sampleStart = start;
    region.sampleEnd = end;
    region.reverse = reverse;
    return region;
}

// Counts completion calls: what a player's give-back would do.
class CountingCallback : public SampleStreamer::CompletionCallback {
public:
    // The worker's thread makes this call while the test thread polls the count, hence the atomic.
    void streamingCompleted() noexcept override { calls.fetch_add(1); }
    std::atomic<int> calls{0};
};

// The start of a forward player without a loop, as the region player makes it: the head (or
// nothing) into the ring, the source placed after it, the rest asked of the worker.
void startForward(SampleStreamer& streamer, RawDataSource& source, const SamplePreloader::Head& head,
                  uint32_t start, uint32_t length)
{
    // The order matters: reset sets the budget to the frames from start to length, the source is
    // then moved past the head, placeHead uses up part of the budget, and beginStreaming may hand
    // the source to the worker, so the position must be right by then.
    streamer.reset(&source, length - start, static_cast<int32_t>(start));
    // A head can hold more frames than the region has left, so it is cut to the region: with 8192
    // frames in the head, length 10000 and start 9000, only 1000 are placed.
    const uint64_t headFrames = head ? std::min<uint64_t>(head->getFrames(), length - start) : 0;
    source.setPosition(start + headFrames);
    // A null head places nothing, and the worker then has to deliver the region from its first
    // frame.
    const uint64_t placed = head ? streamer.placeHead(head->getData(), headFrames, false) : 0;
    streamer.beginStreaming(placed);
}

// ---- Preloader ----

class PreloaderTest : public ::testing::Test {
protected:
    StreamPackage package;
    // One preloader serves the whole process, so a head that a test does not release stays counted
    // for the tests that run after it.
    SamplePreloader& preloader = SamplePreloader::instance();
};

// Regions a and b differ only in their end, so they meet on the key 100; the third starts at 200
// and gets a head of its own.
TEST_F(PreloaderTest, RegionsOfOneSampleAndStartShareOneHeadUntilTheLastRelease)
{
    const std::string path = package.addFloatSample(KrvTest::patternSamples(20000), 1);
    Region a = regionOf(path, 100, 20000);
    Region b = regionOf(path, 100, 15000);
    Region other = regionOf(path, 200, 20000);

    const SamplePreloader::Head headA = preloader.preloadRegion(package.project(), a);
    const SamplePreloader::Head headB = preloader.preloadRegion(package.project(), b);
    const SamplePreloader::Head headOther = preloader.preloadRegion(package.project(), other);
    ASSERT_TRUE(headA);
    EXPECT_EQ(headA.get(), headB.get());
    EXPECT_NE(headA.get(), headOther.get());
    const auto* metaData = headA->getMetaData();
    EXPECT_EQ(preloader.useCount(metaData, 100), 2);
    EXPECT_EQ(preloader.find(metaData, 100).get(), headA.get());
    EXPECT_EQ(preloader.findHead(package.project(), b).get(), headA.get());

    // Each preload needs its own release: the count goes 2, 1, 0, and the head leaves the
    // preloader only at 0, while the head at 200 is untouched.
    preloader.releaseRegion(package.project(), a);
    EXPECT_EQ(preloader.useCount(metaData, 100), 1);
    EXPECT_EQ(preloader.find(metaData, 100).get(), headA.get());
    preloader.releaseRegion(package.project(), b);
    EXPECT_EQ(preloader.useCount(metaData, 100), 0);
    EXPECT_FALSE(preloader.find(metaData, 100));
    EXPECT_EQ(preloader.find(metaData, 200).get(), headOther.get());
    preloader.releaseRegion(package.project(), other);

    // A handle held elsewhere (a module's snapshot) keeps the head readable after its removal.
    EXPECT_EQ(headA->getStartFrame(), 100);
    EXPECT_EQ(headA->getData()[0], KrvTest::patternSamples(20000)[100]);
}

// A reversed region's head is its reversed read from its end: keyed at the end, holding the frames
// below it last first (all of them down to frame 0 for an end below 8192).
TEST_F(PreloaderTest, AReversedRegionKeysItsHeadAtItsEnd)
{
    const auto data = KrvTest::patternSamples(30000);
    const std::string path = package.addFloatSample(data, 1);
    struct Case {
        int32_t end;
        int32_t key;
        uint32_t frames;
    };
    // The ends lie below, at and above the head's limit. An end of 5000 leaves only 5000 frames
    // down to frame 0, while 20000 gives the full 8192, frames 19999 down to 11808.
    for (const Case& c : {Case{5000, 5000, 5000}, Case{8192, 8192, 8192}, Case{20000, 20000, 8192}}) {
        Region region = regionOf(path, 0, c.end, true);
        const SamplePreloader::Head head = preloader.preloadRegion(package.project(), region);
        ASSERT_TRUE(head) << c.end;
        EXPECT_EQ(SamplePreloader::headStart(region, *head->getMetaData()), c.key) << c.end;
        EXPECT_EQ(head->getStartFrame(), c.key);
        // Use counts and lookups of reversed heads take the direction as well as the key.
        EXPECT_EQ(preloader.useCount(head->getMetaData(), c.key, true), 1);
        ASSERT_EQ(head->getFrames(), c.frames);
        // The end is exclusive: for an end of 5000, the head's frame 0 is file frame 4999 and its
        // last, i = 4999, is file frame 0.
        for (uint32_t i = 0; i < c.frames; ++i)
            ASSERT_EQ(head->getData()[i], data[static_cast<std::size_t>(c.end) - 1 - i]) << c.end << " " << i;
        preloader.releaseRegion(package.project(), region);
        EXPECT_FALSE(preloader.find(head->getMetaData(), c.key, true)) << c.end;
    }
}

// The head starts where a player of the region starts reading: at its first slice for a sliced
// sample, and inside the sample for bounds that reach past it.
TEST_F(PreloaderTest, AHeadStartsAtTheFirstFrameAPlayerReads)
{
    const std::string sliced =
        package.addFloatSample(KrvTest::patternSamples(30000), 1, "\"B\":true,\"b\":4,\"h\":[0,5000,10000,20000]");
    const std::string plain = package.addFloatSample(KrvTest::patternSamples(6000), 1);
    struct Case {
        const char* what;
        std::string path;
        int32_t start, end, sliceStart, sliceEnd;
        bool reverse;
        int32_t key;
    };
    // The end slice is exclusive too. Slices 1 to 3 start at 5000 and stop where slice 3 starts,
    // so the reversed read is keyed at 20000; an end slice of 4, the number of slices, means the
    // sample's end at 30000. Plain bounds are clamped into the sample: 7000 becomes 6000, and -50
    // becomes 0.
    const Case cases[] = {
        {"slices 1 to 3", sliced, 0, 0, 1, 3, false, 5000},
        {"slices 1 to 3 reversed", sliced, 0, 0, 1, 3, true, 20000},
        {"slices 2 to the end reversed", sliced, 0, 0, 2, 4, true, 30000},
        {"bounds past the sample", plain, 7000, 9000, 0, 0, false, 6000},
        {"negative start", plain, -50, 3000, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        Region region = regionOf(c.path, c.start, c.end, c.reverse);
        region.sliceStart = c.sliceStart;
        region.sliceEnd = c.sliceEnd;
        const SamplePreloader::Head head = preloader.preloadRegion(package.project(), region);
        ASSERT_TRUE(head) << c.what;
        EXPECT_EQ(head->getStartFrame(), c.key) << c.what;
        // Preloading may change the region, so the lookup with the changed region must still reach
        // the same key; the release below relies on that as well.
        EXPECT_EQ(preloader.findHead(package.project(), region).get(), head.get()) << c.what;
        preloader.releaseRegion(package.project(), region);
        EXPECT_EQ(preloader.useCount(head->getMetaData(), c.key, c.reverse), 0) << c.what;
    }
}

TEST_F(PreloaderTest, AHeadHoldsAtMost8192FramesOfTheFileFromItsStart)
{
    // Shorter than the limit: 3000 stereo frames are 6000 interleaved floats, and the head must
    // hold them all, counting frames and not floats.
    const auto stereo = KrvTest::patternSamples(2 * 3000, 7);
    const std::string shortPath = package.addFloatSample(stereo, 2);
    Region whole = regionOf(shortPath);
    const SamplePreloader::Head shortHead = preloader.preloadRegion(package.project(), whole);
    ASSERT_TRUE(shortHead);
    EXPECT_EQ(shortHead->getFrames(), 3000u);
    EXPECT_EQ(shortHead->getChannels(), 2u);
    EXPECT_EQ(std::memcmp(shortHead->getData(), stereo.data(), stereo.size() * sizeof(float)), 0);

    const auto longData = KrvTest::patternSamples(40000, 9);
    // Longer than the limit: 39000 frames follow the start at 1000, of which the head keeps 8192,
    // beginning with file frame 1000.
    Region later = regionOf(package.addFloatSample(longData, 1), 1000, 40000);
    const SamplePreloader::Head longHead = preloader.preloadRegion(package.project(), later);
    ASSERT_TRUE(longHead);
    EXPECT_EQ(longHead->getFrames(), 8192u);
    EXPECT_EQ(std::memcmp(longHead->getData(), longData.data() + 1000, 8192 * sizeof(float)), 0);
    preloader.releaseRegion(package.project(), whole);
    preloader.releaseRegion(package.project(), later);
}

TEST_F(PreloaderTest, AWholeSampleRegionGetsTheLengthAsItsEndAndIsMarkedModified)
{
    // The region is left with start and end 0, so the preloader has to fill in the end, 1234, and
    // flag the change it made to the region.
    Region region = regionOf(package.addFloatSample(KrvTest::patternSamples(1234), 1));
    ASSERT_TRUE(preloader.preloadRegion(package.project(), region));
    EXPECT_EQ(region.sampleEnd, 1234);
    EXPECT_TRUE(region.modified);
    preloader.releaseRegion(package.project(), region);
}

TEST_F(PreloaderTest, MissingOrRefusedSamplesGetNoHeadAndKeepTheirBounds)
{
    KrvTest::MessageCapture capture;
    // The preloader is shared with other tests, so the size is compared with its value here and
    // not with zero.
    const std::size_t before = preloader.size();
    const std::string good = package.addFloatSample(KrvTest::patternSamples(100), 1);
    package.write("x.raw", std::string(400, '\0'));
    for (const std::string& path : {std::string("nothing-here.krvs"), std::string(""), std::string("C:/abs.krvs"),
                                   std::string("../" + good), std::string("/etc/passwd")}) {
        // A failed preload must leave the region as it was: an end written without a head would
        // turn an open whole-sample region into one with fixed bounds.
        Region region = regionOf(path);
        EXPECT_FALSE(preloader.preloadRegion(package.project(), region)) << path;
        EXPECT_EQ(region.sampleEnd, 0) << path;
        EXPECT_FALSE(region.modified) << path;
        preloader.releaseRegion(package.project(), region); // nothing to drop, nothing reported
    }
    EXPECT_EQ(preloader.size(), before);
    // Only the missing description is reported, once, by its load.
    EXPECT_EQ(capture.messages().size(), 1u);
}

TEST_F(PreloaderTest, AContentPrefixPicksThePackageOfTheSample)
{
    // A second package, "abcd", holding a sample of the same name as the first package's.
    KrvTest::TempDir second("krv-stream-second");
    std::filesystem::create_directories(second.file("samples"));
    // The expansionID is what the "<abcd>/" prefix of a sample path is matched with.
    std::ofstream(second.file("contentDescription.json")) << "{\"name\":\"Second\",\"expansionID\":\"abcd\"}";
    ASSERT_NE(package.project().addContent(second.path() + "/", ""), nullptr);
    const auto firstData = KrvTest::patternSamples(500, 1);
    const auto secondData = KrvTest::patternSamples(500, 2);
    const std::string name = package.addFloatSample(firstData, 1);
    // Same description name as in the first package but other sample data, so only the prefix can
    // tell the two apart.
    std::ofstream(second.file("samples/" + name), std::ios::binary)
        << "{\"k\":60,\"r\":44100,\"f\":3,\"d\":32,\"c\":1,\"e\":500,\"p\":\"second.raw\"}";
    std::ofstream(second.file("samples/second.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(secondData.data()), 500 * sizeof(float));

    Region first = regionOf(name);
    Region prefixed = regionOf("<abcd>/" + name);
    const SamplePreloader::Head firstHead = preloader.preloadRegion(package.project(), first);
    const SamplePreloader::Head secondHead = preloader.preloadRegion(package.project(), prefixed);
    ASSERT_TRUE(firstHead);
    ASSERT_TRUE(secondHead);
    // Heads hang on their description object. Both regions start at frame 0, so separate
    // descriptions are what keeps their heads from being shared.
    EXPECT_NE(firstHead->getMetaData(), secondHead->getMetaData());
    EXPECT_EQ(firstHead->getData()[7], firstData[7]);
    EXPECT_EQ(secondHead->getData()[7], secondData[7]);
    EXPECT_EQ(preloader.findHead(package.project(), prefixed).get(), secondHead.get());
    preloader.releaseRegion(package.project(), first);
    preloader.releaseRegion(package.project(), prefixed);
    EXPECT_FALSE(preloader.find(secondHead->getMetaData(), 0));
}

TEST_F(PreloaderTest, AMultisampleCountsEachRegionOnceAndReleasesOnlyWhatItPreloaded)
{
    const std::string path = package.addFloatSample(KrvTest::patternSamples(10000), 1);
    Krv::MultiSample multi;
    // The first two regions share the forward head at frame 0 although their ends differ; the
    // reversed one is keyed at its end, 10000. Three regions therefore make two heads, with counts
    // 2 and 1.
    multi.regions = {regionOf(path, 0, 10000), regionOf(path, 0, 5000), regionOf(path, 0, 10000, true)};
    multi.preloadAll(package.project());
    EXPECT_TRUE(multi.preloaded);
    // This handle also keeps the description reachable for the counts below, after the preloader
    // has dropped the head.
    const SamplePreloader::Head head = preloader.findHead(package.project(), multi.regions[0]);
    ASSERT_TRUE(head);
    EXPECT_EQ(preloader.useCount(head->getMetaData(), 0), 2);
    EXPECT_EQ(preloader.useCount(head->getMetaData(), 10000, true), 1);

    multi.releaseAll(package.project());
    EXPECT_FALSE(multi.preloaded);
    EXPECT_EQ(preloader.useCount(head->getMetaData(), 0), 0);
    // A second release drops nothing that another multisample may hold.
    Krv::MultiSample other;
    // The other multisample now holds the key that multi held, so a second release by multi that
    // still counted would take this count from 1 to 0.
    other.regions = {regionOf(path, 0, 10000)};
    other.preloadAll(package.project());
    multi.releaseAll(package.project());
    EXPECT_EQ(preloader.useCount(head->getMetaData(), 0), 1);
    other.releaseAll(package.project());
}

// ---- The ring's budget and reads, without a worker ----

class StreamerTest : public ::testing::Test {
protected:
    // The source lives on the heap because the streamer is given its address, which stays the same
    // when the owning pointer is returned.
    std::unique_ptr<RawDataSource> sourceOf(const std::vector<float>& samples, int channels,
                                            const std::string& extra = "")
    {
        auto source = std::make_unique<RawDataSource>();
        source->prepare(package.content(), "samples/" + package.addFloatSample(samples, channels, extra));
        return source;
    }

    StreamPackage package;
    // Without a worker nothing runs in the background, so budgets and positions can be checked
    // exactly after each call.
    SampleStreamer streamer{nullptr};
};

TEST_F(StreamerTest, TakeGrantsWholeFramesFromTheBudget)
{
    struct Case {
        int channels;
        uint64_t budgetFrames;
        uint64_t asked;
        uint64_t granted;
        uint64_t budgetAfter;
    };
    // The budget is kept in floats while take asks and grants in frames. Two channels and 500
    // frames make 1000 floats: asking for 65536 grants 500 and leaves 0. One channel and 1000
    // frames, asked for 10, leaves 990. An empty budget grants 0.
    for (const Case& c : {Case{2, 500, 65536, 500, 0}, Case{1, 1000, 10, 10, 990}, Case{2, 500, 500, 500, 0},
                          Case{2, 0, 10, 0, 0}}) {
        auto source = sourceOf(KrvTest::patternSamples(2000), c.channels);
        streamer.reset(source.get(), c.budgetFrames, 0);
        EXPECT_EQ(streamer.budget(), c.budgetFrames * static_cast<uint64_t>(c.channels));
        EXPECT_EQ(streamer.take(c.asked), c.granted);
        EXPECT_EQ(streamer.budget(), c.budgetAfter);
    }
}

TEST_F(StreamerTest, ALoopedSourceNeverRunsOutOfBudgetNorEnds)
{
    auto source = sourceOf(KrvTest::patternSamples(1000), 1, "\"l\":[{\"s\":100,\"l\":200,\"x\":0}]");
    // The loop runs from frame 100 to 300 and is set up before reset; the later checks depend on
    // the source being looped.
    source->setupLoop(0);
    ASSERT_NE(source->getLoopStart(), source->getLoopEnd());
    streamer.reset(source.get(), 1000, 0);
    // With a loop the request is granted in full although it is far above the 1000 frames of the
    // region, and the budget stays at 1000.
    EXPECT_EQ(streamer.take(65536), 65536u);
    EXPECT_EQ(streamer.budget(), 1000u);
    // commit stands in for the worker, publishing one float for each one read. 4000 steps go well
    // past the region's 1000 frames, and advance must still not report an end.
    for (int i = 0; i < 4000; ++i) {
        streamer.commit(1);
        ASSERT_TRUE(streamer.advance(1)) << i;
    }
    // The displayed position stays inside the loop once it has reached it.
    EXPECT_GE(streamer.position(), 100);
    EXPECT_LE(streamer.position(), 300);
}

TEST_F(StreamerTest, AdvanceReportsTheEndWhenTheRegionsFloatsAreUsed)
{
    const auto data = KrvTest::patternSamples(2 * 300);
    auto source = sourceOf(data, 2);
    streamer.reset(source.get(), 300, 0);
    // Placing the head draws on the same budget as the worker's refills: all 300 frames are in the
    // ring, so nothing is left to ask for.
    const uint64_t placed = streamer.placeHead(data.data(), 300, false);
    EXPECT_EQ(placed, 300u);
    EXPECT_EQ(streamer.budget(), 0u);
    // The region has 600 floats. After 598 one stereo frame is left, so advance returns true at
    // position 299; the last 2 floats use the region up and it returns false.
    EXPECT_TRUE(streamer.advance(598));
    EXPECT_EQ(streamer.position(), 299);
    EXPECT_FALSE(streamer.advance(2));
}

TEST_F(StreamerTest, PastTheEndOfTheDataTheReaderGetsSilenceWithoutAnUnderrun)
{
    const auto data = KrvTest::patternSamples(50);
    auto source = sourceOf(data, 1);
    streamer.reset(source.get(), 50, 0);
    streamer.placeHead(data.data(), 50, false);
    streamer.beginStreaming(50);
    ASSERT_EQ(streamer.waitFor(40), 40u);
    // The region still has 10 floats, so this is not the end yet.
    ASSERT_TRUE(streamer.advance(40));
    // 10 frames remain and the reader wants 16 more for its look-ahead.
    ASSERT_EQ(streamer.waitFor(26), 26u);
    // The plain index 40 + i works because reset starts the ring at index 0 and few floats have
    // been read.
    for (uint64_t i = 0; i < 10; ++i)
        EXPECT_EQ(streamer.ring()[40 + i], data[40 + i]);
    // The reader is given all 26 floats it asked for, 10 of data and 16 of zeros. Since the data
    // has ended and is not late, no underrun is counted.
    for (uint64_t i = 10; i < 26; ++i)
        EXPECT_EQ(streamer.ring()[40 + i], 0.0f);
    EXPECT_EQ(streamer.underruns(), 0u);
    EXPECT_FALSE(streamer.advance(10));
}

TEST_F(StreamerTest, AReversedHeadArrivesLastFrameFirstWithItsChannelsInFileOrder)
{
    // Interleaved stereo frames (0,10), (1,11), (2,12), (3,13). The last argument of placeHead
    // reverses them frame by frame: reversing single floats would put 13 before 3 and swap the
    // channels.
    const std::vector<float> head = {0, 10, 1, 11, 2, 12, 3, 13};
    auto source = sourceOf(head, 2);
    source->setReverse(true);
    streamer.reset(source.get(), 4, 4);
    ASSERT_EQ(streamer.placeHead(head.data(), 4, true), 4u);
    const std::vector<float> expected = {3, 13, 2, 12, 1, 11, 0, 10};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), streamer.ring()));
}

TEST_F(StreamerTest, WithoutAWorkerARequestIsTakenBackAndFinishGivesBackAtOnce)
{
    auto source = sourceOf(KrvTest::patternSamples(300000), 1);
    streamer.reset(source.get(), 300000, 0);
    // A refused request must undo its grant: the 1000 frames go back, so the budget is whole again
    // and nothing stays pending that finish would have to wait for.
    EXPECT_FALSE(streamer.requestRefill(1000));
    EXPECT_EQ(streamer.pending(), 0u);
    EXPECT_EQ(streamer.budget(), 300000u);
    EXPECT_TRUE(streamer.finish());
    EXPECT_FALSE(streamer.finish()); // a second finish decides nothing
}

// ---- With a worker ----

class WorkerTest : public ::testing::Test {
protected:
    // The worker stops while the package's files still exist. Streamers and sources local to a
    // test are gone before this runs, so a test waits for its pending work first or stops the
    // worker itself.
    void TearDown() override { worker.stop(); }

    StreamPackage package;
    SampleStreamerThread worker;
};

TEST_F(WorkerTest, ASampleStreamedByTheWorkerEqualsTheFileBitForBit)
{
    for (int channels : {1, 2}) {
        // Far longer than a head of 8192 frames, so nearly all of the sound comes through the
        // worker in many refills.
        const uint32_t frames = 300000;
        const auto data = KrvTest::patternSamples(static_cast<std::size_t>(frames) * channels, 11 + channels);
        Region region = regionOf(package.addFloatSample(data, channels));
        const SamplePreloader::Head head = SamplePreloader::instance().preloadRegion(package.project(), region);
        ASSERT_TRUE(head);
        RawDataSource source;
        ASSERT_TRUE(source.prepare(package.content(), *region.getSampleDescriptionPath()));
        SampleStreamer streamer(&worker);
        CountingCallback callback;
        startForward(streamer, source, head, 0, frames);
        // The callback is set before finish, because finish decides whether the worker will call
        // it.
        streamer.setCompletionCallback(&callback);

        const std::vector<float> played = KrvTest::playToEnd(streamer, 256 * channels, data.size() + 4096);
        ASSERT_EQ(played.size(), data.size()) << channels;
        EXPECT_EQ(std::memcmp(played.data(), data.data(), data.size() * sizeof(float)), 0) << channels;
        // With no refill pending, the open file alone makes finish return false: closing it is
        // left to the worker, which then makes the callback.
        ASSERT_TRUE(eventually([&] { return streamer.pending() == 0; }));
        EXPECT_TRUE(source.isOpen()); // opened by the worker at the first refill
        EXPECT_FALSE(streamer.finish()); // the worker closes the file and hands the player back
        ASSERT_TRUE(eventually([&] { return callback.calls.load() == 1; }));
        EXPECT_FALSE(source.isOpen());
        SamplePreloader::instance().releaseRegion(package.project(), region);
    }
}

TEST_F(WorkerTest, AReversedRegionStreamsLastFrameFirstAcrossTheSeamOfHeadAndStream)
{
    const uint32_t frames = 50000;
    const auto data = KrvTest::patternSamples(2 * frames, 17);
    Region region = regionOf(package.addFloatSample(data, 2), 0, frames, true);
    const SamplePreloader::Head head = SamplePreloader::instance().preloadRegion(package.project(), region);
    ASSERT_TRUE(head);
    // The head holds the reversed read from the end: last frame first.
    ASSERT_EQ(head->getStartFrame(), static_cast<int32_t>(frames));
    EXPECT_EQ(head->getEndPosition(), static_cast<int64_t>(frames - 8192));
    RawDataSource source;
    ASSERT_TRUE(source.prepare(package.content(), *region.getSampleDescriptionPath()));
    source.setReverse(true);
    SampleStreamer streamer(&worker);
    CountingCallback callback;
    // A reversed read starts at the exclusive end and counts down, so the start given here is
    // 50000 and not 0.
    streamer.reset(&source, frames, static_cast<int32_t>(frames));
    streamer.setCompletionCallback(&callback);
    // The head covers frames 49999 down to 41808. The source goes to 41808, so the first frame the
    // worker delivers is 41807.
    source.setPosition(frames - 8192);
    // The head is already stored last frame first; asking placeHead to reverse it would turn it
    // forward again.
    streamer.beginStreaming(streamer.placeHead(head->getData(), 8192, false));

    const std::vector<float> played = KrvTest::playToEnd(streamer, 512, data.size() + 4096);
    ASSERT_EQ(played.size(), data.size());
    // The seam lies at i = 8192, which must be frame 41807: a repeated or skipped frame there
    // would shift every later comparison.
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t frame = frames - 1 - i;
        ASSERT_EQ(played[2 * i], data[2 * frame]) << i;
        ASSERT_EQ(played[2 * i + 1], data[2 * frame + 1]) << i;
    }
    ASSERT_TRUE(eventually([&] { return streamer.pending() == 0; }));
    // Either answer of finish is accepted here. True means the player is already back and no
    // callback is due, so only false is followed by a wait.
    if (!streamer.finish()) {
        ASSERT_TRUE(eventually([&] { return callback.calls.load() == 1; }));
    }
    SamplePreloader::instance().releaseRegion(package.project(), region);
}

TEST_F(WorkerTest, AnUnderrunReadsOnlyWhatIsThereAndResumesWhereItStopped)
{
    const uint32_t frames = 100000;
    const auto data = KrvTest::patternSamples(frames, 3);
    Region region = regionOf(package.addFloatSample(data, 1));
    RawDataSource source;
    ASSERT_TRUE(source.prepare(package.content(), *region.getSampleDescriptionPath()));
    SampleStreamer streamer(&worker);

    // Held before the start, so the first refill surely stays in the queue while the underrun is
    // checked.
    worker.hold(true);
    streamer.reset(&source, frames, 0);
    source.setPosition(100);
    streamer.beginStreaming(streamer.placeHead(data.data(), 100, false));
    ASSERT_EQ(streamer.pending(), 1u);

    // The worker is behind: the reader gets the 100 frames there are, never frames not written.
    const uint64_t before = SampleStreamer::totalUnderruns();
    EXPECT_EQ(streamer.waitFor(300), 100u);
    EXPECT_EQ(streamer.underruns(), 1u);
    EXPECT_GT(SampleStreamer::totalUnderruns(), before);
    // Using up the ring is not the end: 99900 frames of the region are still to come, so advance
    // returns true.
    EXPECT_TRUE(streamer.advance(100));
    EXPECT_EQ(streamer.waitFor(16), 0u);

    worker.hold(false);
    ASSERT_TRUE(eventually([&] { return streamer.pending() == 0; }));
    // After the hold ends, reading goes on at frame 100: what was missing during the underrun is
    // delivered late, not skipped.
    ASSERT_EQ(streamer.waitFor(300), 300u);
    for (uint64_t i = 0; i < 300; ++i)
        ASSERT_EQ(streamer.ring()[(streamer.readPosition() + i) & SampleStreamer::kRingMask], data[100 + i]) << i;
}

TEST_F(WorkerTest, AFullQueueNeitherHangsNorLosesTheGiveBack)
{
    // Short samples: every refill is granted only the 1000 frames of its budget.
    const auto data = KrvTest::patternSamples(1000, 5);
    const std::string path = package.addFloatSample(data, 1);
    worker.hold(true);
    // One more player than the queue can take is started, since the loop includes i = capacity;
    // the last request is the refused one.
    const uint32_t capacity = SampleStreamerThread::kQueueSize - 1;
    // Held by pointer, so the objects the worker has in its queue keep their addresses while the
    // vectors grow.
    std::vector<std::unique_ptr<SampleStreamer>> streamers;
    std::vector<std::unique_ptr<RawDataSource>> sources;
    std::vector<std::unique_ptr<CountingCallback>> callbacks;
    // A failed assertion leaves the test here: the worker stops before the players it serves go.
    struct StopFirst {
        SampleStreamerThread& worker;
        // Locals are destroyed in reverse order, and this guard is declared after the three
        // vectors, so its stop runs first. The fixture's later stop is then a second one, which is
        // allowed.
        ~StopFirst() { worker.stop(); }
    } stopFirst{worker};
    for (uint32_t i = 0; i <= capacity; ++i) {
        sources.push_back(std::make_unique<RawDataSource>());
        sources.back()->prepare(package.content(), "samples/" + path);
        streamers.push_back(std::make_unique<SampleStreamer>(&worker));
        callbacks.push_back(std::make_unique<CountingCallback>());
        streamers.back()->reset(sources.back().get(), 1000, 0);
        streamers.back()->setCompletionCallback(callbacks.back().get());
        // No head is placed, so each player asks the worker for its whole sample at once.
        streamers.back()->beginStreaming(0);
    }
    EXPECT_EQ(worker.queued(), capacity);
    SampleStreamer& refused = *streamers.back();
    // The refusal is rolled back: nothing pending, and the 1000 floats are in the budget again to
    // be asked for later.
    EXPECT_EQ(refused.pending(), 0u);
    EXPECT_EQ(refused.budget(), 1000u);
    EXPECT_EQ(refused.waitFor(100), 0u); // no wait on the full queue

    // The first player stops while its refill waits in the queue: the worker gives it back.
    SampleStreamer& stopped = *streamers.front();
    // A refill in the queue still refers to this player, so finish may not give it back here and
    // leaves that to the worker.
    EXPECT_FALSE(stopped.finish());
    // The refused player's request goes again at its next advance and is served.
    worker.hold(false);
    // The queue must be empty before the next advance, or the repeated request could be refused
    // again.
    ASSERT_TRUE(eventually([&] { return worker.queued() == 0; }));
    // Advancing by 0 reads nothing; its use here is to make the streamer send its request again.
    EXPECT_TRUE(refused.advance(0));
    EXPECT_EQ(refused.budget(), 0u); // granted again, and queued this time
    ASSERT_TRUE(eventually([&] { return refused.pending() == 0; }));
    ASSERT_EQ(refused.waitFor(1000), 1000u);
    EXPECT_EQ(std::memcmp(refused.ring(), data.data(), 1000 * sizeof(float)), 0);

    ASSERT_TRUE(eventually([&] { return callbacks.front()->calls.load() == 1; }));
    EXPECT_FALSE(sources.front()->isOpen());
    // Every other player finishes now with its file open: each is handed back once, by the worker.
    for (std::size_t i = 1; i < streamers.size(); ++i)
        EXPECT_FALSE(streamers[i]->finish());
    // The first player is checked along with the rest: its count must still be 1 after the others
    // have finished.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(callbacks.begin(), callbacks.end(), [](const auto& c) { return c->calls.load() == 1; });
    }));
    // The counts are already 1 here; the pause gives a wrong second call time to arrive before
    // they are read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& callback : callbacks)
        EXPECT_EQ(callback->calls.load(), 1);
}

TEST_F(WorkerTest, APlayerThatNeverAskedTheWorkerIsGivenBackAtOnce)
{
    const auto data = KrvTest::patternSamples(3000);
    Region region = regionOf(package.addFloatSample(data, 1));
    RawDataSource source;
    ASSERT_TRUE(source.prepare(package.content(), *region.getSampleDescriptionPath()));
    SampleStreamer streamer(&worker);
    CountingCallback callback;
    streamer.reset(&source, 3000, 0);
    streamer.setCompletionCallback(&callback);
    // The head holds all 3000 frames, so the budget is used up, no refill is asked for and the
    // worker does not open the file.
    streamer.beginStreaming(streamer.placeHead(data.data(), 3000, false));
    EXPECT_EQ(streamer.pending(), 0u);
    EXPECT_TRUE(streamer.finish());
    // finish has returned true, so the give-back belongs to the caller; a callback as well would
    // return the player twice, and the pause gives one time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(callback.calls.load(), 0);
}

TEST(StreamerThreadTest, AStoppedWorkerRefusesRequestsAndStopsOnce)
{
    SampleStreamerThread worker;
    // The worker runs as soon as it is constructed, without a start call.
    EXPECT_TRUE(worker.isRunning());
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
    SampleStreamer streamer(&worker);
    EXPECT_FALSE(worker.post(&streamer, 10));
    // The second stop must simply return, as tests and fixtures may both stop the same worker.
    worker.stop();
}

} // namespace
