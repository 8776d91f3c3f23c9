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
    deadline_.store(says == HostSays::offline ? kNoDeadline : kNever, std::memory_order_relaxed);
}

void RenderPace::blockBegins(HostSays says, std::int64_t frames, double sampleRate, std::int64_t nowNanos,
                             std::int64_t waitedNanos) noexcept
{
    // A host calls one block at a time; a second thread that came in meanwhile keeps the judgement.
    if (busy_.test_and_set(std::memory_order_acquire))
        return;
    const bool restarted = restart_.exchange(false, std::memory_order_acq_rel);
    if (restarted || says != said_ || says != HostSays::nothing || sampleRate != sampleRate_) {
        startOver();
        hasBlock_ = false;
    }
    said_ = says;
    sampleRate_ = sampleRate;
    if (says != HostSays::nothing || frames <= 0 || !(sampleRate > 0.0)) {
        offline_.store(says == HostSays::offline, std::memory_order_relaxed);
        deadline_.store(says == HostSays::offline ? kNoDeadline : kNever, std::memory_order_relaxed);
        busy_.clear(std::memory_order_release);
        return;
    }
    Entry current{nowNanos, nowNanos - waitedNanos, 0};
    if (hasBlock_) {
        step(current);
    } else {
        runFirst_ = current;
        runAudio_ = 0;
        runPace_ = 0;
        remember(current, true);
    }
    block_ = current;
    duration_ = std::llround(static_cast<double>(frames) * 1e9 / sampleRate);
    hasBlock_ = true;
    judge();
    busy_.clear(std::memory_order_release);
}

void RenderPace::startOver() noexcept
{
    count_ = 0;
    restorableFrom_ = -1;
    steps_ = 0;
    longestStep_ = 0;
    newest_ = 0;
    boundFrom_ = 0;
    entriesDue_ = kNever;
    judgedOffline_ = false;
}

void RenderPace::step(Entry& current) noexcept
{
    current.audio = block_.audio + duration_;
    const std::int64_t pace = std::max<std::int64_t>(0, current.pace - block_.pace);
    bool bounds = false;
    if (pace * 2 < duration_) {
        // Clearly faster than real time: a run of real-time steps can begin here.
        runFirst_ = current;
        runAudio_ = 0;
        runPace_ = 0;
        // Right after a slow step: the render was held up (an export held off the processor) and
        // goes on as fast as before; the blocks before that step bound the waits again.
        if (restorableFrom_ >= 0) {
            boundFrom_ = restorableFrom_;
            bounds = true;
        }
        restorableFrom_ = -1;
    } else {
        runAudio_ += duration_;
        runPace_ += pace;
        if (judgedOffline_ && runAudio_ >= kRealTimeRunNanos &&
            static_cast<double>(runPace_) >= kRealTimeShare * static_cast<double>(runAudio_)) {
            // Play at real-time pace after a render judged offline (play right after an export):
            // the window starts over from the first block of the run.
            const Entry first = runFirst_;
            startOver();
            remember(first, true);
            boundFrom_ = first.audio;
            runFirst_ = current;
            runAudio_ = 0;
            runPace_ = 0;
        }
        if (pace >= duration_) {
            // At real-time pace or slower, this block's audio may be due as soon as it ends (the
            // first block of play right after an export): the blocks before it no longer bound
            // its waits, nor those after it, unless the next step is clearly fast again (after
            // slow steps in a row, only the one before the last comes back).
            restorableFrom_ = boundFrom_;
            boundFrom_ = current.audio;
            bounds = true;
        } else {
            restorableFrom_ = -1;
        }
    }
    longestStep_ = std::max(longestStep_, pace);
    ++steps_;
    remember(current, bounds);
}

void RenderPace::remember(const Entry& entry, bool force) noexcept
{
    if (count_ > 0 && !force && entry.audio - entryAt(0).audio < kEntrySpacingNanos)
        return;
    newest_ = (newest_ + 1) % kEntries;
    entries_[newest_] = entry;
    entries_[newest_].longestStep = longestStep_;
    longestStep_ = 0;
    count_ = std::min(count_ + 1, kEntries);
    const std::int64_t from = std::max(boundFrom_, entry.audio - kBoundWindowNanos);
    std::int64_t due = kNever;
    for (int age = 0; age < count_; ++age) {
        const Entry& e = entryAt(age);
        if (e.audio < from)
            break;
        due = std::max(due, e.wall - e.audio);
    }
    entriesDue_ = due;
}

void RenderPace::judge() noexcept
{
    // From the newest block remembered at least a window of audio back, else from the oldest.
    const Entry* first = &entryAt(count_ - 1);
    std::int64_t longestStep = longestStep_;
    for (int age = 0; age < count_; ++age) {
        const Entry& e = entryAt(age);
        if (block_.audio - e.audio >= kWindowNanos) {
            first = &e;
            break;
        }
        longestStep = std::max(longestStep, e.longestStep);
    }
    const double audio = static_cast<double>(block_.audio - first->audio);
    const double pace = static_cast<double>(block_.pace - first->pace);
    const double lead = audio - pace;
    if (judgedOffline_)
        judgedOffline_ = audio > kStaysOfflineRatio * pace;
    else
        judgedOffline_ =
            (audio > kOfflineRatio * pace && lead >= static_cast<double>(kOfflineLeadNanos)) ||
            (steps_ >= kEarlySteps && audio > kEarlyRatio * pace && lead >= static_cast<double>(kEarlyLeadNanos));
    // The latest moment the block's audio may be due, less the block's own audio time.
    const std::int64_t latest = std::max(entriesDue_, block_.wall - block_.audio) + block_.audio;
    const std::int64_t rest = std::min(duration_, 2 * longestStep + kRestOfBlockNanos);
    const std::int64_t deadline = std::min(latest - rest, kNoDeadline - 1);
    offline_.store(judgedOffline_, std::memory_order_relaxed);
    deadline_.store(judgedOffline_ ? deadline : kNever, std::memory_order_relaxed);
}

} // namespace Sunfold
