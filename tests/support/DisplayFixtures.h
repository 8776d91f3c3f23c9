#pragma once
// Display sources for the curve and waveform tests: a provider over a vector of interleaved
// values that throws past its end (as module providers do), and a source with three waveforms,
// names and deformers that records the calls it gets.

#include "framework/display/ISampleDataProviderInterface.h"
#include "framework/display/SampleProvider.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace KrvTest {

// Interleaved values of `channels` channels; getSample past the end throws std::out_of_range,
// so any read past a provider's end fails the test that made it.
class VectorSampleProvider : public Sunfold::SampleProvider {
public:
    explicit VectorSampleProvider(std::vector<float> values, std::int32_t channels = 1, std::int32_t polarity = 2)
        : values_(std::move(values)), channels_(channels), polarity_(polarity)
    {
    }

    std::int64_t getLength() override { return static_cast<std::int64_t>(values_.size()); }
    float getSample(std::int64_t index) override
    {
        ++reads;
        if (index < 0 || index >= getLength())
            throw std::out_of_range("VectorSampleProvider::getSample");
        if (throwOnRead)
            throw std::runtime_error("VectorSampleProvider: broken source");
        return values_[static_cast<std::size_t>(index)];
    }
    std::int32_t getNumChannels() override { return channels_; }
    std::int32_t getPeakPolarity() override { return polarity_; }
    void setSample(std::int32_t channel, std::int64_t index, float value) override
    {
        writes.push_back({channel, index, value});
    }

    struct Write {
        std::int32_t channel;
        std::int64_t index;
        float value;
    };
    std::vector<Write> writes;
    std::int64_t reads = 0;
    bool throwOnRead = false;

private:
    std::vector<float> values_;
    std::int32_t channels_;
    std::int32_t polarity_;
};

// Three waveforms ("Sine", "Ramp", "Stereo": a ramp 0..1, a ramp -1..1 and a stereo pair of
// constant channels 0.5 / -0.5), two deformers, and a record of every call.
class RecordingSampleSource : public Sunfold::ISampleDataProviderInterface {
public:
    int getNumWaveforms() override { return 3; }
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override
    {
        calls.push_back("getWaveformProvider " + std::to_string(waveform) + " " + std::to_string(points) + " " +
                        std::to_string(cycles));
        if (throwOnProvider)
            throw std::runtime_error("RecordingSampleSource: no provider");
        std::vector<float> values;
        const std::int64_t n = length;
        if (waveform == 2) {
            for (std::int64_t i = 0; i < n; ++i) {
                values.push_back(0.5f);
                values.push_back(-0.5f);
            }
            return new VectorSampleProvider(std::move(values), 2);
        }
        for (std::int64_t i = 0; i < n; ++i) {
            const float t = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
            values.push_back(waveform == 0 ? t : 2.0f * t - 1.0f);
        }
        return new VectorSampleProvider(std::move(values));
    }
    std::string getWaveformName(int index) override
    {
        static const char* const kNames[] = {"Sine", "Ramp", "Stereo"};
        return index >= 0 && index < 3 ? kNames[index] : "";
    }
    int getNumDeformers() override { return 2; }
    std::string getDeformerName(int index) override { return index == 0 ? "Pwm" : index == 1 ? "Sync" : ""; }
    void setCurrentDeformer(int index) override
    {
        calls.push_back("setCurrentDeformer " + std::to_string(index));
        current = index;
    }
    int getCurrentDeformer() override { return current; }
    bool deformStart(float x, float y) override { return record("deformStart", x, y); }
    bool deformMove(float x, float y) override { return record("deformMove", x, y); }
    bool deformEnd(float x, float y) override { return record("deformEnd", x, y); }
    bool isDeforming() override { return deforming; }
    float deformValue(float position, const std::function<float(float)>& curve) override
    {
        return deformedValue + 0.0f * curve(position);
    }

    std::vector<std::string> calls;
    std::int64_t length = 1000;  // values of each waveform
    bool answer = false;         // what the deform calls answer
    bool deforming = false;      // what isDeforming answers
    float deformedValue = 0.25f; // what deformValue answers
    bool throwOnProvider = false;
    int current = 0;

private:
    bool record(const char* name, float x, float y)
    {
        calls.push_back(std::string(name) + " " + std::to_string(x) + " " + std::to_string(y));
        return answer;
    }
};

} // namespace KrvTest
