#pragma once
// Turns an audio file that libsndfile reads (WAV, AIFF, FLAC ...) into the sampler's pair of a
// sample description (".krvs") and headerless raw data (".raw" beside it). Integer data of 8, 16
// and 24 bits keeps its width; anything else becomes 32-bit float data.
#include <cstdint>
#include <string>

namespace KrvSample {

struct Options {
    int32_t rootKey = 60;
    // A loop when loopLength > 0.
    int32_t loopStart = 0;
    int32_t loopLength = 0;
    int32_t crossfadeLength = 0;
    int32_t crossfadeMode = 1; // 1 linear, 0 square root
    std::string name;          // the description's display name; the input's stem when empty
};

// What a conversion wrote.
struct Written {
    uint32_t frames = 0;
    int32_t channels = 0;
    uint32_t sampleRate = 0;
    int32_t bits = 0;
};

// Writes descriptionPath and its raw data; on failure returns false with the reason in error and
// leaves neither file behind. What it wrote goes to `written` when given.
bool convert(const std::string& inputPath, const std::string& descriptionPath, const Options& options,
             std::string& error, Written* written = nullptr);

// The raw data's file name for a description path: its stem + ".raw".
std::string rawPathFor(const std::string& descriptionPath);

} // namespace KrvSample
