/*
 * Writes zeros into memory, on a short-lived thread for blocks of at least kElsewhereFrom bytes
 * and on the caller's thread for smaller ones. Both entry points describe the write as a Job on
 * their own stack and pass it to writeElsewhere, which joins the thread before returning, so the
 * Job outlives its use. The thread's processor time comes back through the Job and is added to a
 * total kept per calling thread.
 */
#include "framework/pool/FirstTouch.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace Sunfold::FirstTouch {
namespace {

struct Job {
    char* block;
    std::size_t bytes;
    bool everyByte;
    // The writing thread's processor time, once it has written.
    std::int64_t spentNs = 0;
};

thread_local std::int64_t spentElsewhereNs = 0;

void write(const Job& job) noexcept
{
    if (job.everyByte) {
        std::memset(job.block, 0, job.bytes);
        return;
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One write per page is enough: with 4096-byte pages, 10000 bytes are touched at 0, 4096 and
    // 8192. volatile keeps the compiler from dropping or merging the stores.
    for (std::size_t at = 0; at < job.bytes; at += page)
        static_cast<volatile char*>(job.block)[at] = 0;
}

void writeElsewhere(Job& job) noexcept
{
    if (job.bytes < kElsewhereFrom) {
        write(job);
        return;
    }
    pthread_attr_t attributes;
    pthread_t thread;
    int made = pthread_attr_init(&attributes);
    if (made == 0) {
        pthread_attr_setstacksize(&attributes, std::size_t{64} << 10);
        made = pthread_create(
            &thread,
            &attributes,
            [](void* argument) -> void* {
                auto* j = static_cast<Job*>(argument);
                write(*j);
                timespec t{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                j->spentNs = std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
                return nullptr;
            },
            &job);
        pthread_attr_destroy(&attributes);
    }
    if (made != 0) {
        write(job);
        return;
    }
    // spentNs may be read only after the join, which orders the thread's write before it.
    pthread_join(thread, nullptr);
    spentElsewhereNs += job.spentNs;
}

} // namespace

void zero(void* block, std::size_t bytes) noexcept
{
    Job job{static_cast<char*>(block), bytes, true};
    writeElsewhere(job);
}

void touch(void* block, std::size_t bytes) noexcept
{
    Job job{static_cast<char*>(block), bytes, false};
    writeElsewhere(job);
}

std::chrono::nanoseconds spentElsewhere() noexcept
{
    return std::chrono::nanoseconds(spentElsewhereNs);
}

} // namespace Sunfold::FirstTouch
