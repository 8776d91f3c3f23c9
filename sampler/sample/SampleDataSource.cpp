/*
 * Delivers blocks of interleaved float frames from a sample, played forward, backward or around a
 * loop. read picks one of three paths, and each gets its frames through readRaw, which the derived
 * class supplies and which moves position_ on. loopedRead wraps the position at the loop end and
 * lets crossfade blend in the frames before the loop start. The range has to be set before
 * setupLoop, which checks the loop against it.
 */
#include "sampler/sample/SampleDataSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Krv {

// Without a description the getters fall back to plain values, such as 44100 Hz, one channel and
// level 100, so callers need no null check.
float SampleDataSource::getSampleRate() const
{
    const SampleMetaData* d = getMetaData();
    return d ? static_cast<float>(d->sampleRate) : 44100.0f;
}

int32_t SampleDataSource::getNumChannels() const
{
    const SampleMetaData* d = getMetaData();
    return d ? d->channels : 1;
}

uint32_t SampleDataSource::getLength() const
{
    const SampleMetaData* d = getMetaData();
    return d ? d->length : 0;
}

int32_t SampleDataSource::getRootKey() const
{
    const SampleMetaData* d = getMetaData();
    return d ? d->rootKey : 0;
}

int32_t SampleDataSource::getTuning() const
{
    const SampleMetaData* d = getMetaData();
    return d ? d->tuning : 0;
}

int32_t SampleDataSource::getLevel() const
{
    const SampleMetaData* d = getMetaData();
    return d ? d->level : 100;
}

float SampleDataSource::getPeak() const
{
    const SampleMetaData* d = getMetaData();
    return d ? d->peak : 0.0f;
}

bool SampleDataSource::getNormalize() const
{
    const SampleMetaData* d = getMetaData();
    return d ? d->normalize : false;
}

// Never 0, because the result is used as a divisor and as the stride between frames.
uint32_t SampleDataSource::channels() const
{
    const int32_t c = getNumChannels();
    return c > 0 ? static_cast<uint32_t>(c) : 1;
}

void SampleDataSource::setupLoop(int32_t loopIndex)
{
    if (loopIndex == -1) {
        loopStart_ = loopEnd_ = crossfadeLength_ = 0;
        return;
    }
    const SampleMetaData* d = getMetaData();
    if (!d)
        return;
    const auto bounds = d->getSliceBounds(loopIndex);
    loopStart_ = bounds.first;
    loopEnd_ = bounds.second;
    const auto i = static_cast<std::size_t>(loopIndex);
    crossfadeLength_ = 0;
    crossfadeMode_ = 0;
    // The fade settings come from the list that matches the sample's kind, sliced or not. An index
    // beyond that list leaves the loop without a fade.
    if (loopIndex >= 0 && d->sliced && i < d->slicedLoops.size()) {
        crossfadeLength_ = static_cast<uint32_t>(std::max(d->slicedLoops[i].crossfadeLength, 0));
        crossfadeMode_ = d->slicedLoops[i].crossfadeMode;
    } else if (loopIndex >= 0 && !d->sliced && i < d->loops.size()) {
        crossfadeLength_ = static_cast<uint32_t>(std::max(d->loops[i].crossfadeLength, 0));
        crossfadeMode_ = d->loops[i].crossfadeMode;
    }
    // A loop that does not end after its start (slice points out of order, a negative length)
    // has nothing to repeat and is dropped like one outside the range.
    if (loopEnd_ <= loopStart_ || loopEnd_ < rangeStart_ || loopEnd_ > rangeEnd_) {
        // Equal start and end mean "no loop" to read, which then takes the plain path.
        crossfadeLength_ = 0;
        loopEnd_ = loopStart_;
    }
    // The fade reads the frames before the loop start; there are none before frame 0.
    crossfadeLength_ = std::min(crossfadeLength_, loopStart_);
}

// A reversed source ignores its loop. The destination must hold frames times channels floats,
// since the part not delivered is filled with silence; the return value tells how many frames are
// real.
uint32_t SampleDataSource::read(float* destination, uint32_t frames)
{
    uint32_t delivered;
    if (reverse_)
        delivered = reverseRead(destination, frames);
    else if (loopStart_ == loopEnd_)
        delivered = plainRead(destination, frames);
    else
        delivered = loopedRead(destination, frames);
    const uint32_t c = channels();
    std::fill(destination + static_cast<std::size_t>(delivered) * c, destination + static_cast<std::size_t>(frames) * c,
              0.0f);
    return delivered;
}

uint32_t SampleDataSource::plainRead(float* destination, uint32_t frames)
{
    uint32_t wanted = frames;
    // A range end of 0 means no limit here, and readRaw alone decides where the data stops.
    if (rangeEnd_ != 0) {
        if (position_ >= static_cast<int64_t>(rangeEnd_))
            return 0;
        wanted = static_cast<uint32_t>(std::min<int64_t>(frames, static_cast<int64_t>(rangeEnd_) - position_));
    }
    return wanted > 0 ? readRaw(destination, wanted) : 0;
}

uint32_t SampleDataSource::reverseRead(float* destination, uint32_t frames)
{
    // Backward play treats position_ as the end of what is still to come. At position 100 with
    // range start 90, a request for 16 frames gets 10: frames 90 to 99 are read forward, then
    // turned round.
    const int64_t available = position_ > static_cast<int64_t>(rangeStart_) ? position_ - rangeStart_ : 0;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(frames, available));
    if (n == 0)
        return 0;
    const int64_t start = position_ - n;
    move(-static_cast<int64_t>(n));
    const uint32_t got = readRaw(destination, n);
    // readRaw has moved the position forward again; going back to the start lets the next call
    // continue below this block.
    setPosition(start);
    const uint32_t c = channels();
    // Swaps whole frames from both ends inwards, so the channels within a frame keep their order.
    // An odd middle frame stays put.
    for (uint32_t a = 0, b = got; a + 1 < b; ++a, --b)
        for (uint32_t ch = 0; ch < c; ++ch)
            std::swap(destination[a * c + ch], destination[(b - 1) * c + ch]);
    return got;
}

uint32_t SampleDataSource::loopedRead(float* destination, uint32_t frames)
{
    const uint32_t c = channels();
    const uint32_t loopLength = loopEnd_ - loopStart_;
    if (position_ >= static_cast<int64_t>(loopEnd_))
        setPosition(loopStart_); // a read never starts past the loop; wrap rather than leave it
    // Strictly less: a block that ends exactly on the loop end must take the path below, which
    // handles the wrap.
    if (position_ + frames < static_cast<int64_t>(loopEnd_)) {
        const uint32_t got = plainRead(destination, frames);
        crossfade(destination, got);
        return got;
    }
    uint32_t delivered = 0;
    while (delivered < frames) {
        const auto chunk = static_cast<uint32_t>(std::min<int64_t>(loopEnd_ - position_, frames - delivered));
        float* block = destination + static_cast<std::size_t>(delivered) * c;
        const uint32_t got = plainRead(block, chunk);
        crossfade(block, got);
        delivered += got;
        // No progress means the data ended early. Leaving here prevents an endless loop, and read
        // fills the rest with silence.
        if (got == 0)
            return delivered;
        if (position_ == static_cast<int64_t>(loopEnd_)) {
            // Once a full period is in the buffer, the remaining repeats can be copied from it
            // without reading the file again, which matters for very short loops.
            if (delivered >= loopLength)
                break;
            setPosition(loopStart_);
        }
    }
    if (delivered >= frames)
        return delivered;

    // The last loopLength frames are one whole period: replicate it in memory, doubling the copy.
    const uint32_t periodStart = delivered - loopLength;
    uint32_t appended = 0;
    while (delivered < frames) {
        // The copy never exceeds what already lies after periodStart, so source and target do not
        // overlap.
        const uint32_t count = std::min(frames - delivered, delivered - periodStart);
        std::memcpy(destination + static_cast<std::size_t>(delivered) * c,
                    destination + static_cast<std::size_t>(periodStart) * c,
                    static_cast<std::size_t>(count) * c * sizeof(float));
        delivered += count;
        appended += count;
    }
    // Puts the position where reading on would have left it. With a loop from 100 to 110, position
    // 95 and 40 frames wanted, 15 are read and 25 copied, so the next frame is 100 + 25 % 10 =
    // 105.
    setPosition(loopStart_ + appended % loopLength);
    return delivered;
}

// Expects the block just read, with position_ still at its end, and blends the part that lies in
// the last crossfadeLength_ frames of the loop.
void SampleDataSource::crossfade(float* block, uint32_t frames)
{
    if (crossfadeLength_ == 0 || (crossfadeMode_ != 0 && crossfadeMode_ != 1) || frames == 0)
        return;
    const int64_t fadeStart = static_cast<int64_t>(loopEnd_) - crossfadeLength_;
    if (position_ <= fadeStart)
        return;
    const int64_t here = position_;
    const auto over = static_cast<uint32_t>(here - fadeStart);
    // m is how many frames at the block's end lie in the fade, and k is how far into the fade the
    // first of them is. With loop 1000 to 2000, a fade of 100 and a 64-frame block ending at 1950,
    // over is 50, so m is 50 and k is 0. A next block ending at 2000 has k 50.
    const uint32_t m = std::min(frames, over);
    const uint32_t k = over - m;
    const uint32_t c = channels();
    const uint32_t pieceFrames = std::max<uint32_t>(kCrossfadeScratchSamples / c, 1);
    float scratch[kCrossfadeScratchSamples];
    float* faded = block + static_cast<std::size_t>(frames - m) * c;
    const double length = crossfadeLength_;
    for (uint32_t done = 0; done < m;) {
        const uint32_t count = std::min(pieceFrames, m - done);
        // The source runs up to the frame just before the loop start, here 900 to 999, so the jump
        // to 1000 continues it without a break.
        setPosition(static_cast<int64_t>(loopStart_) - crossfadeLength_ + k + done);
        readRaw(scratch, count);
        for (uint32_t j = 0; j < count; ++j) {
            const double t = (k + done + j) / length;
            float* frame = faded + static_cast<std::size_t>(done + j) * c;
            for (uint32_t ch = 0; ch < c; ++ch) {
                const double from = scratch[j * c + ch];
                const double into = frame[ch];
                frame[ch] = crossfadeMode_ == 1
                                ? static_cast<float>(t * from + (1.0 - t) * into)
                                : static_cast<float>(std::sqrt(t) * from + std::sqrt(1.0 - std::sqrt(t)) * into);
            }
        }
        done += count;
    }
    // The fade's own reads moved the position; loopedRead needs it back to notice the loop end.
    setPosition(here);
}

} // namespace Krv
