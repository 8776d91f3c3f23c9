// Run under ThreadSanitizer in CI: the worker, the owner and stopAll.
#include "ManualMainThread.h"

#include "framework/core/Executionner.h"
#include "framework/tasks/TaskScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the tasks did, shared by the test and the worker.
struct Journal {
    // Guards lines only; the counters are atomic, so the test can poll them while the worker
    // raises them.
    std::mutex m;
    std::vector<std::string> lines;
    // overlap counts the runs that began while another task was still inside run.
    std::atomic<int> running{0}, overlap{0}, deleted{0}, idles{0};
    void add(const std::string& s)
    {
        std::lock_guard l(m);
        lines.push_back(s);
    }
    // Returns a copy taken under the lock, so the worker may go on adding lines while the test
    // compares.
    std::vector<std::string> snapshot()
    {
        std::lock_guard l(m);
        return lines;
    }
    bool has(const std::string& s)
    {
        std::lock_guard l(m);
        return std::find(lines.begin(), lines.end(), s) != lines.end();
    }
};

struct Job {
    std::string name;
    // The result of begin; with false the task is deleted without being run.
    bool beginOk = true;
    bool blockUntilCancelled = false;
    std::atomic<bool>* gate = nullptr; // run waits until it opens
    // Jobs are equal by name alone; the flags and the gate play no part.
    bool operator==(const Job& o) const { return name == o.name; }
};

using Scheduler = Sunfold::TaskScheduler<Job>;

class JobTask : public Scheduler::Task {
public:
    JobTask(const Job& job, Journal& journal) : Task(job, job.name), journal_(journal) {}
    ~JobTask() override
    {
        // The line is written before the counter rises, so a test that sees the count also finds
        // the line.
        journal_.add("delete " + definition.name);
        ++journal_.deleted;
    }
    bool isNeeded() override { return true; }
    bool begin() override
    {
        journal_.add("begin " + definition.name);
        return definition.beginOk;
    }
    void run() override
    {
        // The increment returns the new value, so 2 means that another task has not left run yet.
        if (++journal_.running > 1)
            ++journal_.overlap;
        journal_.add("run " + definition.name);
        // The wait is bounded: a gate that never opens leaves a line in the journal instead of
        // hanging the worker.
        if (definition.gate && !KrvTest::eventually([&] { return definition.gate->load(); }))
            journal_.add("gate stayed shut " + definition.name);
        if (definition.blockUntilCancelled) {
            std::unique_lock l(m_);
            // The predicate is tested before sleeping, so a cancellation that came first still
            // ends the wait.
            cv_.wait(l, [this] { return isCancelled(); });
            journal_.add("run ended " + definition.name);
        }
        --journal_.running;
    }
    void cancel() override
    {
        journal_.add("cancel " + definition.name);
        // Holding m_ keeps the notification from falling between the predicate's test and the
        // sleep in run. isCancelled must already be true by then, since nothing else wakes the
        // task.
        std::lock_guard l(m_);
        cv_.notify_all();
    }

private:
    Journal& journal_;
    std::mutex m_;
    std::condition_variable cv_;
};

class JobScheduler : public Scheduler {
public:
    explicit JobScheduler(Journal& journal) : journal_(journal) {}
    // The worker must end while this class is still whole: it calls onIdle, and once this
    // destructor is done the override and journal_ are gone.
    ~JobScheduler() override { stopAll(); }
    // The scheduler owns the returned task and deletes it, which the journal's delete lines rely
    // on.
    Task* createTask(const Job& job) override { return new JobTask(job, journal_); }
    void onIdle() override { ++journal_.idles; }

private:
    Journal& journal_;
};

class TaskSchedulerTest : public ::testing::Test {
protected:
    // Runs after the test body, so the body's local scheduler is already destroyed when the shared
    // services go.
    void TearDown() override { destroyExecutionners(nullptr); }
    Journal journal;
};

} // namespace

TEST_F(TaskSchedulerTest, TasksRunInOrderOneAtATimeThenTheWorkerGoesIdle)
{
    JobScheduler scheduler(journal);
    std::atomic<bool> allAppended{false};
    // The gate holds "a" inside run until all three tasks are appended. Without it the worker
    // could run dry after "a" and go idle more than once, and the check for exactly one idle call
    // would fail.
    scheduler.addTask({"a", true, false, &allAppended});
    scheduler.addTask({"b"});
    scheduler.addTask({"c"});
    allAppended = true;
    ASSERT_TRUE(KrvTest::eventually([&] { return journal.idles == 1 && !scheduler.isWorkerRunning(); }));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin a", "run a", "delete a", "begin b", "run b",
                                                            "delete b", "begin c", "run c", "delete c"}));
    EXPECT_EQ(journal.overlap, 0);
    EXPECT_EQ(scheduler.taskCount(), 0u);

    // The worker starts again for later tasks.
    scheduler.addTask({"d"});
    ASSERT_TRUE(KrvTest::eventually([&] { return journal.has("delete d"); }));
}

TEST_F(TaskSchedulerTest, TaskThatDoesNotBeginIsNotRunAndTheNextStarts)
{
    JobScheduler scheduler(journal);
    scheduler.addTask({"no", false});
    scheduler.addTask({"yes"});
    ASSERT_TRUE(KrvTest::eventually([&] { return journal.has("delete yes"); }));
    EXPECT_EQ(journal.snapshot(),
              (std::vector<std::string>{"begin no", "delete no", "begin yes", "run yes", "delete yes"}));
}

TEST_F(TaskSchedulerTest, StopAllMidRunCancelsTheRunningTaskAndDeletesTheWaitingOnes)
{
    JobScheduler scheduler(journal);
    scheduler.addTask({"first"});
    // Begins normally, then stays in run until it is cancelled.
    scheduler.addTask({"second", true, true});
    scheduler.addTask({"third"});
    // Once "second" runs, "first" is done and "third" can only be waiting, so the stop meets one
    // task in each state.
    ASSERT_TRUE(KrvTest::eventually([&] { return journal.has("run second"); }));

    scheduler.stopAll();
    // stopAll returned only after the running task left run, and the worker deleted it once.
    const auto lines = journal.snapshot();
    EXPECT_TRUE(journal.has("run ended second"));
    EXPECT_TRUE(journal.has("delete third"));
    EXPECT_FALSE(journal.has("begin third"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "delete second"), 1);
    // One task finished, one was cancelled and one never began; all three are deleted.
    EXPECT_EQ(journal.deleted, 3);
    EXPECT_EQ(scheduler.taskCount(), 0u);
    EXPECT_FALSE(scheduler.isWorkerRunning());
}

TEST_F(TaskSchedulerTest, StopAllOnAnIdleSchedulerReturnsAtOnce)
{
    JobScheduler scheduler(journal);
    scheduler.stopAll();
    EXPECT_EQ(journal.deleted, 0);
}

TEST_F(TaskSchedulerTest, AppendingAndStoppingFromTheOwnerWhileTheWorkerRunsIsClean)
{
    JobScheduler scheduler(journal);
    int made = 0;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 3; ++i, ++made)
            scheduler.addTask({std::string("t").append(std::to_string(made))});
        // Only odd rounds stop, so a stop may meet the tasks of two rounds: t0 to t5 at the first
        // one.
        if (round % 2)
            scheduler.stopAll();
    }
    scheduler.stopAll();
    // made ends at 200 * 3 = 600, and the deletions must match it whether a task ran or was
    // dropped by a stop.
    EXPECT_EQ(journal.deleted, made);
    EXPECT_EQ(journal.overlap, 0);
    EXPECT_EQ(scheduler.taskCount(), 0u);
}

TEST_F(TaskSchedulerTest, DestroyingASchedulerWithATaskRunningWaitsForIt)
{
    {
        JobScheduler scheduler(journal);
        scheduler.addTask({"long", true, true});
        scheduler.addTask({"never"});
        // Without this wait the scheduler could be destroyed before "long" is in run, and the case
        // would not be tested.
        ASSERT_TRUE(KrvTest::eventually([&] { return journal.has("run long"); }));
    }
    EXPECT_TRUE(journal.has("run ended long"));
    EXPECT_EQ(journal.deleted, 2);
}

TEST_F(TaskSchedulerTest, AppendingWhileTheWorkerIsInOnIdleNeverWaitsForTheNextTask)
{
    // The owner appends just as the worker runs dry: the worker takes the task, and the owner
    // returns at once instead of waiting until that task has run.
    struct IdleScheduler : JobScheduler {
        using JobScheduler::JobScheduler;
        // The stop in ~JobScheduler would come too late here: idleCalls is destroyed before it,
        // while the worker may still be in this onIdle.
        ~IdleScheduler() override { stopAll(); }
        std::atomic<int> idleCalls{0};
        void onIdle() override
        {
            // Only the first call waits, which keeps the worker inside onIdle until "second" is in
            // the list.
            if (++idleCalls == 1) // wait (bounded) until the owner has appended
                KrvTest::eventually([this] { return taskCount() > 0; });
        }
    } scheduler(journal);
    std::atomic<bool> ownerReturned{false};
    scheduler.addTask({"first"});
    ASSERT_TRUE(KrvTest::eventually([&] { return scheduler.idleCalls >= 1; }));
    // The gate opens only after addTask has returned. If addTask waited for the task, the gate
    // would stay shut until the bounded wait ran out, and the journal would say so.
    scheduler.addTask({"second", true, false, &ownerReturned});
    ownerReturned = true;
    EXPECT_TRUE(KrvTest::eventually([&] { return journal.has("delete second"); }));
    EXPECT_FALSE(journal.has("gate stayed shut second"));
    EXPECT_TRUE(KrvTest::eventually([&] { return !scheduler.isWorkerRunning(); }));
    EXPECT_EQ(journal.overlap, 0);
    // ownerReturned is declared after the scheduler and dies before it, so the worker is stopped
    // while the gate still exists.
    scheduler.stopAll();
}
