// Read throughput of one large file through each file-system back end: open it, read it to the
// end in 64 KB steps, close it. Reported as bytes per second (and MB/s).
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"
#include "sampler/fs/ZipFileSystem.h"

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Three benchmarks share one lazily built fixture, which writes a single block of pseudo-random
// bytes and offers it through three back ends. Each benchmark passes its back end to the same read
// loop, so the figures differ only by the file system used. The fixture is built while the
// arguments of that call are evaluated, before timing starts, and its folder is deleted at program
// exit.
constexpr std::size_t FileSize = 64u << 20;
const char* const FileName = "samples/large.raw";

// The same large file as a folder, a packed archive and a zip, made once per run.
struct Fixture {
    std::string dir;
    std::unique_ptr<Krv::FileSystem> folder, packed, zip;

    Fixture()
    {
        // mkdtemp overwrites the six X characters in place, so the string must be writable.
        std::string base = std::filesystem::temp_directory_path().string() + "/krv-fsbench-XXXXXX";
        dir = mkdtemp(base.data());
        std::filesystem::create_directories(dir + "/root/samples");

        // Audio-like data: noise that deflate barely shrinks.
        std::string data(FileSize, '\0');
        // The fixed seed gives the same bytes in every run, which keeps the compressed sizes
        // comparable.
        std::mt19937 random(1234);
        for (auto& byte : data)
            byte = static_cast<char>(random() & 0xff);
        // The temporary stream closes at the end of this statement, so the data is flushed before
        // the folder back end opens the file.
        std::ofstream(dir + "/root/" + FileName, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

        folder = std::make_unique<Krv::PhysicalFileSystem>(dir + "/root");
        auto source = folder->fopen(FileName, "rb");
        // The writing object is a temporary, destroyed before the next line opens the same archive
        // for reading.
        Krv::VirtualFileSystem(dir + "/content.krvz").copyToFile(*source, FileName);
        packed = std::make_unique<Krv::VirtualFileSystem>(dir + "/content.krvz");

        {
            // The inner scope closes the stream before the zip is opened below.
            std::ofstream out(dir + "/content.zip", std::ios::binary);
            Poco::Zip::Compress compress(out, true);
            compress.addFile(Poco::Path(dir + "/root/" + FileName), Poco::Path(FileName, Poco::Path::PATH_UNIX),
                             Poco::Zip::ZipCommon::CM_DEFLATE, Poco::Zip::ZipCommon::CL_NORMAL);
            // Writes the zip's central directory, without which the archive cannot be read.
            compress.close();
        }
        zip = std::make_unique<Krv::ZipFileSystem>(dir + "/content.zip");
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void readWhole(benchmark::State& state, Krv::FileSystem& fs)
{
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        auto handle = fs.fopen(FileName, "rb");
        std::size_t total = 0;
        // With an element size of 1 the result counts bytes: 64 MiB takes 1024 full reads, then a
        // zero ends the loop.
        while (std::size_t got = handle->read(buffer.data(), 1, buffer.size()))
            total += got;
        if (total != FileSize)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    const double bytes = static_cast<double>(state.iterations()) * FileSize;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // kIsRate divides by the elapsed time; these are decimal megabytes, so one pass counts as
    // about 67.1.
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_ReadFolder(benchmark::State& state) { readWhole(state, *fixture().folder); }
void BM_ReadPackedArchive(benchmark::State& state) { readWhole(state, *fixture().packed); }
void BM_ReadZip(benchmark::State& state) { readWhole(state, *fixture().zip); }

BENCHMARK(BM_ReadFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPackedArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadZip)->Unit(benchmark::kMillisecond);

} // namespace
