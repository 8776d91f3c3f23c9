// Modal loops of the main thread: waiting for input without the main lock, and ended by a close of
// their owner from another thread only once their thread is out of the main lock; loops of other
// owners stay open.
#include "framework/thread/MainThread.h"
#include "framework/thread/ModalLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using Sunfold::MainThread;
using Sunfold::ModalLoop;

namespace {

// Owners of loops (editor windows).
int editorA = 0, editorB = 0;

// A modal loop of the owner on a thread of its own, entered with the main lock held twice (a host
// call that handed a click to a view), polling until it is ended.
class LoopThread {
public:
    explicit LoopThread(const void* owner)
    {
        thread_ = std::thread([this, owner] {
            MainThread::Lock outer;
            MainThread::Lock inner;
            {
                ModalLoop loop(owner);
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
    LoopThread loop(&editorA);
    ASSERT_TRUE(waitUntil(loop.running));
    {
        MainThread::Lock lock; // would wait for ever if the loop kept the lock while waiting
        EXPECT_EQ(ModalLoop::openCount(), 1);
        ModalLoop::endAll(&editorA);
    }
    EXPECT_TRUE(loop.lockHeldAfterWait);
}

TEST(ModalLoop, EndAllFromAnotherThreadReturnsOnlyOnceTheLoopsThreadLeftTheMainLock)
{
    LoopThread loop(&editorA);
    ASSERT_TRUE(waitUntil(loop.running));
    MainThread::Lock lock;
    ModalLoop::endAll(&editorA);
    EXPECT_TRUE(loop.unwound);
    EXPECT_TRUE(MainThread::isMainThread()) << "the caller holds the main lock again";
    EXPECT_EQ(ModalLoop::openCount(), 0);
}

TEST(ModalLoop, EndAllOnTheLoopsOwnThreadEndsItWithoutWaiting)
{
    MainThread::Lock lock;
    ModalLoop loop(&editorA);
    ModalLoop other(&editorB);
    EXPECT_FALSE(loop.ended());
    ModalLoop::endAll(&editorA); // a close from a timer entry the loop runs: it cannot wait for itself
    EXPECT_TRUE(loop.ended());
    EXPECT_FALSE(other.ended()) << "another editor's loop";
    EXPECT_TRUE(MainThread::isMainThread());
}

TEST(ModalLoop, EndAllOfOneOwnerLeavesAnotherOwnersLoopRunningOnItsThread)
{
    LoopThread a(&editorA);
    LoopThread b(&editorB);
    ASSERT_TRUE(waitUntil(a.running));
    ASSERT_TRUE(waitUntil(b.running));
    {
        MainThread::Lock lock;
        ModalLoop::endAll(&editorA);
        EXPECT_TRUE(a.unwound);
        EXPECT_EQ(ModalLoop::openCount(), 1);
    }
    // B's loop still waits for input, with the main lock let go between its waits.
    const int waits = b.waits;
    for (int i = 0; i < 10000 && b.waits < waits + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(b.waits, waits + 3);
    EXPECT_FALSE(b.unwound);
    MainThread::Lock lock;
    ModalLoop::endAll(&editorB);
    EXPECT_TRUE(b.unwound);
    EXPECT_EQ(ModalLoop::openCount(), 0);
}

} // namespace
