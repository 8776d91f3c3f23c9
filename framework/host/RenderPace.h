#pragma once
// Whether a host renders offline: from what it says of its process level and, where it says
// neither real time nor offline, from the pace of its blocks.
//
// A host that plays in real time has a deadline for every block; one that renders offline (a
// bounce, an export) has none, so there a block may wait for the work of another thread
// (OfflineWait) and a reader of streamed data for the disk, and the render is whole and the same
// every time. A host that says it plays in real time never waits; one that says it renders offline
// is offline at once. Many hosts say neither (Ardour's VST 2 host answers "not supported" at every
// block of an export, as do hosts that never implemented the question): their export is told by its
// pace. Such a render is judged offline once the audio time of its last half second of blocks (of
// all its blocks while it is younger) passed at more than one and a half times the wall clock and
// 20 ms or more ahead of it (from its third block on, at more than twice and 5 ms ahead: an
// export's first blocks), and stays so while it passes at more than 1.25 times. The time the
// product spent waiting is left out of that wall clock, so an export's waits do not end it: the
// caller gives the time in which any offline wait of the process went on, whatever instance and
// thread made it (a host calls each track's next block only once every track's block has ended,
// so one instance's wait delays them all), and waits at once on two threads count once
// (OfflineWait::waitedNanos). A real-time host's pace is one: its jitter and a burst that
// catches up after a stall even out over the window, which holds the stall, so it is not judged
// offline. While a render is judged offline, blocks that come at real-time pace for a quarter of a
// second of audio start the window over from the first of them, so that play right after an export
// is judged by its own pace soon. Blocks the host says it renders offline are judged too (and
// offline whatever their pace), so that a host that says so and then says nothing goes on from
// their pace; a block it says it plays in real time starts the judgement over.
//
// Judged by pace, a wait is bounded by the blocks' own times besides its own bound, so that a block
// never ends later than its audio could be due in real time. A host calls a block no later than its
// audio is due, so the audio after block j is due no earlier than j's start plus the audio time of
// the blocks from j on; a wait goes on only while the latest of those moments (over the last two
// seconds of audio or so) lies further ahead than the rest of the block may take: twice the longest
// step between two blocks in the window and a millisecond, at most the block's own audio time (what
// any block may take in real time). An export far ahead of the wall clock may wait almost as long
// as it is ahead; a real-time host's burst (its buffer filled at the start, or a catch-up after a
// stall) only as long as the lead the burst built. A block that came at real-time pace or slower
// after the one before it bounds the waits from itself on: it does not wait (the first block of
// real-time play right after an export), nor do the blocks after it at that pace. Only a step
// clearly faster than real time right after it brings the bound of the blocks before it back (an
// export held off the processor once).
//
// A wait for the main thread's work (mayWaitForMainThreadAt) leaves the host kHostLeadNanos of
// that lead besides: a host that plays live may render ahead of its device (a callback's blocks
// back to back) and needs that lead for its other tracks, so such a burst does not wait for the
// main thread, while an export is that far ahead within a tenth of a second of audio and then
// waits for all it needs. A host that renders further ahead (a prefetch buffer, a longer callback
// in a burst) keeps that much of its lead. A reader of streamed data (mayWaitAt) waits within the
// whole lead from the judgement's first blocks on: its wait is short (the streaming worker reads
// ahead of the players), and an export's notes far above their roots need it before the heads
// run out.
//
// Each block costs the judgement a constant: the blocks it remembers are walked by positions that
// only move forward and by queues of the largest values still in reach. A block whose step was
// clearly fast and that is not remembered keeps the judgement of the block before it (blocks of
// less than kEntrySpacingNanos of audio as fast as an export are judged once per that much audio,
// and after every step that is not clearly fast): the bound that judgement set lies no later than
// the block's own would, but for the longer rest a longer step asks, at most the block's audio
// time.
//
// Threads: blockBegins() and the mayWait functions on the thread that renders the blocks (the
// audio thread); restart() on any thread; offline() on any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Sunfold {

class RenderPace {
public:
    // What the host says of the block it calls.
    enum class HostSays : std::uint8_t { nothing, realTime, offline };

    // A ratio of two whole numbers: audio time to wall time, or a share.
    struct Ratio {
        std::int64_t numerator;
        std::int64_t denominator;
    };

    // The judgement's window: the audio time of the last blocks it looks at.
    static constexpr std::int64_t kWindowNanos = 500'000'000;
    // Faster than real time by more than this ratio, the render is judged offline ...
    static constexpr Ratio kOfflineRatio{3, 2};
    // ... with at least this lead over the wall clock in the window ...
    static constexpr std::int64_t kOfflineLeadNanos = 20'000'000;
    // ... and stays so while it is faster by more than this one.
    static constexpr Ratio kStaysOfflineRatio{5, 4};
    // A render's first blocks are told sooner: over two steps or more, more than twice as fast as
    // real time and this far ahead. A host that calls its blocks at the device's pace is never
    // twice as fast over two steps or more, however late one of them came (less than a period).
    static constexpr int kEarlySteps = 2;
    static constexpr Ratio kEarlyRatio{2, 1};
    static constexpr std::int64_t kEarlyLeadNanos = 5'000'000;
    // The audio time over which the blocks' starts bound a wait.
    static constexpr std::int64_t kBoundWindowNanos = 2'000'000'000;
    // Judged offline, steps at real-time pace (each at least half its block's audio time, together
    // at least kRealTimeShare of it) over this much audio start the window over from the first.
    static constexpr std::int64_t kRealTimeRunNanos = 250'000'000;
    static constexpr Ratio kRealTimeShare{9, 10};
    // Blocks are remembered at most once per this much audio time (the block that bounds the
    // waits from itself on always).
    static constexpr std::int64_t kEntrySpacingNanos = 4'000'000;
    static constexpr int kEntries = 512;
    // What the rest of a block may take after a wait, besides twice the longest step: at most the
    // block's audio time.
    static constexpr std::int64_t kRestOfBlockNanos = 1'000'000;
    // The lead a wait for the main thread's work leaves the host: more than a host that plays live
    // renders ahead in one burst (a callback of 2048 frames at 44.1 kHz, 46 ms, its blocks back to
    // back), less than an export is ahead once an LFO may have moved a delay's time past its room
    // (about a tenth of a second of audio in).
    static constexpr std::int64_t kHostLeadNanos = 50'000'000;
    static_assert(kEntries * kEntrySpacingNanos >= kBoundWindowNanos, "the entries hold the bound's window");
    static_assert((kEntries & (kEntries - 1)) == 0, "entries are found by a mask");

    // Any thread: forgets the pace; the next block starts a new judgement. The host's answer now
    // holds at once (offline, or not).
    void restart(HostSays says) noexcept;

    // The thread that renders, at the start of each block before anything may wait: what the host
    // said, the block's frames at the sample rate, the time now on the caller's clock and the time
    // the product has spent waiting offline in all up to now (on the same clock; left out of the
    // pace).
    void blockBegins(HostSays says, std::int64_t frames, double sampleRate, std::int64_t nowNanos,
                     std::int64_t waitedNanos) noexcept;

    // Any thread: whether the current block renders offline (the host says so, or its pace shows it).
    bool offline() const noexcept { return offline_.load(std::memory_order_relaxed); }
    // Whether that judgement is the pace's (the host said nothing of it).
    bool judgedByPace() const noexcept { return offline() && waitDeadline() != kNoDeadline; }

    // The thread that renders, during a block: whether a wait may (go on) wait(ing) at nowNanos.
    // Always while the host says it renders offline; never in real time; judged by pace, until
    // the block's bound (waitDeadline).
    bool mayWaitAt(std::int64_t nowNanos) const noexcept { return nowNanos < waitDeadline(); }
    // The moment a wait of the current block gives up: kNoDeadline while the host says it renders
    // offline, kNever in real time.
    std::int64_t waitDeadline() const noexcept { return deadline_.load(std::memory_order_relaxed); }
    // The same for a wait for the main thread's work: judged by pace, it leaves the host
    // kHostLeadNanos of the lead.
    bool mayWaitForMainThreadAt(std::int64_t nowNanos) const noexcept { return nowNanos < mainThreadDeadline(); }
    std::int64_t mainThreadDeadline() const noexcept { return mainThreadDeadline_.load(std::memory_order_relaxed); }

    static constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

    // The steady clock in nanoseconds, the clock of the offline waits (OfflineWait).
    static std::int64_t steadyNanos() noexcept;

private:
    // A block's start: on the wall clock, on the clock without the waits, and the audio time of the
    // run before it; the longest step (without the waits) to it from the block remembered before.
    struct Entry {
        std::int64_t wall = 0;
        std::int64_t pace = 0;
        std::int64_t audio = 0;
        std::int64_t longestStep = 0;
    };

    // Entry numbers (counted from the judgement's start) in the order they were remembered, whose
    // values (given by the caller) fall from the front to the back: the front holds the largest
    // value of the entries from there on, and each number after it the largest of those after it.
    class Maxima {
    public:
        void clear() noexcept { front_ = back_ = 0; }
        bool empty() const noexcept { return front_ == back_; }
        std::int64_t front() const noexcept { return front_; }
        std::int64_t back() const noexcept { return back_; }
        // The entry number at a position from front() to back() - 1.
        std::int64_t at(std::int64_t position) const noexcept { return numbers_[slot(position)]; }
        // Adds the newest entry, dropping from the back those whose values are not larger; its
        // position.
        template <class Value>
        std::int64_t push(std::int64_t number, Value&& value) noexcept
        {
            const auto v = value(number);
            while (back_ > front_ && value(at(back_ - 1)) <= v)
                --back_;
            numbers_[slot(back_)] = number;
            return back_++;
        }
        // Drops from the front the numbers below `number`.
        void dropBelow(std::int64_t number) noexcept
        {
            while (front_ < back_ && at(front_) < number)
                ++front_;
        }
        void popFront() noexcept { ++front_; }

    private:
        std::int64_t numbers_[kEntries] = {};
        std::int64_t front_ = 0;
        std::int64_t back_ = 0;
    };

    // Whether `audio` is more than `ratio` times `pace`, or `part` at least `share` of `whole`.
    static bool fasterThan(std::int64_t audio, std::int64_t pace, Ratio ratio) noexcept
    {
        return audio * ratio.denominator > pace * ratio.numerator;
    }
    static bool atLeast(std::int64_t part, std::int64_t whole, Ratio share) noexcept
    {
        return part * share.denominator >= whole * share.numerator;
    }

    // Forgets the blocks remembered, the bound's start and the judgement.
    void startOver() noexcept;
    // The step from the last block to the one that starts at `wall` (`pace` without the waits),
    // and what it says of the pace; the block becomes the current one, and is remembered when it
    // is due. Whether the block is to be judged: when it was remembered, or its step was not
    // clearly fast. (Every block's: kept in blockBegins' body.)
    [[gnu::always_inline]] inline bool step(std::int64_t wall, std::int64_t pace) noexcept;
    // Remembers a block's start (the caller remembers one at most once per kEntrySpacingNanos of
    // audio, besides those that bound the waits from themselves on).
    void remember(const Entry& entry) noexcept;
    // Starts the window at an entry.
    void moveWindowTo(std::int64_t number) noexcept;
    // Moves the bound's start back to where it was before the last step (restorableFrom_).
    void restoreBound() noexcept;
    // The judgement of the current block and its waits' bound. (Every block's: kept in blockBegins'
    // body.)
    [[gnu::always_inline]] inline void judge() noexcept;
    static std::size_t slot(std::int64_t number) noexcept
    {
        return static_cast<std::size_t>(number) & static_cast<std::size_t>(kEntries - 1);
    }
    Entry& entry(std::int64_t number) noexcept { return entries_[slot(number)]; }
    const Entry& entry(std::int64_t number) const noexcept { return entries_[slot(number)]; }
    // An entry's start less the audio time before it: its audio is due no earlier than that plus
    // its audio time.
    std::int64_t due(std::int64_t number) const noexcept { return entry(number).wall - entry(number).audio; }
    // The number of the oldest entry still held.
    std::int64_t oldest() const noexcept { return remembered_ > kEntries ? remembered_ - kEntries : 0; }

    // ---- The rendering thread (its calls come one at a time; busy_ keeps out a second) ----
    Entry entries_[kEntries];
    // The entries remembered since the judgement started over (the next one's number), and the
    // audio time from which the next is remembered.
    std::int64_t remembered_ = 0;
    std::int64_t nextEntryAudio_ = 0;
    // The entry the window starts from: the newest at least a window back, else the oldest; its
    // audio and pace time.
    std::int64_t windowFirst_ = 0;
    std::int64_t windowAudio_ = 0;
    std::int64_t windowPace_ = 0;
    // The audio time from which the window starts at the next entry.
    std::int64_t windowMovesAt_ = kNoDeadline;
    // The entries after the window's first by their longest steps, and the longest of them.
    Maxima steps_;
    std::int64_t windowLongestStep_ = 0;
    // The entries within the bound's window by their starts less the audio time before them; the
    // position of the first at or after the bound's start.
    Maxima dues_;
    std::int64_t boundFirst_ = 0;
    // The current block: its start, the audio time before it, its audio time.
    Entry block_;
    std::int64_t duration_ = 0;
    // The frames duration_ was computed from, at sampleRate_ (0: none).
    std::int64_t durationFrames_ = 0;
    bool hasBlock_ = false;
    // The steps between blocks since the judgement started over, up to kEarlySteps.
    int stepCount_ = 0;
    // The steps at real-time pace in a row: the block before the first (set at the first), their
    // audio and pace time.
    Entry runFirst_;
    std::int64_t runAudio_ = 0;
    std::int64_t runPace_ = 0;
    // Blocks that started before this audio time no longer bound a wait.
    std::int64_t boundFrom_ = 0;
    // Where the bound started before the last step, when that step was slow (-1: none): a clearly
    // fast step next brings it back, with the position in dues_ of its first entry then.
    std::int64_t restorableFrom_ = -1;
    std::int64_t restorableFirst_ = 0;
    // The position in dues_ of the entry remembered last.
    std::int64_t newestAt_ = 0;
    // The longest step since the last block remembered (the current block's included).
    std::int64_t longestStep_ = 0;
    // The latest of the remembered blocks' starts less the audio time before them, since the
    // bound's start and within its window (updated as blocks are remembered).
    std::int64_t entriesDue_ = kNever;
    double sampleRate_ = 0.0;
    HostSays said_ = HostSays::nothing;
    bool judgedOffline_ = false;

    // ---- Any thread ----
    std::atomic<bool> offline_{false};
    std::atomic<std::int64_t> deadline_{kNever};
    std::atomic<std::int64_t> mainThreadDeadline_{kNever};
    std::atomic<bool> restart_{false};
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
};

} // namespace Sunfold
