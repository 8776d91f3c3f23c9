#include "framework/thread/ModalLoop.h"

#include "framework/core/Immortal.h"
#include "framework/thread/MainThread.h"
#include "framework/thread/UserInput.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Sunfold {

namespace {

struct ModalLoopRegistry {
    std::mutex mutex;
    std::condition_variable closed;
    std::vector<ModalLoop*> loops;
};

ModalLoopRegistry& registry()
{
    static Immortal<ModalLoopRegistry> r;
    return r.get();
}

} // namespace

ModalLoop::ModalLoop(const void* owner) : owner_(owner), thread_(std::this_thread::get_id())
{
    ModalLoopRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.loops.push_back(this);
}

ModalLoop::~ModalLoop()
{
    ModalLoopRegistry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.loops.erase(std::remove(r.loops.begin(), r.loops.end(), this), r.loops.end());
        // The registry is never destroyed: with no loop open it holds no memory, so a host that
        // unloads the library leaves nothing of it behind.
        if (r.loops.empty())
            std::vector<ModalLoop*>().swap(r.loops);
    }
    r.closed.notify_all();
    // The click that opened the loop goes on with its answer.
    UserInput::modalLoopEnded();
}

bool ModalLoop::ended() const
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    return ended_;
}

void ModalLoop::end()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    ended_ = true;
}

int ModalLoop::openCount()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    return static_cast<int>(registry().loops.size());
}

int ModalLoop::releaseMainLock()
{
    int depth = 0;
    while (MainThread::isMainThread()) {
        MainThread::unlock();
        ++depth;
    }
    return depth;
}

void ModalLoop::retakeMainLock(int depth)
{
    for (int i = 0; i < depth; ++i)
        MainThread::lock();
}

void ModalLoop::endAll(const void* owner)
{
    ModalLoopRegistry& r = registry();
    const std::thread::id self = std::this_thread::get_id();
    const auto elsewhere = [&](const ModalLoop* loop) { return loop->owner_ == owner && loop->thread_ != self; };
    bool othersOpen = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (ModalLoop* loop : r.loops) {
            if (loop->owner_ != owner)
                continue;
            loop->ended_ = true;
            othersOpen = othersOpen || elsewhere(loop);
        }
    }
    if (!othersOpen)
        return;
    // The other thread needs the main lock to see the request and to unwind; we take it again only
    // once that thread is done with it.
    const int depth = releaseMainLock();
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        r.closed.wait(lock, [&] { return std::none_of(r.loops.begin(), r.loops.end(), elsewhere); });
    }
    retakeMainLock(depth);
}

} // namespace Sunfold
