/*
 * Plays one region of a note: frames come out of the streamer's ring at a fractional increment and
 * go to the two outputs. The calls run assign, start, then render until it returns false, then
 * finish. The start call fills the ring from the preloaded head, points the source past it and
 * asks the worker for the first refill. A sliced sample then cycles through a plain part, a
 * decaying part and an optional gap, with sliceState_ carrying the stage from one render call to
 * the next. The snapshot use, the source and the player itself are all handed back in release, on
 * whichever thread gets there last.
 */
#include "sampler/engine/SamplerVoice.h"

#include "sampler/engine/RegionSnapshot.h"
#include "sampler/engine/SamplerVoicePool.h"
#include "sampler/sample/RawDataSource.h"
#include "sampler/stream/RawDataSourcePool.h"

#include <algorithm>

namespace Krv {

// Allocated once for the largest slice count, so setupSlices can fill it on the audio thread
// without allocating.
SamplerVoice::SamplerVoice() : sliceLengths_(std::make_unique<uint32_t[]>(kMaxSlices)) {}

SamplerVoice::~SamplerVoice() = default;

void SamplerVoice::assign(Sampler::RegionSnapshot* snapshot, uint32_t region, RawDataSource* source,
                          const SamplePreloader::PreloadedData* head, double rootFrequency, float leftGain,
                          float rightGain, int32_t chokeGroup) noexcept
{
    snapshot_ = snapshot;
    // Balanced by the fetch_sub in release. positionReport_ points into this snapshot, so the
    // pointer may be used only while this use is held.
    snapshot->users.fetch_add(1, std::memory_order_acq_rel);
    positionReport_ = &snapshot->region(region).playPosition;
    source_ = source;
    head_ = head;
    rootFrequency_ = rootFrequency;
    // A root frequency of zero gives an inverse of zero, so the increment becomes 0 instead of
    // infinite.
    inverseRootFrequency_ = rootFrequency != 0.0 ? 1.0 / rootFrequency : 0.0;
    reader_.leftGain = leftGain;
    reader_.rightGain = rightGain;
    chokeGroup_ = chokeGroup;
    finished_ = false;
    streamer_.setCompletionCallback(this);
}

void SamplerVoice::updateIncrement() noexcept
{
    reader_.increment = baseIncrement_ * pitchRatio_ * glideRatio_ * layerPitchRatio_ * pitchShiftRatio_;
}

// The read position is kept, so a pitch change takes effect without a jump at the next chunk.
// Slice timing picks up the new increment only when the next slice is set up.
void SamplerVoice::setRatios(double pitchRatio, double pitchShiftRatio, double glideRatio, double layerPitchRatio) noexcept
{
    pitchRatio_ = pitchRatio;
    pitchShiftRatio_ = pitchShiftRatio;
    glideRatio_ = glideRatio;
    layerPitchRatio_ = layerPitchRatio;
    updateIncrement();
}

void SamplerVoice::start(int32_t outputRate, double frequency, double pitchRatio, double glideRatio,
                         double layerPitchRatio, double pitchShiftRatio, float inverseHostTempo) noexcept
{
    reader_.fadeGain = 1.0f;
    reader_.fadeStep = 0.0f;
    reader_.decayGain = 1.0f;
    reader_.position = 0.0;
    inverseHostTempo_ = inverseHostTempo;
    const SampleMetaData* d = source_ ? source_->getMetaData() : nullptr;
    const double ratio = frequency * inverseRootFrequency_;
    // Source frames per output frame before the ratios. A 48000 Hz sample with root 220 played at
    // 440 into a 96000 Hz output gives 48000 * 2 / 96000 = 1.0. Without a source or a valid rate
    // it is 0.
    baseIncrement_ = d && outputRate > 0 ? static_cast<double>(d->sampleRate) * ratio / outputRate : 0.0;
    pitchRatio_ = pitchRatio;
    glideRatio_ = glideRatio;
    layerPitchRatio_ = layerPitchRatio;
    pitchShiftRatio_ = pitchShiftRatio;
    updateIncrement();

    const uint32_t length = d ? d->length : 0;
    reversed_ = source_ && source_->isReverse();
    // A range end of 0 stands for the whole sample. reversed_ and end_ must be set before
    // placeHeadAndStream, which derives the origin from them.
    end_ = source_ && source_->getRangeEnd() != 0 ? source_->getRangeEnd() : length;
    const int32_t origin = placeHeadAndStream();
    if (positionReport_)
        positionReport_->store(static_cast<uint32_t>(origin), std::memory_order_relaxed);
    setupSlices(outputRate);
}

int32_t SamplerVoice::placeHeadAndStream() noexcept
{
    const uint32_t start = source_ ? source_->getRangeStart() : 0;
    const uint32_t origin = reversed_ ? end_ : start;
    // The comparison keeps the unsigned subtraction from wrapping: an empty or inverted range
    // yields 0 frames.
    const uint64_t framesToEnd = end_ > start ? end_ - start : 0;
    // A head holds what this source delivers from its origin on when its key is the source's
    // own (the module hands over the head of the direction the note plays).
    const SamplePreloader::PreloadedData* head = head_;
    const bool usable = head && source_ && head->getKey() == SamplePreloader::keyOf(*source_) &&
                        head->getChannels() == static_cast<uint32_t>(source_->getNumChannels());
    uint64_t used = 0;
    if (usable) {
        // A looped source never ends; any other plays only the frames of its region.
        used = head->getFrames();
        if (!head->getKey().looped())
            used = std::min<uint64_t>(used, framesToEnd);
    }
    streamer_.reset(source_, framesToEnd, static_cast<int32_t>(origin));
    uint64_t placed = 0;
    if (used != 0)
        placed = streamer_.placeHead(head->getData(), used, false);
    // With an origin of 1000 and 300 frames placed, streaming goes on at 1300, or at 700 in
    // reverse. Reading head below needs no null check, because placed is nonzero only when the
    // head was usable.
    if (source_) {
        // The worker opens the data there at its first refill: where the head's read ended when
        // all of it was placed, else as many frames on from the origin as were placed.
        int64_t after = reversed_ ? static_cast<int64_t>(origin) - static_cast<int64_t>(placed)
                                  : static_cast<int64_t>(origin) + static_cast<int64_t>(placed);
        if (placed != 0 && placed == head->getFrames())
            after = head->getEndPosition();
        source_->setPosition(after);
    }
    // The first request asks for a short lead only, so that the worker serves every note of a big
    // chord before it fills any ring to the half; the next half follows as soon as it is served.
    const uint64_t halfRingFrames = SampleStreamer::kRingSize / streamer_.channels() / 2;
    const uint64_t lead = placed + kFirstRequestFrames;
    // The subtraction cannot wrap: it is reached only when placed plus kFirstRequestFrames is
    // below half the ring.
    streamer_.beginStreaming(lead < halfRingFrames ? halfRingFrames - kFirstRequestFrames : placed);
    return static_cast<int32_t>(origin);
}

void SamplerVoice::setupSlices(int32_t outputRate) noexcept
{
    sliceCount_ = 0;
    sliceState_ = Unsliced;
    tempo_ = 120.0f;
    const SampleMetaData* d = source_ ? source_->getMetaData() : nullptr;
    if (!d || !d->sliced || d->beatCount <= 1 || d->slicePoints.empty() || d->length == 0 || outputRate <= 0)
        return; // more than one beat without slice points plays unsliced
    const auto points = static_cast<uint32_t>(std::min<std::size_t>(d->slicePoints.size(), kMaxSlices));
    for (uint32_t i = 0; i < points; ++i) {
        const auto from = static_cast<int64_t>(d->slicePoints[i]);
        // Each slice runs to the next point, the last to the sample's end. Points 0, 1000, 2500 in
        // 4000 frames give 1000, 1500, 1500; in reverse the list becomes 1500, 1500, 1000. A point
        // that does not lie after its predecessor leaves the predecessor with length 0.
        const auto to = i + 1 < points ? static_cast<int64_t>(d->slicePoints[i + 1]) : static_cast<int64_t>(d->length);
        sliceLengths_[i] = to > from ? static_cast<uint32_t>(to - from) : 0;
    }
    if (reversed_)
        std::reverse(sliceLengths_.get(), sliceLengths_.get() + points);
    sliceCount_ = points;
    // Beats per minute of the sample: 4 beats in 96000 frames at an output rate of 48000 last 2
    // seconds, so 4 * 60 / 2 = 120.
    tempo_ = static_cast<float>(d->beatCount) * 60.0f /
             (static_cast<float>(d->length) / static_cast<float>(outputRate));
    setupSlice(0);
}

bool SamplerVoice::setupSlice(uint64_t k) noexcept
{
    // Ends the player only when the streamer has nothing remaining, has no budget left and the
    // source has no loop. Otherwise an index past the last slice wraps to the first.
    if (streamer_.remaining() == 0 && streamer_.budget() == 0 && source_ &&
        source_->getLoopStart() == source_->getLoopEnd())
        return false;
    if (k >= sliceCount_)
        k = 0;
    sliceIndex_ = k;
    sliceLength_ = sliceLengths_[k];
    const Sampler::SliceTiming t = Sampler::sliceTiming(sliceLength_, tempo_, inverseHostTempo_, reader_.increment);
    gap_ = t.gap;
    plainLeft_ = t.plain;
    decayPart_ = t.decay;
    // Counted in floats of the ring, not frames; skipRestOfSlice measures from here how much of
    // the slice was read.
    sliceStart_ = streamer_.readPosition();
    sliceState_ = Plain;
    return true;
}

void SamplerVoice::skipRestOfSlice() noexcept
{
    const uint64_t c = streamer_.channels();
    // The mask gives the right distance even when the read position has wrapped past the ring's
    // end since the slice began.
    const uint64_t consumed = (streamer_.readPosition() - sliceStart_) & SampleStreamer::kRingMask;
    const uint64_t slice = static_cast<uint64_t>(sliceLength_) * c;
    if (consumed >= slice)
        return;
    const uint64_t wanted = slice - consumed;
    const uint64_t have = streamer_.waitFor(wanted, offlineHost_);
    // Rounded down to whole frames so the channels stay aligned: 7 floats available in stereo move
    // the ring by 6. The fraction is then cleared so that the next slice starts exactly on a
    // frame.
    streamer_.advance(std::min(have, wanted) / c * c);
    reader_.position = 0.0;
}

bool SamplerVoice::readChunk(float* left, float* right, uint32_t m, bool decay) noexcept
{
    const uint32_t c = streamer_.channels();
    const bool stereo = c != 1;
    const uint32_t perFrame = stereo ? c : 1;
    const uint64_t need = Sampler::floatsNeeded(m, reader_.increment, perFrame);
    const uint64_t got = streamer_.waitFor(need, offlineHost_);
    // Short of data: play what the ring holds, silence for the rest of the chunk.
    const uint32_t frames =
        got < need ? Sampler::framesReadable(got, reader_.position, reader_.increment, perFrame, m) : m;
    const float* ring = streamer_.ring();
    const uint64_t base = streamer_.readPosition();
    constexpr uint64_t mask = SampleStreamer::kRingMask;
    uint64_t whole;
    if (stereo)
        whole = decay ? Sampler::readFrames<true, true>(ring, mask, base, c, reader_, left, right, frames)
                      : Sampler::readFrames<true, false>(ring, mask, base, c, reader_, left, right, frames);
    else
        whole = decay ? Sampler::readFrames<false, true>(ring, mask, base, 1, reader_, left, right, frames)
                      : Sampler::readFrames<false, false>(ring, mask, base, 1, reader_, left, right, frames);
    // Only whole frames leave the ring; the reader keeps the fractional position for the next
    // chunk. The player ends when the streamer has no more or a choke has brought the fade gain to
    // 0.
    const bool more = streamer_.advance(whole * perFrame);
    return more && reader_.fadeGain != 0.0f;
}

bool SamplerVoice::render(float* left, float* right, uint32_t frames, const Sunfold::IHostPlugin* offlineHost) noexcept
{
    if (finished_)
        return false;
    offlineHost_ = offlineHost;
    if (positionReport_) {
        const auto position = static_cast<int64_t>(streamer_.position());
        // The streamer counts upwards from the origin even in reverse, so the position is mirrored
        // around end_: with an end of 1000, a count of 1300 is shown as 700.
        const int64_t shown = reversed_ ? 2 * static_cast<int64_t>(end_) - position : position;
        positionReport_->store(static_cast<uint32_t>(shown), std::memory_order_relaxed);
    }
    // A reversed source's data arrives frame by frame backwards: its outputs are exchanged.
    if (reversed_)
        std::swap(left, right);
    uint32_t done = 0;
    bool sounding = true;
    // One pass handles at most the rest of the current stage, so a block may cross several stages.
    // When sounding turns false the rest of the block is left as it was, and the caller is
    // expected to call finish.
    while (done < frames && sounding) {
        uint32_t m = frames - done;
        switch (sliceState_) {
        case Unsliced:
            sounding = readChunk(left + done, right + done, m, false);
            done += m;
            break;
        case Plain:
            m = std::min(m, plainLeft_);
            // A stage of zero frames reads nothing and just moves on to the next one.
            if (m != 0)
                sounding = readChunk(left + done, right + done, m, false);
            done += m;
            plainLeft_ -= m;
            if (plainLeft_ == 0) {
                decayLeft_ = decayPart_;
                reader_.decayGain = 1.0f;
                sliceState_ = Decaying;
            }
            break;
        case Decaying:
            m = std::min(m, decayLeft_);
            if (m != 0)
                sounding = readChunk(left + done, right + done, m, true);
            done += m;
            decayLeft_ -= m;
            if (decayLeft_ == 0 && sounding) {
                // With a gap, the next slice follows after the silence. Without one, the unread
                // rest of this slice is skipped first, so that the next slice starts at its own
                // first frame.
                if (gap_ != 0) {
                    gapLeft_ = gap_;
                    sliceState_ = Gap;
                } else {
                    skipRestOfSlice();
                    sounding = setupSlice(sliceIndex_ + 1);
                }
            }
            break;
        default: // the gap: silence
            m = std::min(m, gapLeft_);
            done += m;
            gapLeft_ -= m;
            if (gapLeft_ == 0)
                sounding = setupSlice(sliceIndex_ + 1);
            break;
        }
    }
    return sounding;
}

void SamplerVoice::finish() noexcept
{
    // Set before the streamer is told: when its finish returns false, the worker may run release
    // at any moment, so nothing here may touch the player after that call.
    finished_ = true;
    if (streamer_.finish())
        release();
}

void SamplerVoice::release() noexcept
{
    if (source_) {
        if (RawDataSourcePool* sources = RawDataSourcePool::existing())
            sources->giveBack(source_);
        source_ = nullptr;
    }
    head_ = nullptr;
    positionReport_ = nullptr;
    streamer_.setCompletionCallback(nullptr);
    if (snapshot_) {
        snapshot_->users.fetch_sub(1, std::memory_order_acq_rel);
        snapshot_ = nullptr;
    }
    // Must stay last: once back in the pool, the player can be taken for another note, so every
    // field has to be cleared before.
    if (SamplerVoicePool* players = SamplerVoicePool::existing())
        players->giveBack(this);
}

} // namespace Krv
