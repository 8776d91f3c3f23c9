#pragma once
// Peak metering on the audio thread: per-channel peaks over fixed windows are merged, once per
// window, into the collected levels, which the main thread takes (and restarts) when it publishes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// One level per channel, and whether they are all silent.
struct VuLevels {
    VuLevels() = default;
    explicit VuLevels(int n);

    void clear(); // zeroes the values and sets silent
    void swap(VuLevels& other) noexcept;

    std::unique_ptr<float[]> values;
    bool silent = true;
    int32_t count = 0;
};

class VuMeterProcessor {
public:
    // Peaks below this count as silence.
    static constexpr float kSilenceThreshold = 1e-4f;

    VuMeterProcessor(int numChannels, float windowMs);
    virtual ~VuMeterProcessor() = default;
    VuMeterProcessor(const VuMeterProcessor&) = delete;
    VuMeterProcessor& operator=(const VuMeterProcessor&) = delete;

    // Audio thread: measures frames from offset of each non-null buffer. Does nothing while
    // disabled or before the window is set (window 0).
    void process(float** buffers, int offset, int frames);

    // Sets the window from the sample rate: the integer part of rate x windowMs / 1000 samples.
    void setSampleRate(float sampleRate);
    int getWindow() const { return window_.load(std::memory_order_relaxed); }
    float getInverseWindow() const { return inverseWindow_.load(std::memory_order_relaxed); }
    float getWindowMs() const { return windowMs_; }
    int getNumChannels() const { return numChannels_; }

    void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }

protected:
    // Under the lock: exchanges the collected levels with the given (zeroed) array.
    void takeCollected(VuLevels& into);

private:
    void closeWindow();

    std::mutex lock_;
    const float windowMs_;
    const int32_t numChannels_;
    std::atomic<float> inverseWindow_{1.0f};
    std::atomic<int32_t> window_{0};
    int32_t position_ = 0;
    VuLevels collected_;
    VuLevels windowPeaks_;
    std::atomic<bool> enabled_{false};
};

// A processor that also keeps the levels last published.
class VuMeterProcessorWithData : public VuMeterProcessor {
public:
    VuMeterProcessorWithData(int numChannels, float windowMs);

    const VuLevels& getPublished() const { return published_; }

protected:
    VuLevels published_;
};
