#pragma once
// Per-channel scratch buffers sized to the current block. The channel pointer table is what audio
// code passes as its float** buffers; each channel starts on a 16-byte boundary and holds the
// capacity in frames. Owners clear lazily through the per-channel clean counts (how many leading
// frames are known to be zero).
//
// resize allocates when the block grows beyond the capacity (with 16 frames of headroom): call it
// outside the audio thread (the hub's block-size event). A size beyond kMaxFrames is held to it
// before anything is reckoned from it: no host block is longer (the shell renders a longer one in
// pieces), and the capacity and the channel spacing stay well inside an int.

#include <cstdint>
#include <memory>

namespace Sunfold {

class IBlockSizeBuffers {
public:
    static constexpr int kHeadroom = 16;
    // The most frames per channel (the shell holds the host's block size so that its blocks stay
    // within it at the highest oversampling).
    static constexpr int kMaxFrames = 1 << 20;

    explicit IBlockSizeBuffers(int numChannels);
    virtual ~IBlockSizeBuffers() = default;
    IBlockSizeBuffers(const IBlockSizeBuffers&) = delete;
    IBlockSizeBuffers& operator=(const IBlockSizeBuffers&) = delete;

    // Makes room for frames per channel (0 to kMaxFrames; reallocating only beyond the capacity)
    // and zeroes all.
    void resize(int frames);
    // Marks the first n channels as written (clean count 0).
    void clearCounts(int n);
    // Zeroes the first frames of the channel unless its clean count already covers them.
    void ensureClean(int channel, int frames);

    float** getBuffers() { return channels_.get(); }
    float* getChannel(int channel) { return channels_[channel]; }
    int getNumChannels() const { return numChannels_; }
    int getSize() const { return size_; }
    int getCapacity() const { return capacity_; }
    int32_t getCleanCount(int channel) const { return cleanCounts_[channel]; }

private:
    int32_t numChannels_;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    int32_t stride_ = 0; // floats between channel starts
    std::unique_ptr<float[]> block_;
    size_t blockFloats_ = 0;
    std::unique_ptr<float*[]> channels_;
    std::unique_ptr<int32_t[]> cleanCounts_;
};

} // namespace Sunfold
