#pragma once
// Fixture for main-thread tests: manual mode (no pump thread, injected clock), the test thread
// holding the main lock, and every process-wide service torn down at the end.
#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace KrvTest {

class ManualMainThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        Sunfold::MainThread::setManualMode(true);
        Sunfold::MainThread::lock();
    }
    void TearDown() override
    {
        destroyExecutionners(nullptr);
        Sunfold::MainThread::unlock();
        Sunfold::MainThread::setManualMode(false);
    }

    static void advance(int ms) { Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(ms)); }
    static void pump() { Sunfold::MainThread::pump(); }
    // Advances the clock in 1 ms steps, pumping after each, like the real pump thread.
    static void runFor(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            advance(1);
            pump();
        }
    }
};

// Polls a condition until it holds or a generous deadline passes (for real threads only).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace KrvTest
