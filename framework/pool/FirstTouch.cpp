#include "framework/pool/FirstTouch.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace Sunfold::FirstTouch {
namespace {

struct Job {
    char* block;
    std::size_t bytes;
    bool everyByte;
};

void write(const Job& job) noexcept
{
    if (job.everyByte) {
        std::memset(job.block, 0, job.bytes);
        return;
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t at = 0; at < job.bytes; at += page)
        static_cast<volatile char*>(job.block)[at] = 0;
}

void writeElsewhere(const Job& job) noexcept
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
                write(*static_cast<const Job*>(argument));
                return nullptr;
            },
            const_cast<Job*>(&job));
        pthread_attr_destroy(&attributes);
    }
    if (made != 0) {
        write(job);
        return;
    }
    pthread_join(thread, nullptr);
}

} // namespace

void zero(void* block, std::size_t bytes) noexcept
{
    writeElsewhere({static_cast<char*>(block), bytes, true});
}

void touch(void* block, std::size_t bytes) noexcept
{
    writeElsewhere({static_cast<char*>(block), bytes, false});
}

} // namespace Sunfold::FirstTouch
