#pragma once
// A block's wait for the work of another thread while the host renders offline.
//
// In real time a block never waits for another thread: it has a deadline, and what it cannot have
// now it does without (a busy instrument plays nothing for that block). A host that renders
// offline (a bounce, an export) has no deadline: there the same block may wait for the work to end
// instead of rendering silence, so that the bounce is whole and the same every time. The wait is
// bounded (kLimit, longer than any such work takes), so a thread that stopped costs the render that
// time once: after a wait ran out, no later one starts until what it waits for is there at the
// first look again. The caller also says when to give up at once (the other thread waits for
// something the block holds).
//
// One object per waiting place; used only by the thread that waits (an audio thread).
#include <chrono>
#include <thread>

namespace Sunfold {

class OfflineWait {
public:
    // The longest one wait lasts.
    static constexpr std::chrono::milliseconds kLimit{5000};
    static constexpr int kLimitMs = static_cast<int>(kLimit.count());
    // How often a wait looks again.
    static constexpr std::chrono::microseconds kStep{100};

    // True once ready() answers true: at the first look, or while mayWait() answers true, before
    // kLimit has passed. False at once when ready() does not and a wait ran out before, or when
    // mayWait() answers false. Both are called on the waiting thread and throw nothing.
    template <class Ready, class MayWait>
    bool until(Ready&& ready, MayWait&& mayWait) noexcept
    {
        if (ready()) {
            ranOut_ = false;
            return true;
        }
        if (ranOut_ || !mayWait())
            return false;
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        for (;;) {
            std::this_thread::sleep_for(kStep);
            if (ready())
                return true;
            if (!mayWait())
                return false;
            if (std::chrono::steady_clock::now() >= deadline) {
                ranOut_ = true;
                return false;
            }
        }
    }

    // Whether the last wait ran out (nothing has been ready at a first look since).
    bool ranOut() const noexcept { return ranOut_; }

private:
    bool ranOut_ = false;
};

} // namespace Sunfold
