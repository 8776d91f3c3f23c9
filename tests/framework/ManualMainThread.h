#pragma once
// Fixture for main-thread tests: manual mode (no pump thread, injected clock), the test thread
// holding the main lock, and every process-wide service torn down at the end.
#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "support/Eventually.h"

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

} // namespace KrvTest
