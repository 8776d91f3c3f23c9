#pragma once
// The threads of a host that hands one instance's blocks to several of its threads, one block at a
// time (as Ardour's exporter spreads an export over its threads): run(i, job) runs the job on
// thread i and returns once it is done. The hand-over orders everything the jobs touch.
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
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
        job_ = &job;
        turn_ = i;
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
        job_ = nullptr;
    }

private:
    struct Thread {
        std::thread thread;
        pid_t tid = 0;
    };

    void loop(int i)
    {
        threads_[static_cast<std::size_t>(i)]->tid = static_cast<pid_t>(::syscall(SYS_gettid));
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (turn_ == i && !done_); });
            if (stopping_)
                return;
            lock.unlock();
            (*job_)();
            lock.lock();
            done_ = true;
            turn_ = -1;
            changed_.notify_all();
        }
    }

    std::vector<std::unique_ptr<Thread>> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* job_ = nullptr;
    int turn_ = -1;
    bool done_ = true;
    bool stopping_ = false;
};

} // namespace KrvTest
