// Modal loops of the main thread: waiting for input without the main lock, and ended by a close
// from another thread only once their thread is out of the main lock.
#include "framework/thread/MainThread.h"
#include "framework/thread/ModalLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using Sunfold::MainThread;
using Sunfold::ModalLoop;

namespace {

// A modal loop on a thread of its own, entered with the main lock held twice (a host call that
// handed a click to a view), polling until it is ended.
class LoopThread {
public:
    LoopThread()
    {
        thread_ = std::thread([this] {
            MainThread::Lock outer;
            MainThread::Lock inner;
            {
                ModalLoop loop;
                running = true;
                while (!loop.ended()) {
                    loop.withoutMainLock([&] {
                        ++waits;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    });
                    lockHeldAfterWait = lockHeldAfterWait && MainThread::isMainThread();
                }
            }
            // Still inside the host call: whoever closes must not run before this.
            unwound = true;
        });
    }
    ~LoopThread() { thread_.join(); }

    std::atomic<bool> running{false};
    std::atomic<bool> unwound{false};
    std::atomic<int> waits{0};
    std::atomic<bool> lockHeldAfterWait{true};

private:
    std::thread thread_;
};

bool waitUntil(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

TEST(ModalLoop, AnotherThreadTakesTheMainLockWhileALoopWaits)
{
    LoopThread loop;
    ASSERT_TRUE(waitUntil(loop.running));
    {
        MainThread::Lock lock; // would wait for ever if the loop kept the lock while waiting
        EXPECT_EQ(ModalLoop::openCount(), 1);
        ModalLoop::endAll();
    }
    EXPECT_TRUE(loop.lockHeldAfterWait);
}

TEST(ModalLoop, EndAllFromAnotherThreadReturnsOnlyOnceTheLoopsThreadLeftTheMainLock)
{
    LoopThread loop;
    ASSERT_TRUE(waitUntil(loop.running));
    MainThread::Lock lock;
    ModalLoop::endAll();
    EXPECT_TRUE(loop.unwound);
    EXPECT_TRUE(MainThread::isMainThread()) << "the caller holds the main lock again";
    EXPECT_EQ(ModalLoop::openCount(), 0);
}

TEST(ModalLoop, EndAllOnTheLoopsOwnThreadEndsItWithoutWaiting)
{
    MainThread::Lock lock;
    ModalLoop loop;
    EXPECT_FALSE(loop.ended());
    ModalLoop::endAll(); // a close from a timer entry the loop runs: it cannot wait for itself
    EXPECT_TRUE(loop.ended());
    EXPECT_TRUE(MainThread::isMainThread());
}

} // namespace
