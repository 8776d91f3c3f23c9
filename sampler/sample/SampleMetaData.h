#pragma once
// The description of one sample (".krvs"): the shape of its raw data file (format, bits,
// channels, rate, length), how it plays (root key, tuning, level, peak, normalise) and its loops
// and slices. Descriptions are read on the main thread (or a loading worker) and shared through
// SampleMetaDataRegistry; once registered they are not changed, so any thread may read them.
#include "framework/json/Serializable.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Krv {

class SampleMetaData : public Sunfold::Serializable {
public:
    // A loop in frames.
    class LoopDefinition : public Sunfold::Serializable {
    public:
        LoopDefinition() = default;
        LoopDefinition(int32_t start, int32_t length, int32_t crossfade, int32_t mode)
            : start(start), length(length), crossfadeLength(crossfade), crossfadeMode(mode)
        {
        }
        // {"s", "l", "x", "m"}; "s", "l" and "x" must be integers, "m" is 0 when missing.
        bool read(const picojson::value& v) override;
        void write(picojson::value& v) override;

        int32_t start = 0;          // "s"
        int32_t length = 0;         // "l"
        int32_t crossfadeLength = 0; // "x"
        int32_t crossfadeMode = 0;  // "m": 1 linear, 0 square root, other values none
    };

    // A loop over slices: from slice `first`, `count` slices long.
    class SlicedLoopDefinition : public Sunfold::Serializable {
    public:
        SlicedLoopDefinition() = default;
        SlicedLoopDefinition(int32_t first, int32_t count, int32_t crossfade, int32_t mode)
            : firstSlice(first), sliceCount(count), crossfadeLength(crossfade), crossfadeMode(mode)
        {
        }
        // {"i", "n", "x", "m"}; "i", "n" and "x" must be integers, "m" is 0 when missing.
        bool read(const picojson::value& v) override;
        void write(picojson::value& v) override;

        int32_t firstSlice = 0;     // "i"
        int32_t sliceCount = 0;     // "n"
        int32_t crossfadeLength = 0; // "x"
        int32_t crossfadeMode = 0;  // "m"
    };

    static constexpr int32_t kFormatInteger = 1;

    // Reads the object's keys; false (nothing changed) when the value is no object.
    bool read(const picojson::value& v) override;
    void write(picojson::value& v) override;

    // Replaces both loop lists by those the object holds ("l" and "sl", with their old forms).
    void readLoops(const picojson::value& v);

    // True when the raw data can be read as described: 1 or 2 channels; integer data of 8, 16 or
    // 24 bits, or 32 bits (taken as floats); float data of 32 bits; a rate above 0. A description
    // that fails this counts as missing.
    bool isPlayable() const;

    // Bytes of one frame of the raw data.
    uint32_t frameBytes() const { return static_cast<uint32_t>(bits / 8) * static_cast<uint32_t>(channels); }

    // Start and end frame of loop i ((0, 0) when nothing applies).
    std::pair<uint32_t, uint32_t> getSliceBounds(int32_t loopIndex) const;
    // Moves position to the nearest slice point (the earlier on a tie) and returns its index;
    // without slice points, position becomes the length and the result is 0.
    int32_t snapToNearestSlice(int32_t& position) const;

    int32_t rootKey = 60;       // "k"
    int32_t format = kFormatInteger; // "f": 1 integer PCM, other values 32-bit float
    uint32_t sampleRate = 44100; // "r"
    int32_t bits = 16;          // "d"
    int32_t bits2 = 16;         // "D": kept and written back, used by nothing
    int32_t channels = 1;       // "c"
    uint32_t length = 0;        // "e": frames
    std::vector<LoopDefinition> loops;            // "l"
    std::vector<SlicedLoopDefinition> slicedLoops; // "sl"
    int32_t tuning = 0;         // "t": cents
    int32_t level = 0;          // "v": decibels
    int32_t beatCount = 1;      // "b"
    bool sliced = false;        // "B"
    std::vector<int32_t> slicePoints; // "h"
    std::string name;           // "n"
    std::string dataPath;       // "p"
    float peak = 0.0f;          // "m"
    bool normalize = false;     // "z"
};

} // namespace Krv
