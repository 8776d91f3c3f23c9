#pragma once
// Runs a queue of long tasks one after another on one worker thread taken from the process-wide
// POCO worker pool, so that the main thread never blocks on them. The worker is an activity of
// its own (stop request, running state, end signal) rather than Poco::Activity, whose end signal
// is still being set after its running flag drops, so it cannot be destroyed the moment it ends.
//
// The owner appends tasks with addTask (which starts the worker when it is not running) and stops
// everything with stopAll. A task that the worker has taken is deleted only by the worker; a
// waiting task is deleted by stopAll; no task is deleted twice.
//
// A subclass that overrides onIdle or createTask calls stopAll() in its own destructor, so that
// the worker never calls into a half-destroyed object.
#include "framework/thread/ThreadPool.h"

#include <Poco/Runnable.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace Sunfold {

template <class T>
class TaskScheduler {
public:
    class Task {
    public:
        explicit Task(const T& definition, std::string name = "[unnamed]")
            : name(std::move(name)), definition(definition) {}
        virtual ~Task() = default;
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

        // Whether the task still has work to do.
        virtual bool isNeeded() = 0;
        // Prepares the task; false means it did not start (run is not called).
        virtual bool begin() = 0;
        // The work, on the worker thread. Polls isCancelled() to stop early.
        virtual void run() = 0;
        // Asks a running task to stop early; called on the owner's thread while run may execute.
        virtual void cancel() = 0;

        bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }
        const T& getDefinition() const { return definition; }
        const std::string& getName() const { return name; }

        std::atomic<bool> cancelled{false};
        std::string name;
        T definition;
        std::atomic<bool> started{false};
    };

    // The worker pool is made first, so that it outlives a scheduler that is a singleton too.
    TaskScheduler() : worker_(*this) { ThreadPool::instance(); }

    virtual ~TaskScheduler()
    {
        stopRequested_.store(true, std::memory_order_release);
        stopAll();
    }

    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    virtual Task* createTask(const T& definition) = 0;
    // Called when the worker runs out of tasks without a stop request.
    virtual void onIdle() {}

    // Makes a task for the definition, appends it and starts the worker when it is not running.
    Task* addTask(const T& definition)
    {
        Task* task = createTask(definition);
        if (!task)
            return nullptr;
        appendTask(task);
        return task;
    }

    // Appends an owned task and starts the worker when it is not running.
    void appendTask(Task* task)
    {
        bool start = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(task);
            if (!accepting_) {
                accepting_ = true;
                // A loop that is still running (in onIdle, or on its way out) looks at the list
                // once more under this lock before it ends, so it takes the task; only a loop
                // that has ended needs a new start.
                if (!loopRunning_) {
                    loopRunning_ = true;
                    start = true;
                }
            }
        }
        if (start)
            startWorker();
    }

    // Cancels the running task, deletes every waiting one and empties the list, then waits until
    // the worker has ended (the running task has returned from run). Returns at once when idle.
    void stopAll()
    {
        std::unique_lock lock(mutex_);
        for (Task* task : tasks_) {
            if (task == current_) {
                // The worker owns it and deletes it when run returns.
                task->started.store(false, std::memory_order_release);
                task->cancelled.store(true, std::memory_order_release);
                try {
                    task->cancel();
                } catch (...) {
                }
            } else {
                delete task;
            }
        }
        tasks_.clear();
        if (std::this_thread::get_id() == workerThread_)
            return; // called from a task or onIdle: the worker ends after it returns
        idle_.wait(lock, [this] { return !loopRunning_; });
    }

    // Whether a task with an equal definition is queued or running.
    bool hasTask(const T& definition) const
    {
        std::lock_guard lock(mutex_);
        return std::any_of(tasks_.begin(), tasks_.end(),
                           [&](const Task* t) { return t->definition == definition; });
    }

    std::size_t taskCount() const
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    bool isWorkerRunning() const
    {
        std::lock_guard lock(mutex_);
        return loopRunning_;
    }

protected:
    // The worker loop, on the worker's thread.
    virtual void runActivity()
    {
        {
            std::lock_guard lock(mutex_);
            workerThread_ = std::this_thread::get_id();
        }
        for (;;) {
            Task* task = nullptr;
            if (!nextTask(task)) {
                std::unique_lock lock(mutex_);
                // A task appended right now is still ours: the appender saw us accepting.
                if (!tasks_.empty() && !isStopRequested())
                    continue;
                accepting_ = false;
                lock.unlock();
                if (!isStopRequested()) {
                    try {
                        onIdle();
                    } catch (...) {
                    }
                }
                lock.lock();
                if (!tasks_.empty() && !isStopRequested()) {
                    accepting_ = true; // appended from onIdle: carry on
                    continue;
                }
                workerThread_ = {};
                loopRunning_ = false;
                idle_.notify_all();
                return; // the last touch of this object by the worker
            }
            try {
                const bool began = task->begin();
                task->started.store(began, std::memory_order_release);
                if (began)
                    task->run();
            } catch (...) {
                // A failing task never takes the worker down; the next one runs.
            }
            {
                std::lock_guard lock(mutex_);
                // The entry of this very task (stopAll may already have emptied the list).
                auto it = std::find(tasks_.begin(), tasks_.end(), task);
                if (it != tasks_.end())
                    tasks_.erase(it);
                current_ = nullptr;
            }
            delete task;
        }
    }

    // False when the scheduler is being destroyed or the list is empty; otherwise the first
    // task of the list (it stays in the list), which the worker owns from now on. An override
    // calls this one.
    virtual bool nextTask(Task*& out)
    {
        std::lock_guard lock(mutex_);
        if (isStopRequested() || tasks_.empty())
            return false;
        out = tasks_.front();
        current_ = out;
        return true;
    }

    bool isStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }

    // Guards the task list; subclasses that search the list take it too.
    std::mutex& taskListMutex() const { return mutex_; }
    std::list<Task*>& taskList() { return tasks_; }

private:
    class Worker : public Poco::Runnable {
    public:
        explicit Worker(TaskScheduler& owner) : owner_(owner) {}
        void run() override { owner_.runActivity(); }

    private:
        TaskScheduler& owner_;
    };

    // With loopRunning_ already set by the caller.
    void startWorker()
    {
        try {
            ThreadPool::instance()->start(worker_);
        } catch (...) {
            std::lock_guard lock(mutex_);
            loopRunning_ = false;
            accepting_ = false;
            idle_.notify_all();
            throw;
        }
    }

    mutable std::mutex mutex_;
    Worker worker_;
    std::atomic<bool> stopRequested_{false};
    std::list<Task*> tasks_;
    Task* current_ = nullptr;       // the task the worker owns right now
    bool accepting_ = false;        // a worker loop will take tasks appended now
    bool loopRunning_ = false;      // a worker loop is started and has not ended
    std::thread::id workerThread_;
    std::condition_variable idle_;
};

} // namespace Sunfold
