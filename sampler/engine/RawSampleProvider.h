#pragma once
// A whole sample for the waveform displays: every frame of a sample read once (main thread) into
// memory, handed out value by value in the file's interleaved order, divided by the sample's peak
// when it is normalised.
#include "framework/display/SampleProvider.h"
#include "sampler/sample/SampleFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Krv {

class KrvExpansion;

class RawSampleProvider : public Sunfold::SampleProvider {
public:
    // Main thread: reads the sample described at path ("samples/...") of the package. What the data
    // file holds is read, at most the described length; a missing sample leaves no values.
    void load(const KrvExpansion* content, const std::string& descriptionPath);

    // Channels x frames read; 0 without data.
    std::int64_t getLength() override { return static_cast<std::int64_t>(values_.size()); }
    // The interleaved value at index (normalised), 0 at or past the count.
    float getSample(std::int64_t index) override;
    // From the description; 0 without one.
    std::int32_t getNumChannels() override;

private:
    SampleFile file_;
    std::vector<float> values_;
    float scale_ = 1.0f;
};

} // namespace Krv
