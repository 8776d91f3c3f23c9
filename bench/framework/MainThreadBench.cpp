// Cost of the cross-thread rings, of a main-timer pass, and the pump thread's real pass period.
#include "framework/core/Executionner.h"
#include "framework/events/Delegate.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/queue/SimpleAsyncRunnableQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"

#include <benchmark/benchmark.h>

#include <Poco/BasicEvent.h>
#include <Poco/Delegate.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using Sunfold::MainThread;
using Sunfold::MainTimer;

namespace {

struct Sink {
    std::uintptr_t sum = 0;
    bool call(void*& a)
    {
        sum += reinterpret_cast<std::uintptr_t>(a);
        return true;
    }
};

// Post a batch, then drain it, on one thread: the per-message cost of both sides.
template <class Ring>
void ringPostAndDrain(benchmark::State& state, Ring& ring)
{
    Sink sink;
    Sunfold::Delegate<Sink> d(&sink, &Sink::call);
    const auto batch = static_cast<std::uintptr_t>(state.range(0));
    for (auto _ : state) {
        for (std::uintptr_t i = 0; i < batch; ++i)
            ring.post(&d, nullptr, reinterpret_cast<void*>(i));
        ring.runAll();
    }
    benchmark::DoNotOptimize(sink.sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
    state.counters["ns_per_message"] = benchmark::Counter(
        static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RingTowardMainThread(benchmark::State& state)
{
    Sunfold::MainThreadRunnableQueue ring;
    ringPostAndDrain(state, ring);
}
BENCHMARK(BM_RingTowardMainThread)->Arg(1)->Arg(128)->Arg(4096);

void BM_RingTowardAudioThread(benchmark::State& state)
{
    Sunfold::AudioThreadRunnableQueue ring;
    ringPostAndDrain(state, ring);
}
BENCHMARK(BM_RingTowardAudioThread)->Arg(1)->Arg(128)->Arg(255);

// The same traffic with the producer and the consumer on two threads.
void BM_RingTowardMainThreadAcrossThreads(benchmark::State& state)
{
    Sunfold::MainThreadRunnableQueue ring;
    Sink sink;
    Sunfold::Delegate<Sink> d(&sink, &Sink::call);
    constexpr std::uintptr_t kBatch = 100000;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread producer([&] {
            for (std::uintptr_t i = 0; i < kBatch; ++i)
                while (!ring.post(&d, nullptr, reinterpret_cast<void*>(i)))
                    std::this_thread::yield();
            done = true;
        });
        while (!done || !ring.isEmpty())
            ring.runAll();
        producer.join();
    }
    benchmark::DoNotOptimize(sink.sum);
    state.counters["ns_per_message"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RingTowardMainThreadAcrossThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The global queue allocates one adaptor per event: for comparison with the instance rings.
void BM_GlobalQueuePostAndDrain(benchmark::State& state)
{
    MainThread::setManualMode(true);
    MainThread::Lock lock;
    Sunfold::GlobalEventsQueue* queue = Sunfold::GlobalEventsQueue::instance();
    Poco::BasicEvent<const float> event;
    struct Handler {
        float sum = 0;
        void on(const void*, const float& v) { sum += v; }
    } handler;
    event += Poco::delegate(&handler, &Handler::on);
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            queue->notify(event, nullptr, 1.0f, true);
        queue->runAll();
    }
    benchmark::DoNotOptimize(handler.sum);
    state.counters["ns_per_message"] = benchmark::Counter(
        static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    event -= Poco::delegate(&handler, &Handler::on);
    destroyExecutionners(nullptr);
    MainThread::setManualMode(false);
}
BENCHMARK(BM_GlobalQueuePostAndDrain)->Arg(128);

struct Entry {
    std::uint64_t calls = 0;
    bool tick(void*&)
    {
        ++calls;
        return true;
    }
};

// One pass over 100 entries: range(0) = interval (0: every entry fires; 1000: none is due).
void BM_MainTimerPass100Entries(benchmark::State& state)
{
    MainThread::setManualMode(true);
    MainThread::Lock lock;
    MainTimer* timer = MainTimer::instance();
    std::vector<Entry> entries(100);
    for (auto& e : entries)
        timer->addEntry(Sunfold::Delegate<Entry>(&e, &Entry::tick), static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        MainThread::advanceManualTime(std::chrono::microseconds(10));
        timer->fire();
    }
    destroyExecutionners(nullptr);
    MainThread::setManualMode(false);
}
BENCHMARK(BM_MainTimerPass100Entries)->Arg(0)->Arg(1000);

// The cost of the main timer's own bookkeeping with many entries, as a package that made
// thousands of timers leaves it: range(0) entries.
// - a pass while none of them is due (their interval is long): what every pass of the pump
//   thread pays;
void BM_MainTimerPassNoneDue(benchmark::State& state)
{
    MainThread::setManualMode(true);
    MainThread::Lock lock;
    MainTimer* timer = MainTimer::instance();
    std::vector<Entry> entries(static_cast<std::size_t>(state.range(0)));
    for (auto& e : entries)
        timer->addEntry(Sunfold::Delegate<Entry>(&e, &Entry::tick), 1000000000u);
    timer->fire();
    for (auto _ : state) {
        MainThread::advanceManualTime(std::chrono::microseconds(1000));
        timer->fire();
        benchmark::DoNotOptimize(timer->nextDue());
    }
    destroyExecutionners(nullptr);
    MainThread::setManualMode(false);
}
BENCHMARK(BM_MainTimerPassNoneDue)->Arg(1000)->Arg(20000)->Arg(53000)->Unit(benchmark::kMicrosecond);

// - ending them one by one (a script aborting each of its timers), per entry ended;
void BM_MainTimerRemoveEach(benchmark::State& state)
{
    MainThread::setManualMode(true);
    MainThread::Lock lock;
    MainTimer* timer = MainTimer::instance();
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<Entry> entries(count);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& e : entries)
            timer->addEntry(Sunfold::Delegate<Entry>(&e, &Entry::tick), 1000000000u);
        timer->fire();
        state.ResumeTiming();
        for (auto& e : entries)
            timer->removeEntry(Sunfold::Delegate<Entry>(&e, &Entry::tick));
        timer->fire();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    destroyExecutionners(nullptr);
    MainThread::setManualMode(false);
}
BENCHMARK(BM_MainTimerRemoveEach)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// - a pass while all of them are due and each answers that it waits (scripts' timers held back
//   by their share of the main thread).
struct Waiter {
    MainTimer* timer = nullptr;
    bool tick(void*&)
    {
        timer->deferRunningEntry(MainThread::now() + std::chrono::milliseconds(1));
        return true;
    }
};

void BM_MainTimerPassAllWaiting(benchmark::State& state)
{
    MainThread::setManualMode(true);
    MainThread::Lock lock;
    MainTimer* timer = MainTimer::instance();
    std::vector<Waiter> entries(static_cast<std::size_t>(state.range(0)));
    for (auto& e : entries) {
        e.timer = timer;
        timer->addEntry(Sunfold::Delegate<Waiter>(&e, &Waiter::tick), 1);
    }
    for (auto _ : state) {
        MainThread::advanceManualTime(std::chrono::microseconds(1000));
        timer->fire();
    }
    destroyExecutionners(nullptr);
    MainThread::setManualMode(false);
}
BENCHMARK(BM_MainTimerPassAllWaiting)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The real period of the pump thread's passes over half a second, with no host idle calls.
void BM_PumpThreadPassPeriod(benchmark::State& state)
{
    Entry passes;
    Sunfold::Delegate<Entry> d(&passes, &Entry::tick);
    {
        MainThread::Lock lock;
        MainTimer::instance()->addEntry(d, 0);
    }
    double periodUs = 0;
    for (auto _ : state) {
        MainThread::PumpUser user;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // settle
        std::uint64_t before;
        {
            MainThread::Lock lock;
            before = passes.calls;
        }
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::uint64_t after;
        {
            MainThread::Lock lock;
            after = passes.calls;
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        periodUs = after > before ? us / static_cast<double>(after - before) : 0.0;
    }
    state.counters["pass_period_us"] = periodUs;
    MainThread::Lock lock;
    destroyExecutionners(nullptr);
}
BENCHMARK(BM_PumpThreadPassPeriod)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
