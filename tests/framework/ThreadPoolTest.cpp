/*
 * Checks that ThreadPool is one shared instance until destroyExecutionners removes it, and that a
 * Poco activity runs on it until stopped. Both tests destroy the shared services first and last,
 * so no pool carries over.
 */
#include <gtest/gtest.h>

#include "framework/core/Executionner.h"
#include "framework/thread/ThreadPool.h"

#include <Poco/Activity.h>
#include <Poco/Event.h>
#include <Poco/RunnableAdapter.h>

#include <atomic>

namespace
{

struct Worker
{
    Worker() : activity(this, &Worker::run) {}
    void run()
    {
        ran = true;
        // The 50 ms limit lets the loop notice a stop even if nobody sets the event.
        while (!activity.isStopped())
            wake.tryWait(50);
    }
    Poco::Activity<Worker> activity;
    Poco::Event wake;
    std::atomic<bool> ran{false};
};

TEST(ThreadPool, IsAProcessWideSingletonSizedTwoToSixteen)
{
    destroyExecutionners(nullptr);
    // With true, instance only looks and creates nothing.
    EXPECT_EQ(Sunfold::ThreadPool::instance(true), nullptr);

    Sunfold::ThreadPool* pool = Sunfold::ThreadPool::instance();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(Sunfold::ThreadPool::instance(), pool);
    EXPECT_EQ(pool->capacity(), 16);
    EXPECT_EQ(pool->allocated(), 2);

    destroyExecutionners(nullptr);
    EXPECT_EQ(Sunfold::ThreadPool::instance(true), nullptr);
}

TEST(ThreadPool, RunsAnActivityUntilItIsStopped)
{
    destroyExecutionners(nullptr);
    Worker worker;
    worker.activity.start(*Sunfold::ThreadPool::instance());
    // A generous deadline; the worker only has to be scheduled once.
    for (int i = 0; i < 1000 && !worker.ran; ++i)
        worker.wake.tryWait(10);
    EXPECT_TRUE(worker.ran.load());
    worker.activity.stop();
    // Set after stop, so the woken loop finds itself stopped; wait then returns before the pool
    // and the worker go.
    worker.wake.set();
    worker.activity.wait();
    destroyExecutionners(nullptr);
}

} // namespace
