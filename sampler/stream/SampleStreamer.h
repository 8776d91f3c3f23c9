#pragma once
// The ring of one region player: 262144 floats that start with the region's preloaded head and
// are kept filled from the sample source by the process-wide streaming worker in half-ring steps.
//
// The audio thread reads the ring and posts refill requests; the worker writes it. The available
// count is the hand-over of the data (the worker adds after writing, the reader subtracts after
// reading). One atomic state word holds the number of refills in flight and the player's finished
// flag, so that the give-back of a player happens exactly once: either the audio thread gives it
// back at finish (nothing in flight, no data file open) or the worker does, after its last refill
// or after closing the data file, through the completion callback.
//
// In real time the reader never waits: a ring short of data is an underrun (counted); the reader
// plays what the ring holds, silence for the rest of its chunk, and advances only over what it
// read, so play resumes where it stopped and never runs into frames that were not written. An
// offline render (faster than real time) may wait: its reader sleeps while a refill is under way,
// so the render is complete however far the worker falls behind (a render the host does not say
// is offline, judged so by its pace, as long as it stays ahead of real time).
//
// A player's life, all on the audio thread:
//   reset(source, framesToEnd, frame); setCompletionCallback(player);
//   source->setPosition(frame after the head); beginStreaming(placeHead(head, frames, reverse));
//   per chunk: n = waitFor(wanted); read n floats from ring() at readPosition(); advance(used);
//   at the end: if (finish()) give the player back now; else the worker calls the callback.
// A streamer is reused only after it was given back.
#include "framework/thread/OfflineWait.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Sunfold {
class IHostPlugin;
}

namespace Krv {

class RawDataSource;
class SampleStreamerThread;

class SampleStreamer {
public:
    static constexpr uint64_t kRingSize = 262144; // floats (1 MiB)
    static constexpr uint64_t kRingMask = kRingSize - 1;
    // Floats the linear interpolation reads past the frames it plays.
    static constexpr uint64_t kLookAheadFloats = 16;

    // Implemented by the region player.
    class CompletionCallback {
    public:
        virtual ~CompletionCallback() = default;
        // Worker thread: the player finished, its last refill is done and its data file closed;
        // the streamer no longer touches it. The player gives itself (and its source) back now.
        // Called once for every finish() that answered false.
        virtual void streamingCompleted() noexcept = 0;
    };

    // A streamer fed by the process-wide worker (made here when it does not exist yet).
    SampleStreamer();
    // A streamer fed by the given worker; null: requests are never queued (for tests).
    explicit SampleStreamer(SampleStreamerThread* worker);
    ~SampleStreamer();
    SampleStreamer(const SampleStreamer&) = delete;
    SampleStreamer& operator=(const SampleStreamer&) = delete;

    // ---- Audio thread: the player's start ----

    // Starts over for a new region: positions and counts 0, nothing in flight, not finished.
    // framesToEnd is the frames from the start to the end of the region in the direction of play;
    // it sets the floats still to play and the budget still to request. The source must be set up
    // (description, range, loop, reverse) and of 1 or 2 channels; a source of any other shape, or
    // none, streams nothing. position is the frame reported for displays.
    void reset(RawDataSource* source, uint64_t framesToEnd, int32_t position) noexcept;
    void setCompletionCallback(CompletionCallback* callback) noexcept { callback_ = callback; }

    // Copies the first frames of a head (interleaved floats of the sample's channels, in file order)
    // into the ring, takes them from the budget and commits them. A reversed region gets them last
    // frame first, each frame's channels in file order, as the source delivers reversed data.
    // Returns the frames placed (fewer when the budget is smaller).
    uint64_t placeHead(const float* head, uint64_t frames, bool reversed) noexcept;

    // After the head: requests the rest of the first half ring from the worker and arms the next
    // request for the first advance after it completes.
    void beginStreaming(uint64_t placedFrames) noexcept;

    // ---- Audio thread: reading ----

    // Frames granted from the budget: all of them for a looped source (whose budget never ends),
    // else at most what the budget holds, which shrinks by the frames granted.
    uint64_t take(uint64_t frames) noexcept;

    // Asks the worker for up to frames frames. False when nothing was granted or the request found
    // the queue full: then the budget and the count in flight are taken back and the same request
    // is made again at the next advance with nothing in flight.
    bool requestRefill(uint64_t frames) noexcept;

    // The floats the reader may read from the read position, up to floats. Without a host that
    // renders offline it never waits. With one it sleeps 1 ms at a time while fewer are there and a
    // refill is under way or can be asked for (a refill that found the queue full is asked again;
    // one that would fit is asked early), while the host lets it go on (offlineWaitMayGoOn: a
    // render judged offline by its pace, only while it is ahead of real time) and at most
    // kOfflineWaitLimitMs in all; the time it lasts is counted (OfflineWait::Counted).
    // When nothing more will come (the budget is spent and nothing is in flight), the missing floats
    // are silence and all are readable. Otherwise fewer than asked is an underrun (counted).
    uint64_t waitFor(uint64_t floats, const Sunfold::IHostPlugin* offlineHost = nullptr) noexcept;
    // How long one offline wait lasts at most before the reader gives up (a worker that stopped):
    // the bound of every offline wait of a block.
    static constexpr int kOfflineWaitLimitMs = Sunfold::OfflineWait::kLimitMs;

    // After the reader consumed floats floats (at most what waitFor gave): posts the next refill
    // when half a ring was consumed and nothing is in flight, moves the read position and reports
    // whether data goes on (always for a looped source; otherwise until the region's floats end).
    bool advance(uint64_t floats) noexcept;

    // The player stopped sounding. True: nothing is in flight and no data file is open, so the
    // caller gives the player back at once. False: the worker will call the completion callback.
    bool finish() noexcept;

    const float* ring() const noexcept { return ring_.get(); }
    uint64_t readPosition() const noexcept { return readPosition_; }
    int32_t position() const noexcept { return position_; }
    uint32_t channels() const noexcept { return channels_; }
    uint64_t budget() const noexcept { return budget_; }
    uint64_t remaining() const noexcept { return remaining_; }
    uint64_t underruns() const noexcept { return underruns_; }

    // ---- Any thread ----

    uint32_t pending() const noexcept { return state_.load(std::memory_order_acquire) & kPendingMask; }
    uint64_t available() const noexcept { return available_.load(std::memory_order_acquire); }
    SampleStreamerThread* worker() const noexcept { return worker_; }
    // Underruns and requests that found the queue full, over all streamers of the process.
    static uint64_t totalUnderruns() noexcept;
    static uint64_t totalQueueFull() noexcept;
    // Refills whose reading failed with an exception (left short: silence).
    static uint64_t totalFailedRefills() noexcept;

    // ---- Writer: the worker, or the audio thread at start while nothing is in flight ----

    // Publishes frames frames written at the write position.
    void commit(uint64_t frames) noexcept;
    // Worker: reads frames frames from the source into the ring at the write position (around its
    // end when needed) and commits them; frames past the data are silence. Returns the frames read.
    uint64_t fill(uint64_t frames);

private:
    friend class SampleStreamerThread;

    static constexpr uint32_t kFinished = 0x80000000u;
    static constexpr uint32_t kPendingMask = 0x7fffffffu;

    enum DataState : uint8_t { kDataUntried, kDataOpen, kDataFailed };

    // Worker: one queued request: opens the data at the first, fills, completes.
    void serviceRefill(uint64_t frames) noexcept;
    // Worker: closes the data file and hands the player back through the callback.
    void handBack() noexcept;
    void takeBackRequest(uint64_t grantedFrames) noexcept;
    // Offline: waits until floats are there; false when none more will come, the host does not
    // let it go on or the wait ran out.
    bool waitForRefill(uint64_t floats, const Sunfold::IHostPlugin& host) noexcept;

    // Unmaps a ring and its guard pages.
    struct RingUnmap {
        void operator()(float* ring) const noexcept;
    };

    // ---- Fixed from construction ----
    std::unique_ptr<float[], RingUnmap> ring_;
    SampleStreamerThread* worker_;

    // ---- Set at reset (audio thread, nothing in flight); read by the worker afterwards ----
    RawDataSource* source_ = nullptr;
    CompletionCallback* callback_ = nullptr;
    uint32_t channels_ = 1;
    bool looped_ = false;
    uint64_t halfRing_ = kRingSize / 2;      // floats
    uint64_t ringFrames_ = kRingSize;
    uint64_t halfRingFrames_ = kRingSize / 2;
    uint32_t loopStart_ = 0;
    uint32_t loopEnd_ = 0;

    // ---- Writer side (worker while requests are in flight) ----
    uint64_t writePosition_ = 0;

    // ---- Audio thread only ----
    uint64_t readPosition_ = 0;
    uint64_t remaining_ = 0; // floats still to play
    uint64_t budget_ = 0;    // floats not yet requested
    uint64_t consumed_ = 0;  // floats consumed since the last half-ring request
    uint64_t retryFrames_ = 0; // a request that found the queue full, made again at the next advance
    uint64_t underruns_ = 0;
    int32_t position_ = 0;
    SampleStreamer* nextHandBack_ = nullptr; // link of the worker's hand-back list

    // ---- Shared ----
    std::atomic<uint64_t> available_{0};
    std::atomic<uint32_t> state_{0}; // refills in flight | kFinished
    std::atomic<uint8_t> dataState_{kDataUntried}; // written by the worker, read at finish
};

} // namespace Krv
