// The pools of players and sources, and what the audio thread's side of streaming may not do:
// allocate, grow a pool or wait.
#include "sampler/stream/LockFreePtrVectorPool.h"
#include "sampler/stream/RawDataSourcePool.h"
#include "sampler/stream/SampleStreamer.h"
#include "sampler/stream/SampleStreamerThread.h"

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "StreamTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace Allocations = KrvTest::AllocationCounter;

struct Counted {
    Counted() { live.fetch_add(1); }
    ~Counted() { live.fetch_sub(1); }
    static inline std::atomic<int> live{0};
};

using Pool = LockFreePtrVectorPool<Counted, std::mutex>;

std::vector<Counted*> takeAll(Pool& pool)
{
    std::vector<Counted*> taken;
    while (Counted* object = pool.take())
        taken.push_back(object);
    return taken;
}

TEST(PlayerPoolTest, AnEmptyPoolGivesNoneUntilTheTopUpAddsSixteen)
{
    Pool pool(256, false);
    std::vector<Counted*> taken = takeAll(pool);
    EXPECT_EQ(taken.size(), 256u);
    EXPECT_EQ(std::set<Counted*>(taken.begin(), taken.end()).size(), 256u);
    EXPECT_EQ(pool.emptyTakes(), 1u);
    EXPECT_EQ(pool.take(), nullptr);
    EXPECT_EQ(pool.emptyTakes(), 2u);

    EXPECT_TRUE(pool.topUp());
    EXPECT_EQ(pool.totalCount(), 272u);
    const std::vector<Counted*> more = takeAll(pool);
    EXPECT_EQ(more.size(), 16u);
    for (Counted* object : more)
        EXPECT_EQ(std::count(taken.begin(), taken.end(), object), 0);

    // Sixteen free objects are enough: the top-up then adds nothing.
    for (Counted* object : more)
        pool.giveBack(object);
    EXPECT_FALSE(pool.topUp());
    pool.giveBack(pool.take());
    EXPECT_EQ(pool.freeCount(), 16u);
    for (Counted* object : taken)
        pool.giveBack(object);
    EXPECT_EQ(pool.freeCount(), 272u);
}

TEST(PlayerPoolTest, TheMainTimerTopsUpAPoolRunningLow)
{
    Sunfold::MainTimer& timer = *Sunfold::MainTimer::instance();
    Pool pool(20, true);
    std::vector<Counted*> taken;
    for (int i = 0; i < 10; ++i)
        taken.push_back(pool.take());
    timer.fire(Sunfold::MainThread::now() + std::chrono::seconds(1));
    EXPECT_EQ(pool.freeCount(), 26u);
    EXPECT_EQ(pool.totalCount(), 36u);
    timer.fire(Sunfold::MainThread::now() + std::chrono::seconds(2));
    EXPECT_EQ(pool.totalCount(), 36u);
    for (Counted* object : taken)
        pool.giveBack(object);
}

// Offline a take that finds the pool empty waits for a give-back (or the top-up) as long as the
// host lets it; one that may not wait gives none. Each is counted, and the pool's report says how
// many of each there were since the last, at most once a second.
TEST(PlayerPoolTest, AnOfflineTakeWaitsForAGiveBackAndTheReportCountsIt)
{
    Pool pool(2, false, "player");
    std::vector<Counted*> taken = takeAll(pool);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(pool.missedTakes(), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.takeReport(start),
              "*** Sampler: 1 region starts found no free player: 0 waited for one (offline), "
              "1 did not play (the pool now holds 2)");
    EXPECT_EQ(pool.takeReport(start + std::chrono::seconds(5)), "") << "nothing new";

    Counted* const back = taken.back();
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pool.giveBack(back);
    });
    Sunfold::OfflineWait wait;
    EXPECT_EQ(pool.take(wait, [] { return true; }), back);
    giver.join();
    EXPECT_EQ(pool.take(wait, [] { return false; }), nullptr) << "a take that may not wait";
    EXPECT_EQ(pool.waitedTakes(), 1u);
    EXPECT_EQ(pool.missedTakes(), 2u);
    EXPECT_EQ(pool.emptyTakes(), 3u);
    EXPECT_EQ(pool.takeReport(start + std::chrono::milliseconds(500)), "") << "within a second of the last";
    EXPECT_EQ(pool.takeReport(start + std::chrono::seconds(1)),
              "*** Sampler: 2 region starts found no free player: 1 waited for one (offline), 1 did not play (the "
              "pool now holds 2)");
    for (Counted* object : taken)
        pool.giveBack(object);
}

TEST(PlayerPoolTest, ObjectsComeBackLastInFirstOut)
{
    Pool pool(4, false);
    Counted* a = pool.take();
    pool.giveBack(a);
    EXPECT_EQ(pool.take(), a);
    Counted* b = pool.take();
    pool.giveBack(a);
    pool.giveBack(b);
    EXPECT_EQ(pool.take(), b);
    EXPECT_EQ(pool.take(), a);
    pool.giveBack(nullptr); // ignored
    EXPECT_EQ(pool.freeCount(), 2u);
    pool.giveBack(a);
    pool.giveBack(b);
}

TEST(PlayerPoolTest, APoolDestroyedWithObjectsOutDeletesOnlyThoseItHolds)
{
    const int before = Counted::live.load();
    std::vector<Counted*> out;
    {
        Pool pool(5, false);
        EXPECT_EQ(Counted::live.load(), before + 5);
        out.push_back(pool.take());
        out.push_back(pool.take());
    }
    EXPECT_EQ(Counted::live.load(), before + 2);
    for (Counted* object : out)
        delete object;
    EXPECT_EQ(Counted::live.load(), before);
}

TEST(PlayerPoolTest, TakingAndGivingBackAllocateNothingEvenAfterGrowth)
{
    Pool pool(8, false);
    std::vector<Counted*> taken = takeAll(pool);
    pool.grow(40); // the vector must hold room for every object made, not just the free ones
    std::vector<Counted*> more = takeAll(pool);
    taken.reserve(taken.size() + more.size());
    Allocations::reset();
    Allocations::setCounting(true);
    for (Counted* object : more)
        pool.giveBack(object);
    for (Counted* object : taken)
        pool.giveBack(object);
    Counted* again = pool.take();
    pool.giveBack(again);
    EXPECT_EQ(pool.take(), again);
    Allocations::setCounting(false);
    EXPECT_EQ(Allocations::allocations(), 0);
    pool.giveBack(again);
}

TEST(SourcePoolTest, TheProcessPoolStartsWith128SourcesAndMakesTheWorkerFirst)
{
    Krv::RawDataSourcePool& pool = Krv::RawDataSourcePool::instance();
    EXPECT_EQ(Krv::RawDataSourcePool::existing(), &pool);
    EXPECT_GE(pool.totalCount(), Krv::RawDataSourcePool::kInitialCount);
    EXPECT_TRUE(Krv::SampleStreamerThread::instance().isRunning());
    Krv::RawDataSource* source = pool.take();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->getMetaData(), nullptr);
    pool.giveBack(source);
    EXPECT_EQ(pool.take(), source);
    pool.giveBack(source);
}

// The process-wide teardown: the pool stops and joins the worker before its sources go, and
// nothing is made again on the way.
TEST(SourcePoolTest, TheTeardownStopsTheWorkerBeforeThePoolGoes)
{
    KrvTest::StreamPackage package;
    const auto data = KrvTest::patternSamples(300000, 2);
    const std::string path = "samples/" + package.addFloatSample(data, 1);
    Krv::RawDataSourcePool& pool = Krv::RawDataSourcePool::instance();
    Krv::SampleStreamerThread& worker = Krv::SampleStreamerThread::instance();
    // Players busy streaming from pooled sources when the teardown comes; half of them finished.
    std::vector<std::unique_ptr<Krv::SampleStreamer>> streamers;
    std::vector<Krv::RawDataSource*> sources;
    for (int i = 0; i < 8; ++i) {
        sources.push_back(pool.take());
        ASSERT_TRUE(sources.back()->prepare(package.content(), path));
        streamers.push_back(std::make_unique<Krv::SampleStreamer>(&worker));
        streamers.back()->reset(sources.back(), 300000, 0);
        streamers.back()->beginStreaming(0);
        if (i % 2 == 1)
            streamers.back()->finish();
    }
    destroyExecutionners(nullptr);
    EXPECT_EQ(Krv::RawDataSourcePool::existing(), nullptr);
    EXPECT_EQ(Executionner<Krv::SampleStreamerThread>::instance(true), nullptr);
    // The worker is gone: the sources still out are their takers' to delete.
    for (Krv::RawDataSource* source : sources)
        delete source;
}

// A player's life on the audio thread (start from a head, reads, refill requests, finish)
// allocates nothing and never waits for the worker.
TEST(StreamerRealTimeTest, TheAudioThreadsSideAllocatesNothingAndNeverWaits)
{
    KrvTest::StreamPackage package;
    const auto data = KrvTest::patternSamples(200000, 21);
    Krv::RawDataSource source;
    ASSERT_TRUE(source.prepare(package.content(), "samples/" + package.addFloatSample(data, 1)));
    Krv::SampleStreamerThread worker;
    Krv::SampleStreamer streamer(&worker);
    worker.hold(true); // the worker serves nothing: every read past the head is an underrun

    Allocations::reset();
    Allocations::setCounting(true);
    streamer.reset(&source, 200000, 0);
    source.setPosition(8192);
    streamer.beginStreaming(streamer.placeHead(data.data(), 8192, false));
    uint64_t read = 0;
    for (int block = 0; block < 200; ++block) {
        const uint64_t have = streamer.waitFor(128 + Krv::SampleStreamer::kLookAheadFloats);
        const uint64_t used = have > Krv::SampleStreamer::kLookAheadFloats ? std::min<uint64_t>(have, 128) : 0;
        read += used;
        streamer.advance(used);
    }
    const bool atOnce = streamer.finish();
    Allocations::setCounting(false);

    EXPECT_EQ(Allocations::allocations(), 0);
    EXPECT_FALSE(atOnce); // the refill waits in the queue: the worker hands the player back
    EXPECT_LE(read, 8192u);
    // A reader that waited for the held worker would never get here.
    EXPECT_GT(streamer.underruns(), 0u);
    worker.hold(false);
    worker.stop();
}

} // namespace
