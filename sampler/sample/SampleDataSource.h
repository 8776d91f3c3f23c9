#pragma once
// A reader of one sample's frames inside a playable range: forward, backward (reverse playback)
// or around a loop with a crossfade at the loop end.
//
// Threads: a source is used by one thread at a time, never by the audio thread. The voice that
// takes it sets it up on the main thread (description, range, reverse, loop) without touching a
// file; the streaming worker opens the data, reads blocks and closes it.
#include "sampler/sample/SampleMetaData.h"

#include <cstdint>
#include <string>

namespace Krv {

class KrvExpansion;

class SampleDataSource {
public:
    // Samples of the crossfade scratch buffer (frames × channels).
    static constexpr uint32_t kCrossfadeScratchSamples = 4096;

    virtual ~SampleDataSource() = default;

    // Sets the source up for the sample described at path and opens its data; true when open.
    virtual bool open(const KrvExpansion* content, const std::string& path) = 0;
    virtual void setPosition(int64_t frame) = 0;
    virtual void move(int64_t frames) = 0;

    virtual float getSampleRate() const;
    virtual int32_t getNumChannels() const;
    virtual uint32_t getLength() const;
    virtual int32_t getRootKey() const;
    virtual int32_t getTuning() const;
    virtual int32_t getLevel() const;
    virtual float getPeak() const;
    virtual bool getNormalize() const;
    // Selects loop i of the description (-1: no loop). A loop ending outside the range or not
    // after its start is dropped;
    // a crossfade longer than the loop start is cut to it (there is nothing before frame 0).
    virtual void setupLoop(int32_t loopIndex);
    // A loop set up beforehand (as setupLoop left it for a source of the same range).
    void setLoop(uint32_t loopStart, uint32_t loopEnd, uint32_t crossfadeLength, int32_t crossfadeMode)
    {
        loopStart_ = loopStart;
        loopEnd_ = loopEnd;
        crossfadeLength_ = crossfadeLength;
        crossfadeMode_ = crossfadeMode;
    }
    virtual const SampleMetaData* getMetaData() const = 0;
    // Reads frames forward from the position as floats; the position grows by the frames read.
    virtual uint32_t readRaw(float* destination, uint32_t frames) = 0;

    // Delivers up to frames frames (reverse, looped or plain) into destination, which has room
    // for frames × channels floats; the samples of frames not delivered become 0. Returns the
    // frames delivered.
    uint32_t read(float* destination, uint32_t frames);

    int64_t getPosition() const { return position_; }
    void setRange(uint32_t start, uint32_t end)
    {
        rangeStart_ = start;
        rangeEnd_ = end;
    }
    uint32_t getRangeStart() const { return rangeStart_; }
    uint32_t getRangeEnd() const { return rangeEnd_; }
    void setReverse(bool reverse) { reverse_ = reverse; }
    bool isReverse() const { return reverse_; }
    uint32_t getLoopStart() const { return loopStart_; }
    uint32_t getLoopEnd() const { return loopEnd_; }
    uint32_t getCrossfadeLength() const { return crossfadeLength_; }
    int32_t getCrossfadeMode() const { return crossfadeMode_; }

protected:
    uint32_t channels() const;
    uint32_t plainRead(float* destination, uint32_t frames);
    uint32_t reverseRead(float* destination, uint32_t frames);
    uint32_t loopedRead(float* destination, uint32_t frames);
    void crossfade(float* block, uint32_t frames);

    int64_t position_ = 0;
    uint32_t loopStart_ = 0;
    uint32_t loopEnd_ = 0;
    uint32_t rangeStart_ = 0;
    uint32_t rangeEnd_ = 0; // 0: no limit
    uint32_t crossfadeLength_ = 0;
    int32_t crossfadeMode_ = 0; // 1 linear, 0 square root, other values none
    bool reverse_ = false;
};

} // namespace Krv
