#include "framework/host/RenderPace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Sunfold {

std::int64_t RenderPace::steadyNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RenderPace::restart(HostSays says) noexcept
{
    restart_.store(true, std::memory_order_release);
    offline_.store(says == HostSays::offline, std::memory_order_relaxed);
    const std::int64_t deadline = says == HostSays::offline ? kNoDeadline : kNever;
    deadline_.store(deadline, std::memory_order_relaxed);
    mainThreadDeadline_.store(deadline, std::memory_order_relaxed);
}

void RenderPace::startOver() noexcept
{
    durationFrames_ = 0;
    remembered_ = 0;
    nextEntryAudio_ = 0;
    windowFirst_ = 0;
    windowAudio_ = 0;
    windowPace_ = 0;
    windowMovesAt_ = kNoDeadline;
    windowLongestStep_ = 0;
    steps_.clear();
    dues_.clear();
    boundFirst_ = 0;
    newestAt_ = 0;
    restorableFrom_ = -1;
    stepCount_ = 0;
    longestStep_ = 0;
    boundFrom_ = 0;
    entriesDue_ = kNever;
    judgedOffline_ = false;
}

inline bool RenderPace::step(std::int64_t wall, std::int64_t pace) noexcept
{
    const std::int64_t audio = block_.audio + duration_;
    const std::int64_t stepped = std::max<std::int64_t>(0, pace - block_.pace);
    const bool fast = stepped * 2 < duration_;
    bool bounds = false;
    if (fast) {
        // Clearly faster than real time: a run of real-time steps can begin after this block.
        if (runAudio_ != 0) {
            runAudio_ = 0;
            runPace_ = 0;
        }
        // Right after a slow step: the render was held up (an export held off the processor) and
        // goes on as fast as before; the blocks before that step bound the waits again.
        if (restorableFrom_ >= 0) {
            restoreBound();
            restorableFrom_ = -1;
            bounds = true;
        }
    } else {
        // The run of real-time steps begins after the block before this one.
        if (runAudio_ == 0)
            runFirst_ = block_;
        runAudio_ += duration_;
        runPace_ += stepped;
        if (judgedOffline_ && runAudio_ >= kRealTimeRunNanos && atLeast(runPace_, runAudio_, kRealTimeShare)) {
            // Play at real-time pace after a render judged offline (play right after an export):
            // the window starts over from the first block of the run.
            const Entry first = runFirst_;
            startOver();
            remember(first);
            boundFrom_ = first.audio;
            runAudio_ = 0;
            runPace_ = 0;
        }
        if (stepped >= duration_) {
            // At real-time pace or slower, this block's audio may be due as soon as it ends (the
            // first block of play right after an export): the blocks before it no longer bound
            // its waits, nor those after it, unless the next step is clearly fast again (after
            // slow steps in a row, only the one before the last comes back).
            restorableFrom_ = boundFrom_;
            restorableFirst_ = boundFirst_;
            boundFrom_ = audio;
            bounds = true;
        } else {
            restorableFrom_ = -1;
        }
    }
    block_.wall = wall;
    block_.pace = pace;
    block_.audio = audio;
    longestStep_ = std::max(longestStep_, stepped);
    if (stepCount_ < kEarlySteps)
        ++stepCount_;
    if (!bounds && audio < nextEntryAudio_)
        return !fast;
    remember(block_);
    return true;
}

void RenderPace::restoreBound() noexcept
{
    // The slow step remembered its block last (newestAt_): the first entry of the bound before it
    // is still in dues_ unless that block dropped it from the back (then the block holds the
    // largest value from there on), or the bound's window from the front.
    boundFrom_ = restorableFrom_;
    boundFirst_ = std::max(std::min(restorableFirst_, newestAt_), dues_.front());
    entriesDue_ = due(dues_.at(boundFirst_));
}

void RenderPace::remember(const Entry& entry) noexcept
{
    const std::int64_t number = remembered_++;
    Entry& kept = this->entry(number);
    kept = entry;
    kept.longestStep = longestStep_;
    longestStep_ = 0;
    nextEntryAudio_ = entry.audio + kEntrySpacingNanos;
    if (number == windowFirst_) {
        // The first since the judgement started over.
        windowAudio_ = kept.audio;
        windowPace_ = kept.pace;
    } else if (number == windowFirst_ + 1) {
        windowMovesAt_ = kept.audio + kWindowNanos;
    }
    // The entry it wrote over is no longer held: the window starts at the oldest held at the latest.
    const std::int64_t held = oldest();
    if (windowFirst_ < held)
        moveWindowTo(held);
    steps_.push(number, [this](std::int64_t n) { return this->entry(n).longestStep; });
    windowLongestStep_ = std::max(windowLongestStep_, kept.longestStep);
    dues_.dropBelow(held);
    const std::int64_t windowStart = entry.audio - kBoundWindowNanos;
    while (!dues_.empty() && this->entry(dues_.at(dues_.front())).audio < windowStart)
        dues_.popFront();
    newestAt_ = dues_.push(number, [this](std::int64_t n) { return due(n); });
    // The bound's first entry: the same unless it left the window or was dropped from the back; this
    // one when the bound starts here.
    boundFirst_ = std::max(boundFirst_, dues_.front());
    if (boundFirst_ >= newestAt_ || entry.audio <= boundFrom_)
        boundFirst_ = newestAt_;
    entriesDue_ = due(dues_.at(boundFirst_));
}

void RenderPace::moveWindowTo(std::int64_t number) noexcept
{
    windowFirst_ = number;
    windowAudio_ = entry(number).audio;
    windowPace_ = entry(number).pace;
    windowMovesAt_ = number + 1 < remembered_ ? entry(number + 1).audio + kWindowNanos : kNoDeadline;
    steps_.dropBelow(number + 1);
    windowLongestStep_ = steps_.empty() ? 0 : entry(steps_.at(steps_.front())).longestStep;
}

inline void RenderPace::judge() noexcept
{
    // From the newest block remembered at least a window of audio back, else from the oldest; the
    // longest step over the blocks after it.
    while (block_.audio >= windowMovesAt_)
        moveWindowTo(windowFirst_ + 1);
    const std::int64_t audio = block_.audio - windowAudio_;
    const std::int64_t pace = block_.pace - windowPace_;
    const std::int64_t lead = audio - pace;
    if (judgedOffline_)
        judgedOffline_ = fasterThan(audio, pace, kStaysOfflineRatio);
    else
        judgedOffline_ = (lead >= kOfflineLeadNanos && fasterThan(audio, pace, kOfflineRatio)) ||
                         (stepCount_ >= kEarlySteps && lead >= kEarlyLeadNanos && fasterThan(audio, pace, kEarlyRatio));
    // The latest moment the block's audio may be due, less the block's own audio time.
    const std::int64_t latest = std::max(entriesDue_, block_.wall - block_.audio) + block_.audio;
    const std::int64_t rest = std::min(duration_, 2 * std::max(longestStep_, windowLongestStep_) + kRestOfBlockNanos);
    const std::int64_t deadline = std::min(latest - rest, kNoDeadline - 1);
    offline_.store(judgedOffline_, std::memory_order_relaxed);
    deadline_.store(judgedOffline_ ? deadline : kNever, std::memory_order_relaxed);
    mainThreadDeadline_.store(judgedOffline_ ? deadline - kHostLeadNanos : kNever, std::memory_order_relaxed);
}

void RenderPace::blockBegins(HostSays says, std::int64_t frames, double sampleRate, std::int64_t nowNanos,
                             std::int64_t waitedNanos) noexcept
{
    // A host calls one block at a time; a second thread that came in meanwhile keeps the judgement.
    if (busy_.test_and_set(std::memory_order_acquire))
        return;
    const bool restarted = restart_.exchange(false, std::memory_order_acq_rel);
    // Real time said starts the judgement over; between saying nothing and offline it goes on, so
    // that an export the host says it renders offline and then does not is judged by its pace.
    if (restarted || says == HostSays::realTime || said_ == HostSays::realTime || sampleRate != sampleRate_) {
        startOver();
        hasBlock_ = false;
    }
    said_ = says;
    sampleRate_ = sampleRate;
    if (says == HostSays::realTime || frames <= 0 || !(sampleRate > 0.0)) {
        const std::int64_t deadline = says == HostSays::offline ? kNoDeadline : kNever;
        offline_.store(says == HostSays::offline, std::memory_order_relaxed);
        deadline_.store(deadline, std::memory_order_relaxed);
        mainThreadDeadline_.store(deadline, std::memory_order_relaxed);
        busy_.clear(std::memory_order_release);
        return;
    }
    bool judged = true;
    if (hasBlock_) {
        judged = step(nowNanos, nowNanos - waitedNanos);
    } else {
        block_ = Entry{nowNanos, nowNanos - waitedNanos, 0, 0};
        runFirst_ = block_;
        runAudio_ = 0;
        runPace_ = 0;
        remember(block_);
        hasBlock_ = true;
    }
    // The rate's change started the judgement over.
    if (frames != durationFrames_) {
        durationFrames_ = frames;
        duration_ = std::llround(static_cast<double>(frames) * 1e9 / sampleRate);
    }
    if (judged)
        judge();
    if (says == HostSays::offline) {
        offline_.store(true, std::memory_order_relaxed);
        deadline_.store(kNoDeadline, std::memory_order_relaxed);
        mainThreadDeadline_.store(kNoDeadline, std::memory_order_relaxed);
    }
    busy_.clear(std::memory_order_release);
}

} // namespace Sunfold
