#pragma once
// What the download tests share: a log of the five download events, a main-thread fixture and a
// bound of the waits of a fetch.
#include "framework/core/Executionner.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/thread/WaitBound.h"
#include "sampler/download/ServerInterface.h"
#include "support/Eventually.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace KrvTest {

// Every event of one interface, in arrival order, from whichever thread raised it.
class DownloadEventLog {
public:
    struct Entry {
        std::string event;
        const void* sender;
        Sunfold::FileDownloadDefinition definition;
        bool onMainThread;
    };

    void attach(Sunfold::ServerInterface& server)
    {
        server.downloadFinished += Poco::delegate(this, &DownloadEventLog::onFinished);
        server.downloadFailed += Poco::delegate(this, &DownloadEventLog::onFailed);
        server.downloadProgress += Poco::delegate(this, &DownloadEventLog::onProgress);
        server.downloadStarted += Poco::delegate(this, &DownloadEventLog::onStarted);
        server.downloadFinishedOnWorker += Poco::delegate(this, &DownloadEventLog::onFinishedOnWorker);
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> names(bool withProgress = false) const
    {
        std::vector<std::string> out;
        for (const auto& e : entries())
            if (withProgress || e.event != "progress")
                out.push_back(e.event);
        return out;
    }
    std::size_t count(const std::string& event) const
    {
        std::size_t n = 0;
        for (const auto& e : entries())
            n += e.event == event ? 1 : 0;
        return n;
    }
    // Every temporary file named by an event.
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> out;
        for (const auto& e : entries())
            if (!e.definition.temporaryFile.empty())
                out.push_back(e.definition.temporaryFile);
        return out;
    }

private:
    void add(const char* event, const void* sender, const Sunfold::FileDownloadDefinition& d)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({event, sender, d, Sunfold::MainThread::isMainThread()});
    }
    void onFinished(const void* s, const Sunfold::FileDownloadDefinition& d) { add("finished", s, d); }
    void onFailed(const void* s, const Sunfold::FileDownloadDefinition& d) { add("failed", s, d); }
    void onProgress(const void* s, const Sunfold::FileDownloadDefinition& d) { add("progress", s, d); }
    void onStarted(const void* s, const Sunfold::FileDownloadDefinition& d) { add("started", s, d); }
    void onFinishedOnWorker(const void* s, const Sunfold::FileDownloadDefinition& d) { add("finishedOnWorker", s, d); }

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The test thread is the main thread (it holds the main lock), the clock moves only by hand, and
// the process-wide services go at the end.
class DownloadMainThreadTest : public ::testing::Test {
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

    // Moves the clock on and runs one main-timer pass (progress entries, the event queue).
    static void advanceAndPump(int ms)
    {
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(ms));
        Sunfold::MainThread::pump();
    }
    static void runQueuedEvents() { Sunfold::GlobalEventsQueue::instance()->runAll(); }
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The bound of the waits as a script's entry puts it, installed for the process while it lives
// (one thread fetches meanwhile): a budget of waiting, spent in steps of a few milliseconds, ended
// at once by a stop raised from any thread; what it cut is kept.
class BudgetBound : public Sunfold::WaitBound {
public:
    explicit BudgetBound(std::chrono::milliseconds budget) : left_(budget) { install(this); }
    ~BudgetBound() override { install(nullptr); }

    std::chrono::nanoseconds allow(std::chrono::nanoseconds wanted) noexcept override
    {
        if (stop.load() || left_ <= std::chrono::nanoseconds::zero())
            return std::chrono::nanoseconds::zero();
        return std::min({wanted, left_, std::chrono::nanoseconds(std::chrono::milliseconds(5))});
    }
    void waited(std::chrono::nanoseconds length) noexcept override { left_ -= length; }
    void cut(const std::string& what) noexcept override { cuts.push_back(what); }

    std::atomic<bool> stop{false};
    std::vector<std::string> cuts;

private:
    std::chrono::nanoseconds left_;
};

} // namespace KrvTest
