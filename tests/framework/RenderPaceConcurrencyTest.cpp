// The judgement of a host's render across threads: the blocks judge on the audio thread while a
// resume restarts the judgement on the main thread and the main thread reads it (a tempo event
// asks whether the render is offline), and a second thread that calls a block at the same moment
// (a host's fault) leaves the judgement as it was. Run under ThreadSanitizer too.
#include "framework/host/RenderPace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

using Sunfold::RenderPace;

TEST(RenderPaceConcurrency, RestartsAndReadsOnTheMainThreadMeetTheBlocksJudgement)
{
    RenderPace pace;
    constexpr int kBlocks = 200000;
    std::atomic<int> offlineSeen{0};
    // Two block threads (the second a host's fault) of an export at 60 times real time, on the
    // test's clock, which each block moves on.
    std::atomic<std::int64_t> clock{0};
    auto blocks = [&] {
        for (int i = 0; i < kBlocks; ++i) {
            const std::int64_t now = clock.fetch_add(177'778);
            pace.blockBegins(RenderPace::HostSays::nothing, 512, 48000.0, now, 0);
            if (pace.offline() && pace.mayWaitAt(now))
                offlineSeen.fetch_add(1);
        }
    };
    std::thread audio(blocks);
    std::thread fault(blocks);
    // Resumes and reads meanwhile, then reads alone while the blocks go on.
    for (int i = 0; i < 2000; ++i) {
        if (i % 100 == 0)
            pace.restart(i % 200 == 0 ? RenderPace::HostSays::nothing : RenderPace::HostSays::offline);
        (void)pace.offline();
        (void)pace.waitDeadline();
        std::this_thread::yield();
    }
    while (clock.load() < std::int64_t{2} * kBlocks * 177'778) {
        (void)pace.offline();
        std::this_thread::yield();
    }
    audio.join();
    fault.join();
    EXPECT_GT(offlineSeen.load(), 0);
}

} // namespace
