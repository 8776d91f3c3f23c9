#include "sampler/stream/SampleStreamer.h"

#include "framework/host/IHostPlugin.h"
#include "sampler/sample/RawDataSource.h"
#include "sampler/stream/SamplePreloader.h"
#include "sampler/stream/SampleStreamerThread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace Krv {

namespace {

std::atomic<uint64_t> underrunCount{0};
std::atomic<uint64_t> queueFullCount{0};
std::atomic<uint64_t> failedRefillCount{0};

constexpr std::size_t kRingBytes = SampleStreamer::kRingSize * sizeof(float);
constexpr std::size_t kHeadBytes = 2 * SamplePreloader::kHeadFrames * sizeof(float);

std::size_t guardBytes() noexcept
{
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// A ring mapped on its own (as the C library maps a block of this size anyway) between two pages
// that cannot be read or written: a reader or writer that leaves the ring faults at once in any
// build. Being no heap block, its megabyte (mostly never touched: 256 players hold 256 MiB) is
// not read through by a leak checker looking for pointers, which a ring never holds.
float* mapRing()
{
    const std::size_t guard = guardBytes();
    void* span = mmap(nullptr, kRingBytes + 2 * guard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (span == MAP_FAILED)
        throw std::bad_alloc();
    char* ring = static_cast<char*>(span) + guard;
    if (mprotect(ring, kRingBytes, PROT_READ | PROT_WRITE) != 0) {
        munmap(span, kRingBytes + 2 * guard);
        throw std::bad_alloc();
    }
    return reinterpret_cast<float*>(ring);
}

} // namespace

void SampleStreamer::RingUnmap::operator()(float* ring) const noexcept
{
    const std::size_t guard = guardBytes();
    munmap(reinterpret_cast<char*>(ring) - guard, kRingBytes + 2 * guard);
}

SampleStreamer::SampleStreamer() : SampleStreamer(&SampleStreamerThread::instance()) {}

// The ring starts as zero pages and is otherwise left as it is: the reader never reads floats that
// were not written (waitFor gives only committed floats), and untouched pages cost no memory until
// a player uses them. Only the part a stereo head is copied into is touched here (in one call
// where the system can fill in the pages at once, far cheaper than a fault per page), so the audio
// thread's copy at note-on takes no page faults; the rest is first written by the worker.
SampleStreamer::SampleStreamer(SampleStreamerThread* worker) : ring_(mapRing()), worker_(worker)
{
#ifdef MADV_POPULATE_WRITE
    if (madvise(ring_.get(), kHeadBytes, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    std::memset(ring_.get(), 0, kHeadBytes);
}

SampleStreamer::~SampleStreamer() = default;

uint64_t SampleStreamer::totalUnderruns() noexcept
{
    return underrunCount.load(std::memory_order_relaxed);
}

uint64_t SampleStreamer::totalQueueFull() noexcept
{
    return queueFullCount.load(std::memory_order_relaxed);
}

uint64_t SampleStreamer::totalFailedRefills() noexcept
{
    return failedRefillCount.load(std::memory_order_relaxed);
}

void SampleStreamer::reset(RawDataSource* source, uint64_t framesToEnd, int32_t position) noexcept
{
    const int32_t channels = source ? source->getNumChannels() : 1;
    // The ring holds whole frames only for 1 or 2 channels; descriptions of others are refused
    // when read, so a source of another shape plays nothing rather than overrun the ring.
    const bool usable = source && (channels == 1 || channels == 2);
    source_ = usable ? source : nullptr;
    channels_ = usable ? static_cast<uint32_t>(channels) : 1;
    loopStart_ = usable ? source->getLoopStart() : 0;
    loopEnd_ = usable ? source->getLoopEnd() : 0;
    looped_ = usable && loopStart_ != loopEnd_;
    writePosition_ = 0;
    readPosition_ = 0;
    consumed_ = 0;
    retryFrames_ = 0;
    underruns_ = 0;
    halfRing_ = kRingSize / 2;
    ringFrames_ = kRingSize / channels_;
    halfRingFrames_ = ringFrames_ / 2;
    remaining_ = usable ? framesToEnd * channels_ : 0;
    budget_ = remaining_;
    position_ = position;
    nextHandBack_ = nullptr;
    available_.store(0, std::memory_order_relaxed);
    dataState_.store(kDataUntried, std::memory_order_relaxed);
    state_.store(0, std::memory_order_release);
}

uint64_t SampleStreamer::placeHead(const float* head, uint64_t frames, bool reversed) noexcept
{
    if (!head || frames == 0)
        return 0;
    const uint64_t placed = std::min(take(std::min(frames, halfRingFrames_)), frames);
    const uint32_t c = channels_;
    float* ring = ring_.get();
    // The ring is empty at start, so the head lies at positions 0.. without wrapping.
    if (!reversed) {
        std::memcpy(ring + writePosition_, head, placed * c * sizeof(float));
    } else {
        for (uint64_t i = 0; i < placed; ++i)
            for (uint32_t ch = 0; ch < c; ++ch)
                ring[writePosition_ + i * c + ch] = head[(frames - 1 - i) * c + ch];
    }
    commit(placed);
    return placed;
}

void SampleStreamer::beginStreaming(uint64_t placedFrames) noexcept
{
    if (budget_ == 0 && !looped_)
        return;
    if (placedFrames < halfRingFrames_)
        requestRefill(halfRingFrames_ - placedFrames);
    // The next half is asked for as soon as nothing is in flight.
    consumed_ = halfRing_;
}

uint64_t SampleStreamer::take(uint64_t frames) noexcept
{
    if (looped_)
        return frames;
    const uint64_t wanted = frames * channels_;
    if (budget_ < wanted) {
        const uint64_t granted = budget_ / channels_;
        budget_ = 0;
        return granted;
    }
    budget_ -= wanted;
    return frames;
}

void SampleStreamer::takeBackRequest(uint64_t grantedFrames) noexcept
{
    if (!looped_)
        budget_ += grantedFrames * channels_;
    retryFrames_ = grantedFrames;
}

bool SampleStreamer::requestRefill(uint64_t frames) noexcept
{
    const uint64_t granted = take(frames);
    if (granted == 0)
        return false;
    state_.fetch_add(1, std::memory_order_acq_rel);
    if (worker_ && worker_->post(this, granted))
        return true;
    // Not queued: take the request back whole, so that the player neither waits for a refill
    // that never comes nor loses the frames it was granted.
    state_.fetch_sub(1, std::memory_order_acq_rel);
    takeBackRequest(granted);
    queueFullCount.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool SampleStreamer::waitForRefill(uint64_t floats, const Sunfold::IHostPlugin& host) noexcept
{
    if (!host.offlineWaitMayGoOn())
        return false;
    // The render's pace leaves the wait out, however it ends.
    const Sunfold::OfflineWait::Counted counted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOfflineWaitLimitMs);
    while (available_.load(std::memory_order_acquire) < floats) {
        if (pending() == 0) {
            if (retryFrames_ != 0) {
                const uint64_t frames = retryFrames_;
                retryFrames_ = 0;
                requestRefill(frames);
            } else if ((budget_ != 0 || looped_) && available_.load(std::memory_order_acquire) <= halfRing_) {
                // The next half fits now: ask for it before the reader has consumed its half,
                // and count the next half from here.
                consumed_ = 0;
                requestRefill(halfRingFrames_);
            }
            if (pending() == 0 && retryFrames_ == 0)
                return false; // nothing more will come
        }
        if (std::chrono::steady_clock::now() >= deadline || !host.offlineWaitMayGoOn())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint64_t SampleStreamer::waitFor(uint64_t floats, const Sunfold::IHostPlugin* offlineHost) noexcept
{
    uint64_t have = available_.load(std::memory_order_acquire);
    if (have >= floats)
        return floats;
    if (offlineHost != nullptr && waitForRefill(floats, *offlineHost))
        return floats;
    have = available_.load(std::memory_order_acquire);
    if (have >= floats)
        return floats;
    if (!looped_ && budget_ == 0 && retryFrames_ == 0 && pending() == 0) {
        // Past the end of the data: silence. Nothing writes the ring any more, so the zeros are
        // committed like data and the positions stay consistent.
        const uint64_t missing = std::min(floats, kRingSize) - std::min(have, kRingSize);
        float* ring = ring_.get();
        for (uint64_t i = 0; i < missing; ++i)
            ring[(writePosition_ + i) & kRingMask] = 0.0f;
        writePosition_ = (writePosition_ + missing) & kRingMask;
        available_.fetch_add(missing, std::memory_order_acq_rel);
        return have + missing;
    }
    ++underruns_;
    underrunCount.fetch_add(1, std::memory_order_relaxed);
    return have;
}

bool SampleStreamer::advance(uint64_t floats) noexcept
{
    consumed_ += floats;
    if (pending() == 0) {
        if (retryFrames_ != 0) {
            const uint64_t frames = retryFrames_;
            retryFrames_ = 0;
            requestRefill(frames);
        } else if (consumed_ >= halfRing_ && (budget_ != 0 || looped_)) {
            consumed_ -= halfRing_;
            requestRefill(halfRingFrames_);
        }
    }
    readPosition_ = (readPosition_ + floats) & kRingMask;
    const uint64_t have = available_.load(std::memory_order_acquire);
    if (have < floats)
        return false;
    available_.fetch_sub(floats, std::memory_order_acq_rel);
    position_ += static_cast<int32_t>(floats / channels_);
    if (looped_ && position_ > static_cast<int32_t>(loopEnd_))
        position_ += static_cast<int32_t>(loopStart_) - static_cast<int32_t>(loopEnd_);
    if (looped_)
        return true;
    if (remaining_ > floats) {
        remaining_ -= floats;
        return true;
    }
    remaining_ = 0;
    return false;
}

bool SampleStreamer::finish() noexcept
{
    const uint32_t before = state_.fetch_or(kFinished, std::memory_order_acq_rel);
    if (before & kFinished)
        return false; // finished before: that finish decided the give-back
    if ((before & kPendingMask) != 0)
        return false; // the worker's last refill hands the player back
    if (dataState_.load(std::memory_order_acquire) == kDataOpen && worker_) {
        worker_->postHandBack(this); // the data file is closed on the worker, never here
        return false;
    }
    return true;
}

void SampleStreamer::commit(uint64_t frames) noexcept
{
    const uint64_t floats = frames * channels_;
    writePosition_ = (writePosition_ + floats) & kRingMask;
    available_.fetch_add(floats, std::memory_order_acq_rel);
}

uint64_t SampleStreamer::fill(uint64_t frames)
{
    if (!source_ || frames == 0)
        return 0;
    const uint32_t c = channels_;
    float* ring = ring_.get();
    const uint64_t first = std::min<uint64_t>(frames, (kRingSize - writePosition_) / c);
    uint64_t read = source_->read(ring + writePosition_, static_cast<uint32_t>(first));
    commit(first);
    if (first < frames) {
        read += source_->read(ring + writePosition_, static_cast<uint32_t>(frames - first));
        commit(frames - first);
    }
    return read;
}

void SampleStreamer::serviceRefill(uint64_t frames) noexcept
{
    try {
        // A player that stopped while this refill waited hears nothing more: skip the reading.
        const bool finished = (state_.load(std::memory_order_acquire) & kFinished) != 0;
        if (!finished && source_ && dataState_.load(std::memory_order_relaxed) == kDataUntried)
            dataState_.store(source_->openData() ? kDataOpen : kDataFailed, std::memory_order_release);
        if (!finished)
            fill(frames);
    } catch (...) {
        // A failing file layer leaves this refill short; the reader hears silence, not a crash.
        failedRefillCount.fetch_add(1, std::memory_order_relaxed);
    }
    const uint32_t before = state_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == (kFinished | 1u))
        handBack();
}

void SampleStreamer::handBack() noexcept
{
    if (source_ && dataState_.load(std::memory_order_relaxed) == kDataOpen) {
        try {
            source_->closeData();
        } catch (...) {
        }
        dataState_.store(kDataUntried, std::memory_order_release);
    }
    if (CompletionCallback* callback = callback_)
        callback->streamingCompleted();
}

} // namespace Krv
