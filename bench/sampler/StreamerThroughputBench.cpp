// Throughput of the streaming worker per content back end: four players stream one 16-bit
// stereo sample of 16 MB each from their own start, end to end, while this thread reads their
// rings as fast as the worker fills them. Reported as MB/s of raw sample data the worker read and
// converted into the rings.
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"
#include "sampler/sample/RawDataSource.h"
#include "sampler/stream/SampleStreamer.h"
#include "sampler/stream/SampleStreamerThread.h"

#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// 4u << 20 is 4,194,304 frames; at kFrameBytes each that makes 16,777,216 bytes. The description
// written by Fixture takes its frame count from here, so the data and its description change
// together.
constexpr uint32_t kFrames = 4u << 20; // 16-bit stereo: 16 MB
// Two channels of two bytes; it must agree with the bit depth and channel count spelled out in the
// description's text.
constexpr uint32_t kFrameBytes = 4;
constexpr int kPlayers = 4;
// Both paths are relative to the content's root and the same in all three forms, so streamWhole
// can prepare its sources without knowing the back end.
const char* const kDescription = "samples/bench.krvs";
const char* const kData = "samples/bench.raw";

// The same sample as a folder package, a packed archive and a zip, made once per run.
struct Fixture {
    std::string dir;
    std::unique_ptr<Krv::KrvExpansion> folder, packed, zip;

    Fixture()
    {
        // mkdtemp writes the final name over the X's in place, so it needs a mutable string.
        std::string base = std::filesystem::temp_directory_path().string() + "/krv-streambench-XXXXXX";
        dir = mkdtemp(base.data());
        const std::string root = dir + "/root/";
        std::filesystem::create_directories(root + "samples");
        // Noise: deflate barely shrinks it, as with recorded audio.
        std::string data(static_cast<std::size_t>(kFrames) * kFrameBytes, '\0');
        // A fixed seed gives the same bytes on each run, so the zip's compression work doesn't
        // vary between runs.
        std::mt19937 random(99);
        for (auto& byte : data)
            byte = static_cast<char>(random() & 0xff);
        std::ofstream(root + kData, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        std::ofstream(root + kDescription) << "{\"k\":60,\"f\":1,\"r\":48000,\"d\":16,\"c\":2,\"e\":" << kFrames
                                           << ",\"p\":\"bench.raw\"}";

        Krv::PhysicalFileSystem files(root);
        {
            // The inner scope destroys the archive object before the expansion below opens the
            // same path.
            Krv::VirtualFileSystem archive(dir + "/content.krvz");
            for (const char* name : {kDescription, kData}) {
                auto source = files.fopen(name, "rb");
                archive.copyToFile(*source, name);
            }
        }
        {
            std::ofstream out(dir + "/content.zip", std::ios::binary);
            // True tells Poco that the output can seek, so it may go back and fill in an entry's
            // sizes and checksum.
            Poco::Zip::Compress compress(out, true);
            for (const char* name : {kDescription, kData})
                compress.addFile(Poco::Path(root + name), Poco::Path(name, Poco::Path::PATH_UNIX),
                                 Poco::Zip::ZipCommon::CM_DEFLATE, Poco::Zip::ZipCommon::CL_NORMAL);
            // Writes the zip's central directory, without which a reader finds no entries; the end
            // of the scope then flushes and closes the stream.
            compress.close();
        }
        folder = std::make_unique<Krv::KrvExpansion>(nullptr, root);
        packed = std::make_unique<Krv::KrvExpansion>(nullptr, dir + "/content.krvz");
        zip = std::make_unique<Krv::KrvExpansion>(nullptr, dir + "/content.zip");
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

// Built on the first call, while a benchmark's argument is evaluated, so writing the files stays
// outside the timed loop.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Marks a player handed back by the worker.
struct GiveBack : Krv::SampleStreamer::CompletionCallback {
    // The release store pairs with the acquire load at the end of each round in streamWhole.
    void streamingCompleted() noexcept override { back.store(true, std::memory_order_release); }
    std::atomic<bool> back{true};
};

void streamWhole(benchmark::State& state, Krv::KrvExpansion& content)
{
    Krv::SampleStreamerThread& worker = Krv::SampleStreamerThread::instance();
    std::vector<std::unique_ptr<Krv::SampleStreamer>> streamers;
    std::vector<std::unique_ptr<Krv::RawDataSource>> sources;
    // Sized once: the atomic makes GiveBack immovable, and the streamers keep pointers to these
    // elements.
    std::vector<GiveBack> giveBacks(kPlayers);
    for (int i = 0; i < kPlayers; ++i) {
        streamers.push_back(std::make_unique<Krv::SampleStreamer>(&worker));
        streamers.back()->setCompletionCallback(&giveBacks[i]);
        sources.push_back(std::make_unique<Krv::RawDataSource>());
        if (!sources.back()->prepare(&content, kDescription)) {
            // SkipWithError doesn't leave the function, hence the return.
            state.SkipWithError("sample not found");
            return;
        }
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPlayers; ++i) {
            // Starts are 0, 524288, 1048576 and 1572864 frames, so a round streams 13,631,488
            // frames, or 54,525,952 bytes.
            const uint32_t start = static_cast<uint32_t>(i) * (kFrames / 8);
            // Lowered before streaming begins; a flag left true from the last round would end the
            // wait below at once.
            giveBacks[i].back.store(false);
            sources[i]->setPosition(start);
            streamers[i]->reset(sources[i].get(), kFrames - start, static_cast<int32_t>(start));
            streamers[i]->beginStreaming(0);
            bytes += static_cast<uint64_t>(kFrames - start) * kFrameBytes;
        }
        int sounding = kPlayers;
        std::vector<bool> done(kPlayers, false);
        while (sounding > 0) {
            bool moved = false;
            for (int i = 0; i < kPlayers; ++i) {
                if (done[i])
                    continue;
                Krv::SampleStreamer& streamer = *streamers[i];
                // Taking at most 16384 frames a turn keeps one player from holding up the other
                // three.
                const uint64_t have = streamer.waitFor(std::min<uint64_t>(streamer.available(), 16384));
                // An empty ring with frames still to come is no progress; with none remaining,
                // control falls through so that advance can report the end.
                if (have == 0 && streamer.remaining() != 0) {
                    streamer.advance(0);
                    continue;
                }
                moved = true;
                if (!streamer.advance(have)) {
                    done[i] = true;
                    --sounding;
                    // When finish returns true, this thread raises the flag itself; otherwise the
                    // round waits for the worker's callback.
                    if (streamer.finish())
                        giveBacks[i].back.store(true);
                }
            }
            // No player progressed, so the core is offered to the worker.
            if (!moved)
                std::this_thread::yield();
        }
        // The worker closes the files and hands the players back before the next round.
        for (const GiveBack& giveBack : giveBacks)
            while (!giveBack.back.load(std::memory_order_acquire))
                std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Decimal megabytes, divided by the elapsed time.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_StreamFolder(benchmark::State& state) { streamWhole(state, *fixture().folder); }
void BM_StreamPackedArchive(benchmark::State& state) { streamWhole(state, *fixture().packed); }
void BM_StreamZip(benchmark::State& state) { streamWhole(state, *fixture().zip); }

// Wall-clock time, because the reading and converting happen on the worker's thread, which this
// thread's CPU time would miss.
BENCHMARK(BM_StreamFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamPackedArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamZip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
