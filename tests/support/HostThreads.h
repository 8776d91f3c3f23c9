#pragma once
// The threads of a host that hands one instance's blocks to several of its threads, one block at a
// time (as Ardour's exporter spreads an export over its threads): run(i, job) runs the job on
// thread i and returns once it is done; runTogether(jobs) runs a job on each at once. The hand-over
// orders everything the jobs touch.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KrvTest {

class HostThreads {
public:
    explicit HostThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.push_back(std::make_unique<Thread>());
        for (int i = 0; i < count; ++i)
            threads_[static_cast<std::size_t>(i)]->thread = std::thread([this, i] { loop(i); });
        // Each thread's id, once it has it.
        for (int i = 0; i < count; ++i)
            run(i, [] {});
    }
    ~HostThreads()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_)
            t->thread.join();
    }
    HostThreads(const HostThreads&) = delete;
    HostThreads& operator=(const HostThreads&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }
    // The system's id of thread i (for its scheduling).
    pid_t tid(int i) const { return threads_[static_cast<std::size_t>(i)]->tid; }

    void run(int i, const std::function<void()>& job)
    {
        std::unique_lock lock(mutex_);
        jobs_.assign(threads_.size(), nullptr);
        jobs_[static_cast<std::size_t>(i)] = &job;
        start(lock, 1);
    }

    // Runs jobs[i] on thread i, all at once, and returns once every one is done (a host that
    // spreads its tracks over its threads and starts the next cycle when the last one ends).
    void runTogether(const std::vector<std::function<void()>>& jobs)
    {
        std::unique_lock lock(mutex_);
        jobs_.assign(threads_.size(), nullptr);
        for (std::size_t i = 0; i < jobs.size() && i < threads_.size(); ++i)
            jobs_[i] = &jobs[i];
        start(lock, static_cast<int>(std::min(jobs.size(), threads_.size())));
    }

private:
    struct Thread {
        std::thread thread;
        pid_t tid = 0;
    };

    void start(std::unique_lock<std::mutex>& lock, int jobs)
    {
        pending_ = jobs;
        ++round_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return pending_ == 0; });
        jobs_.assign(threads_.size(), nullptr);
    }

    void loop(int i)
    {
        threads_[static_cast<std::size_t>(i)]->tid = static_cast<pid_t>(::syscall(SYS_gettid));
        std::unique_lock lock(mutex_);
        std::uint64_t seen = 0;
        for (;;) {
            changed_.wait(
                lock, [&] { return stopping_ || (round_ != seen && jobs_[static_cast<std::size_t>(i)] != nullptr); });
            if (stopping_)
                return;
            seen = round_;
            const std::function<void()>* job = jobs_[static_cast<std::size_t>(i)];
            jobs_[static_cast<std::size_t>(i)] = nullptr;
            lock.unlock();
            (*job)();
            lock.lock();
            if (--pending_ == 0)
                changed_.notify_all();
        }
    }

    std::vector<std::unique_ptr<Thread>> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<const std::function<void()>*> jobs_;
    std::uint64_t round_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
};

} // namespace KrvTest
