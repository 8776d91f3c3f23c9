#pragma once
// A folder package mounted in a project, with samples written by the tests, and a reader that
// plays a streamer's ring the way a region player does (without interpolation).
#include "engine/project/KrvProject.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/sample/RawDataSource.h"
#include "sampler/stream/SampleStreamer.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace KrvTest {

// The registry is process-wide and keyed by path: every sample gets a fresh name.
inline std::string uniqueSampleName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return stem + std::to_string(counter++);
}

// Float samples whose bit patterns differ from frame to frame and channel to channel.
inline std::vector<float> patternSamples(std::size_t count, uint32_t seed = 1)
{
    std::vector<float> samples(count);
    uint32_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / 8388608.0f;
    }
    return samples;
}

class StreamPackage {
public:
    StreamPackage() : project_(nullptr)
    {
        std::filesystem::create_directories(dir_.file("samples"));
        content_ = project_.addContent(dir_.path() + "/", "");
    }

    // Writes a description with extra keys (JSON members without braces) and its float data.
    // Returns the sample path relative to "samples/" (what a region names).
    std::string addFloatSample(const std::vector<float>& samples, int channels, const std::string& extra = "")
    {
        const std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
        return add(bytes, "\"f\":3,\"d\":32,\"c\":" + std::to_string(channels) + ",\"e\":" +
                              std::to_string(samples.size() / static_cast<std::size_t>(channels)) +
                              (extra.empty() ? "" : "," + extra));
    }

    std::string add(const std::string& data, const std::string& members)
    {
        const std::string name = uniqueSampleName("st");
        write("samples/" + name + ".raw", data);
        write("samples/" + name + ".krvs", "{\"k\":60,\"r\":44100," + members + ",\"p\":\"" + name + ".raw\"}");
        return name + ".krvs";
    }

    void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(dir_.file(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    Krv::KrvProject& project() { return project_; }
    Krv::KrvExpansion* content() { return content_; }
    const std::string& folder() const { return dir_.path(); }

private:
    TempDir dir_{"krv-stream"};
    Krv::KrvProject project_;
    Krv::KrvExpansion* content_ = nullptr;
};

// Plays a streamer to its end in chunks of chunkFloats, as a player that reads one float per
// float consumed; collects what it read. Yields while the ring is short (a test thread may wait).
inline std::vector<float> playToEnd(Krv::SampleStreamer& streamer, uint64_t chunkFloats, std::size_t limit)
{
    std::vector<float> out;
    out.reserve(limit);
    bool goesOn = true;
    while (goesOn && out.size() < limit) {
        const uint64_t have = streamer.waitFor(chunkFloats);
        if (have == 0) {
            std::this_thread::yield();
            goesOn = streamer.advance(0);
            continue;
        }
        // Past the end the ring gives silence; only the region's own floats are collected.
        const uint64_t own = std::min(have, streamer.remaining());
        const float* ring = streamer.ring();
        for (uint64_t i = 0; i < own; ++i)
            out.push_back(ring[(streamer.readPosition() + i) & Krv::SampleStreamer::kRingMask]);
        goesOn = streamer.advance(have);
    }
    return out;
}

} // namespace KrvTest
