// The streaming worker fills rings while two audio threads start players, read them, stop them
// at any moment and give them back: every read is the file's data (never a frame not yet written),
// and every player comes back to its pool exactly once, whichever thread finishes last, while the
// main thread tops the pool up.
#include "sampler/stream/LockFreePtrVectorPool.h"
#include "sampler/stream/SampleStreamer.h"
#include "sampler/stream/SampleStreamerThread.h"

#include "sampler/sample/RawDataSource.h"
#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Sample {
    std::string path;
    std::vector<float> data;
    int channels = 1;
    uint32_t frames = 0;
};

std::atomic<int> doubleGiveBacks{0};
std::atomic<int> workerGiveBacks{0};

class TestPlayer;
using PlayerPool = LockFreePtrVectorPool<TestPlayer, std::mutex>;
PlayerPool* playerPool = nullptr;

// A stand-in for the region player: its streamer, its source and the give-back.
class TestPlayer : public Krv::SampleStreamer::CompletionCallback {
public:
    TestPlayer() { streamer.setCompletionCallback(this); }

    void streamingCompleted() noexcept override
    {
        workerGiveBacks.fetch_add(1);
        giveBack();
    }

    void giveBack() noexcept
    {
        if (!out.exchange(false))
            doubleGiveBacks.fetch_add(1);
        playerPool->giveBack(this);
    }

    Krv::SampleStreamer streamer; // fed by the process-wide worker
    Krv::RawDataSource source;
    const Sample* sample = nullptr;
    std::atomic<bool> out{false};
};

// One audio thread: notes of random length from random starts, read block by block.
void audioThread(const std::vector<Sample>& samples, Krv::KrvExpansion* content, uint32_t seed, int notes,
                 std::atomic<int>& mismatches, std::atomic<uint64_t>& floatsRead)
{
    std::mt19937 random(seed);
    for (int note = 0; note < notes; ++note) {
        TestPlayer* player = playerPool->take();
        if (!player) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        player->out.store(true);
        const Sample& sample = samples[random() % samples.size()];
        if (player->sample != &sample) {
            player->source.prepare(content, sample.path);
            player->sample = &sample;
        }
        const auto c = static_cast<uint32_t>(sample.channels);
        const uint32_t start = random() % (sample.frames / 2);
        const uint32_t headFrames = std::min<uint32_t>(8192, sample.frames - start);
        Krv::SampleStreamer& streamer = player->streamer;
        streamer.reset(&player->source, sample.frames - start, static_cast<int32_t>(start));
        player->source.setPosition(start + headFrames);
        streamer.beginStreaming(streamer.placeHead(sample.data.data() + start * c, headFrames, false));

        const int blocks = static_cast<int>(random() % 400);
        uint64_t played = 0; // floats of the region read so far
        bool goesOn = true;
        for (int block = 0; block < blocks && goesOn; ++block) {
            const uint64_t have = streamer.waitFor(128 * c);
            const uint64_t own = std::min<uint64_t>(have, streamer.remaining());
            for (uint64_t i = 0; i < own; ++i) {
                const float value = streamer.ring()[(streamer.readPosition() + i) & Krv::SampleStreamer::kRingMask];
                if (value != sample.data[start * c + played + i])
                    mismatches.fetch_add(1);
            }
            played += own;
            goesOn = streamer.advance(have);
            if (have < 128 * c)
                std::this_thread::sleep_for(std::chrono::microseconds(50)); // the block's time
        }
        floatsRead.fetch_add(played);
        if (streamer.finish())
            player->giveBack();
    }
}

TEST(SampleStreamConcurrencyTest, TwoAudioThreadsAndTheWorkerGiveEveryPlayerBackOnce)
{
    KrvTest::StreamPackage package;
    std::vector<Sample> samples(3);
    const int shapes[3][2] = {{3000, 1}, {100000, 2}, {150000, 1}};
    for (int i = 0; i < 3; ++i) {
        samples[i].frames = static_cast<uint32_t>(shapes[i][0]);
        samples[i].channels = shapes[i][1];
        samples[i].data = KrvTest::patternSamples(samples[i].frames * static_cast<uint32_t>(samples[i].channels), 40 + i);
        samples[i].path = "samples/" + package.addFloatSample(samples[i].data, samples[i].channels);
    }

    PlayerPool pool(12, false);
    playerPool = &pool;
    std::atomic<int> mismatches{0};
    std::atomic<uint64_t> floatsRead{0};
    std::thread a(audioThread, std::cref(samples), package.content(), 1u, 300, std::ref(mismatches), std::ref(floatsRead));
    std::thread b(audioThread, std::cref(samples), package.content(), 2u, 300, std::ref(mismatches), std::ref(floatsRead));
    // The main thread tops the pool up meanwhile, as its timer entry does.
    std::atomic<bool> playing{true};
    std::thread main([&] {
        while (playing.load()) {
            pool.topUp();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    a.join();
    b.join();
    playing.store(false);
    main.join();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pool.freeCount() < pool.totalCount() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(pool.freeCount(), pool.totalCount());
    EXPECT_EQ(doubleGiveBacks.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(floatsRead.load(), 0u);
    EXPECT_GT(workerGiveBacks.load(), 0);
    Krv::SampleStreamerThread::stopProcessWorker();
    playerPool = nullptr;
}

} // namespace
