// Whether a host renders offline, from its answer and the pace of its blocks, on the test's own
// clock: what hosts say holds; an export's pace is told early enough that a note's preloaded head
// covers it; hosts that play in real time (with jitter, stalls and the bursts that catch up after
// them, buffers filled ahead) are not judged offline and no wait ever makes one of their blocks
// late; an export's waits are let through, within what it is ahead of real time; play right after
// an export never waits.
#include "framework/host/RenderPace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

using Sunfold::RenderPace;
using Says = RenderPace::HostSays;

constexpr std::int64_t kMs = 1'000'000;
// How often a wait looks again whether it may go on (as the plug-in's waits do).
constexpr std::int64_t kLook = 100'000;

std::int64_t audioNanos(std::int64_t frames, double rate)
{
    return std::llround(static_cast<double>(frames) * 1e9 / rate);
}

// The plug-in's side: the judgement, the time it spent waiting, its blocks' frames and rate.
struct Plugin {
    RenderPace pace;
    std::int64_t waited = 0;
    std::int64_t frames = 512;
    double rate = 48000.0;

    std::int64_t blockNanos() const { return audioNanos(frames, rate); }
    void begin(std::int64_t now, Says says = Says::nothing) { pace.blockBegins(says, frames, rate, now, waited); }
    // A wait from `now` for up to `length`, looking again every kLook while the judgement lets it
    // go on; how long it waited.
    std::int64_t wait(std::int64_t now, std::int64_t length)
    {
        std::int64_t t = now;
        while (t - now < length && pace.mayWaitAt(t))
            t += kLook;
        waited += t - now;
        return t - now;
    }
    // The same for a wait for the main thread's work.
    std::int64_t waitForMainThread(std::int64_t now, std::int64_t length)
    {
        std::int64_t t = now;
        while (t - now < length && pace.mayWaitForMainThreadAt(t))
            t += kLook;
        waited += t - now;
        return t - now;
    }
    // What a wait beginning now may last at most.
    std::int64_t room(std::int64_t now) const
    {
        const std::int64_t deadline = pace.waitDeadline();
        return deadline > now ? deadline - now : 0;
    }
};

// An export's first second at 60 times real time (0.98 s ahead of it), from block 0 at time 0; the
// time after it. `block` counts the blocks.
std::int64_t exportASecond(Plugin& plugin, int& block)
{
    std::int64_t now = 0;
    for (block = 0; block < 94; ++block, now += plugin.blockNanos() / 60)
        plugin.begin(now);
    return now;
}

// ---- What the host says ----

struct SaysRow {
    const char* name;
    Says says;
    double speed; // audio time per wall time
    bool offline;
};

// Offline said is offline at once, whatever the pace; real time said never, even at 60 times real
// time; said nothing, the pace decides.
TEST(RenderPace, WhatTheHostSaysHoldsAndOtherwiseThePaceDecides)
{
    const SaysRow rows[] = {
        {"OfflineAtRealTimePace", Says::offline, 1.0, true},
        {"RealTimeAt60Times", Says::realTime, 60.0, false},
        {"NothingAt60Times", Says::nothing, 60.0, true},
        {"NothingAtRealTimePace", Says::nothing, 1.0, false},
    };
    for (const SaysRow& row : rows) {
        SCOPED_TRACE(row.name);
        Plugin plugin;
        const auto step = static_cast<std::int64_t>(static_cast<double>(plugin.blockNanos()) / row.speed);
        std::int64_t now = 1000 * kMs;
        for (int block = 0; block < 200; ++block, now += step) {
            plugin.begin(now, row.says);
            // From the tenth block on the pace is known (0.1 s of audio).
            if (block == 0 || block >= 10) {
                const bool offline = row.offline && (row.says == Says::offline || block > 0);
                ASSERT_EQ(plugin.pace.offline(), offline) << "block " << block;
                ASSERT_EQ(plugin.pace.judgedByPace(), offline && row.says == Says::nothing) << "block " << block;
                ASSERT_EQ(plugin.pace.mayWaitAt(now), offline) << "block " << block;
            }
        }
        if (row.says == Says::offline) {
            EXPECT_EQ(plugin.pace.waitDeadline(), RenderPace::kNoDeadline) << "bounded by the waits' own limits only";
        }
    }
}

// restart() (a resume, a new processing run) forgets the pace; an answer of offline holds at once.
TEST(RenderPace, ARestartForgetsThePaceAndAnOfflineAnswerHoldsAtOnce)
{
    Plugin plugin;
    std::int64_t now = 0;
    for (int block = 0; block < 20; ++block, now += plugin.blockNanos() / 60)
        plugin.begin(now);
    ASSERT_TRUE(plugin.pace.offline());
    plugin.pace.restart(Says::nothing);
    EXPECT_FALSE(plugin.pace.offline());
    plugin.begin(now);
    EXPECT_FALSE(plugin.pace.offline()) << "a new render's first block knows no pace";
    plugin.pace.restart(Says::offline);
    EXPECT_TRUE(plugin.pace.offline());
    EXPECT_TRUE(plugin.pace.mayWaitAt(now + 1000 * kMs));
    // Real time said, then nothing said: judged anew from that block on.
    plugin.begin(now += plugin.blockNanos(), Says::realTime);
    plugin.begin(now += plugin.blockNanos() / 60);
    EXPECT_FALSE(plugin.pace.offline());
}

// A host that says it renders offline and then says nothing (an export whose first seconds it
// tells, or one that stops telling): the blocks it said offline were judged by their pace too, so
// the first block said nothing goes on from there: offline at once after an export's pace, and
// its waits let through; not offline after blocks said offline at real-time pace.
TEST(RenderPace, AHostThatSaysOfflineAndThenNothingIsJudgedOnFromThePaceOfItsBlocks)
{
    for (const double speed : {60.0, 1.0}) {
        SCOPED_TRACE(std::to_string(speed) + " times real time");
        Plugin plugin;
        const auto step = static_cast<std::int64_t>(static_cast<double>(plugin.blockNanos()) / speed);
        std::int64_t now = 0;
        for (int block = 0; block < 200; ++block, now += step) {
            plugin.begin(now, Says::offline);
            ASSERT_EQ(plugin.pace.waitDeadline(), RenderPace::kNoDeadline);
            // A wait the host's answer allows, left out of the pace.
            if (block == 100)
                now += plugin.wait(now, 50 * kMs);
        }
        for (int block = 0; block < 20; ++block, now += step) {
            plugin.begin(now);
            ASSERT_EQ(plugin.pace.judgedByPace(), speed > 1.0) << "block " << block;
            if (speed > 1.0) {
                ASSERT_GT(plugin.room(now), 500 * kMs) << "block " << block;
            }
        }
    }
}

// ---- An export told early ----

struct EarlyRow {
    std::int64_t frames;
    double rate;
    double speed;
};

// A note's preloaded head holds 8192 frames, 2048 output frames at two octaves above its root: an
// export at 10 times real time or faster is judged offline from its third block on, once 10 ms of
// audio have passed, with room for a refill's wait (5 ms), and for a longer one (10 ms) from 2048
// frames at 48 kHz on.
TEST(RenderPace, AnExportIsToldFromItsFirstBlocksBeforeTheHeadOfANoteTwoOctavesUpIsPlayed)
{
    std::vector<EarlyRow> rows;
    for (const std::int64_t frames : {32, 64, 128, 256, 512, 1024, 2048, 4096, 8192})
        for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
            for (const double speed : {10.0, 60.0})
                rows.push_back({frames, rate, speed});
    for (const EarlyRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.frames) + " frames at " + std::to_string(row.rate) + " Hz, " +
                     std::to_string(row.speed) + " times real time");
        Plugin plugin;
        plugin.frames = row.frames;
        plugin.rate = row.rate;
        const std::int64_t headNanos = audioNanos(2048, 48000.0);
        const auto step = static_cast<std::int64_t>(static_cast<double>(plugin.blockNanos()) / row.speed);
        std::int64_t now = 0;
        for (int block = 0; block < 4000; ++block, now += step) {
            plugin.begin(now);
            const std::int64_t audio = block * plugin.blockNanos();
            if (block == 0) {
                ASSERT_FALSE(plugin.pace.offline());
            } else if (block >= 2 && audio >= 10 * kMs) {
                ASSERT_TRUE(plugin.pace.judgedByPace()) << "block " << block;
                ASSERT_GE(plugin.room(now), (audio >= headNanos ? 10 : 5) * kMs) << "block " << block;
            }
        }
        // Half a second or more ahead, the wait of a patch's rebuild (400 ms) is let through.
        EXPECT_EQ(plugin.wait(now, 400 * kMs), 400 * kMs);
    }
}

// The first blocks that play as in real time, as docs/hosts.md gives them (48 kHz): the first two
// at 256 and 512 frames; at 1024 the first only from 20 times real time on (two at 10 times); at
// 2048 and 4096 the first only.
TEST(RenderPace, TheFirstBlocksOfAnExportThatPlayAsInRealTimeAreTheDocumentedOnes)
{
    struct Row {
        std::int64_t frames;
        double speed;
        int firstOffline;
    };
    const Row rows[] = {{256, 10, 2},
                        {256, 80, 2},
                        {512, 10, 2},
                        {512, 80, 2},
                        {1024, 10, 2},
                        {1024, 20, 1},
                        {1024, 80, 1},
                        {2048, 10, 1},
                        {2048, 80, 1},
                        {4096, 10, 1},
                        {4096, 80, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.frames) + " frames at " + std::to_string(row.speed) + " times real time");
        Plugin plugin;
        plugin.frames = row.frames;
        const auto step = static_cast<std::int64_t>(static_cast<double>(plugin.blockNanos()) / row.speed);
        int firstOffline = -1;
        for (int block = 0; block < 10 && firstOffline < 0; ++block) {
            plugin.begin(block * step);
            if (plugin.pace.judgedByPace())
                firstOffline = block;
        }
        EXPECT_EQ(firstOffline, row.firstOffline);
    }
}

// An export slowed to real-time pace for a quarter of a second or more (its disk, the machine) is
// judged as play is: the window starts over from the first slow block. Once it speeds up again
// (10 to 80 times real time) it is judged offline again within 0.2 s of audio at 256 to 1024
// frames, 0.3 s at 2048 and 4096 (docs/hosts.md): that much plays as in real time.
TEST(RenderPace, AnExportSlowedToRealTimePaceIsJudgedOfflineAgainSoonAfterItSpeedsUp)
{
    for (const std::int64_t frames : {256, 512, 1024, 2048, 4096}) {
        for (const double speed : {10.0, 80.0}) {
            SCOPED_TRACE(std::to_string(frames) + " frames at " + std::to_string(speed) + " times real time");
            Plugin plugin;
            plugin.frames = frames;
            const std::int64_t d = plugin.blockNanos();
            const auto fast = static_cast<std::int64_t>(static_cast<double>(d) / speed);
            std::int64_t now = 0;
            std::int64_t audio = 0;
            for (; audio < 2000 * kMs; audio += d, now += fast)
                plugin.begin(now);
            ASSERT_TRUE(plugin.pace.judgedByPace());
            for (const std::int64_t slowFrom = audio; audio < slowFrom + 300 * kMs; audio += d, now += d)
                plugin.begin(now);
            ASSERT_FALSE(plugin.pace.offline()) << "judged as play after a quarter of a second at its pace";
            std::int64_t back = -1;
            for (const std::int64_t fastFrom = audio; back < 0 && audio < fastFrom + 1000 * kMs;
                 audio += d, now += fast) {
                plugin.begin(now);
                if (plugin.pace.judgedByPace())
                    back = audio - fastFrom;
            }
            std::printf("%lld frames at %.0f times real time: judged offline again after %.0f ms of audio\n",
                        static_cast<long long>(frames),
                        speed,
                        static_cast<double>(back) / kMs);
            ASSERT_GE(back, 0);
            EXPECT_LE(back, (frames <= 1024 ? 200 : 300) * kMs);
        }
    }
}

// ---- Hosts that play in real time ----

// A host calling blocks as its device needs them, on the test's clock. Kinds:
// - callback: each block at the start of its period (or when the block before it ends), late by a
//   random jitter of up to most of a period and at most 8 ms, due at the period's end (a JACK-like
//   host);
// - buffered: a render thread that keeps a buffer of a few blocks filled ahead of the device, fills
//   it at the start before the device starts, and stalls now and then (held off the processor up
//   to 60 ms), catching up in a burst afterwards; a block is due when the device has played every
//   block before it.
// At random blocks the plug-in needs a wait (up to 50 ms), which lasts as long as the judgement
// lets it. Each block renders for a stable time of its host (a fifth to a half of its audio time).
struct RealTimeHost {
    enum Kind { callback, buffered };
    Kind kind;
    std::mt19937_64 random;
    Plugin plugin;
    int bufferBlocks = 4;
    double jitter = 0.5; // of a period, callback
    double stallChance = 0.01; // per block, buffered
    std::int64_t renderNanos = 0;
    // Counted over the run.
    int lateBecauseOfAWait = 0;
    int judgedOfflineAfterTheStart = 0;
    std::int64_t longestWait = 0;

    RealTimeHost(Kind k, std::uint64_t seed) : kind(k), random(seed)
    {
        const std::int64_t framesChoice[] = {16, 32, 64, 128, 256, 512, 1024, 2048};
        const double rates[] = {44100.0, 48000.0, 96000.0};
        plugin.frames = framesChoice[random() % 8];
        plugin.rate = rates[random() % 3];
        bufferBlocks = 2 + static_cast<int>(random() % 5);
        jitter = std::min(uniform(0.05, 0.9), 8.0 * kMs / static_cast<double>(plugin.blockNanos()));
        renderNanos = static_cast<std::int64_t>(uniform(0.2, 0.5) * static_cast<double>(plugin.blockNanos()));
    }

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    // The render time of one block (its host's, give or take a tenth).
    std::int64_t render() { return static_cast<std::int64_t>(static_cast<double>(renderNanos) * uniform(0.9, 1.1)); }

    // One block called at `call`, due at `due`: the plug-in judges it, waits when it needs to,
    // renders; when the block ends.
    std::int64_t block(std::int64_t call, std::int64_t due, bool afterTheStart)
    {
        plugin.begin(call);
        if (afterTheStart && plugin.pace.offline())
            ++judgedOfflineAfterTheStart;
        std::int64_t waited = 0;
        if (chance(0.1))
            waited = plugin.wait(call, static_cast<std::int64_t>(uniform(0.0, 50.0) * kMs));
        longestWait = std::max(longestWait, waited);
        const std::int64_t render = this->render();
        const std::int64_t end = call + waited + render;
        if (end > due && call + render <= due)
            ++lateBecauseOfAWait;
        return end;
    }

    void play(std::int64_t audio)
    {
        const std::int64_t d = plugin.blockNanos();
        const auto blocks = audio / d;
        if (kind == callback) {
            std::int64_t period = 5000 * kMs;
            std::int64_t lastEnd = 0;
            for (std::int64_t k = 0; k < blocks; ++k, period += d) {
                const std::int64_t call = std::max(
                    period + static_cast<std::int64_t>(uniform(0.0, jitter) * static_cast<double>(d)), lastEnd);
                lastEnd = block(call, period + d, true);
            }
            return;
        }
        // The device plays block k from played[k]; the buffer has room for block k once block
        // k - bufferBlocks has been played.
        std::vector<std::int64_t> ends(static_cast<std::size_t>(blocks));
        std::vector<std::int64_t> played(static_cast<std::size_t>(blocks));
        std::int64_t deviceStart = 0;
        std::int64_t lastEnd = 5000 * kMs;
        for (std::int64_t k = 0; k < blocks; ++k) {
            const auto i = static_cast<std::size_t>(k);
            std::int64_t call = lastEnd + 20'000;
            if (k >= bufferBlocks)
                call = std::max(call, played[i - static_cast<std::size_t>(bufferBlocks)] + d);
            if (k > bufferBlocks && chance(stallChance))
                call += static_cast<std::int64_t>(uniform(5.0, 60.0) * kMs);
            // Filling the buffer before the device starts, nothing is due yet.
            const std::int64_t due = k < bufferBlocks ? std::numeric_limits<std::int64_t>::max() : played[i - 1] + d;
            ends[i] = lastEnd = block(call, due, k * d >= 500 * kMs + bufferBlocks * d);
            if (k + 1 == bufferBlocks)
                deviceStart = lastEnd;
            if (k >= bufferBlocks - 1) {
                // A block played as soon as it is there and the device has played the one before.
                for (std::int64_t j = k < bufferBlocks ? 0 : k; j <= k; ++j) {
                    const auto ji = static_cast<std::size_t>(j);
                    played[ji] = std::max(ends[ji], j == 0 ? deviceStart : played[ji - 1] + d);
                }
            }
        }
    }
};

// Seeded: hosts of both kinds, 10 s each at random block sizes, rates, buffers, jitter and stalls.
// None is judged offline once its start is past (a buffer filled ahead, which is ahead of real
// time, and half a second after it), and no wait makes a block late: a wait that a host's burst
// allows ends in time.
TEST(RenderPace, HostsPlayingInRealTimeAreNotJudgedOfflineAndNoWaitMakesTheirBlocksLate)
{
    for (const RealTimeHost::Kind kind : {RealTimeHost::callback, RealTimeHost::buffered}) {
        std::int64_t longestWait = 0;
        for (std::uint64_t seed = 1; seed <= 150; ++seed) {
            RealTimeHost host(kind, seed);
            SCOPED_TRACE((kind == RealTimeHost::callback ? "callback, seed " : "buffered, seed ") +
                         std::to_string(seed) + ": " + std::to_string(host.plugin.frames) + " frames at " +
                         std::to_string(host.plugin.rate) + " Hz, buffer " + std::to_string(host.bufferBlocks));
            host.play(10'000 * kMs);
            EXPECT_EQ(host.lateBecauseOfAWait, 0);
            EXPECT_EQ(host.judgedOfflineAfterTheStart, 0);
            longestWait = std::max(longestWait, host.longestWait);
        }
        if (kind == RealTimeHost::callback)
            EXPECT_EQ(longestWait, 0) << "a block called at the device's pace never waits";
        else
            EXPECT_GT(longestWait, 0) << "a buffer filled ahead lets a wait through, which ends in time";
    }
}

// One late block is not enough: a host whose first block comes most of a period late (0.9 of it)
// and the next ones on time, at block sizes from 64 to 1024 frames (up to 19 ms late), is not
// judged offline.
TEST(RenderPace, AFirstBlockThatCameLateIsNotJudgedOffline)
{
    for (const std::int64_t frames : {64, 256, 512, 1024}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        Plugin plugin;
        plugin.frames = frames;
        const std::int64_t d = plugin.blockNanos();
        plugin.begin(d * 9 / 10);
        for (int block = 1; block < 100; ++block) {
            plugin.begin(block * d);
            ASSERT_FALSE(plugin.pace.offline()) << "block " << block;
        }
    }
}

// The hard case: a host stalls for 40 ms during play and then catches up in a burst of the blocks
// it owes, rendered back to back, soon after play starts or later on, again and again; no block of
// the burst is judged offline.
TEST(RenderPace, ABurstThatCatchesUpAfterAStallIsNotJudgedOffline)
{
    for (const int before : {1, 3, 10, 94}) {
        SCOPED_TRACE(std::to_string(before) + " blocks before the first stall");
        Plugin plugin;
        const std::int64_t d = plugin.blockNanos();
        // When the next block comes at the device's pace.
        std::int64_t due = 0;
        for (int block = 0; block < before; ++block, due += d)
            plugin.begin(due);
        for (int round = 0; round < 20; ++round) {
            // The stall, then the blocks it held up (and the next one) 0.2 ms apart.
            std::int64_t now = due + 40 * kMs;
            for (int block = 0; block < 5; ++block, now += 200'000, due += d) {
                plugin.begin(now);
                ASSERT_FALSE(plugin.pace.offline()) << "round " << round << ", block " << block;
            }
            for (int block = 0; block < 30; ++block, due += d)
                plugin.begin(due);
        }
    }
}

// ---- Exports ----

// Seeded exports of 20 s at 10 to 60 times real time in blocks of 16 to 4096 frames, held off the
// processor now and then after their first half second (5 to 50 ms, about once in 5 s of audio),
// where the plug-in needs a wait (a refill, the main thread's work) of up to 20 ms about once in
// 0.1 s of audio: the render stays judged offline from 40 ms of audio on, and every such wait is
// let through whole from 100 ms of audio after the start and after each time it was held off.
TEST(RenderPace, AnExportsWaitsAreLetThroughWhole)
{
    std::mt19937_64 random(88);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    for (int run = 0; run < 60; ++run) {
        Plugin plugin;
        const std::int64_t framesChoice[] = {16, 64, 256, 512, 1024, 4096};
        plugin.frames = framesChoice[random() % 6];
        const double speed = uniform(10.0, 60.0);
        const std::int64_t d = plugin.blockNanos();
        SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(plugin.frames) + " frames, " +
                     std::to_string(speed) + " times real time");
        std::int64_t now = 0;
        std::int64_t settledFrom = 100 * kMs;
        int waits = 0;
        int cut = 0;
        // The chances are per 512 frames at 48 kHz, whatever the block.
        const double perBlock = static_cast<double>(d) / static_cast<double>(audioNanos(512, 48000.0));
        for (std::int64_t k = 0; k * d < 20'000 * kMs; ++k) {
            plugin.begin(now);
            std::int64_t waited = 0;
            if (uniform(0.0, 1.0) < 0.01 * perBlock) {
                const auto wanted = static_cast<std::int64_t>(uniform(0.0, 20.0) * kMs);
                waited = plugin.wait(now, wanted);
                if (k * d >= settledFrom) {
                    ++waits;
                    cut += waited < wanted ? 1 : 0;
                }
            }
            if (k * d >= 40 * kMs) {
                ASSERT_TRUE(plugin.pace.judgedByPace()) << "block " << k;
            }
            now += waited + static_cast<std::int64_t>(static_cast<double>(d) / speed * uniform(0.8, 1.2));
            if (k * d >= 500 * kMs && uniform(0.0, 1.0) < 0.002 * perBlock) {
                now += static_cast<std::int64_t>(uniform(5.0, 50.0) * kMs);
                settledFrom = (k + 1) * d + 100 * kMs;
            }
        }
        EXPECT_GT(waits, 0);
        EXPECT_EQ(cut, 0) << "waits cut short";
    }
}

// An export whose own waits take longer than its audio (a disk slower than the samples it plays)
// stays judged offline and waits as long as it may without falling behind real time: it waits
// through its lead, then plays on at real-time pace, never starting a block later than its audio
// could be due had the render been played from its first block on.
TEST(RenderPace, AnExportSlowedByItsOwnWaitsNeverFallsBehindRealTime)
{
    Plugin plugin;
    const std::int64_t d = plugin.blockNanos();
    int block = 0;
    std::int64_t now = exportASecond(plugin, block);
    const std::int64_t lead = block * d - now;
    std::int64_t waitedInAll = 0;
    for (; block < 500; ++block) {
        plugin.begin(now);
        ASSERT_TRUE(plugin.pace.judgedByPace()) << "block " << block;
        ASSERT_LE(now, block * d) << "block " << block << " behind real time";
        const std::int64_t waited = plugin.wait(now, 2 * d);
        waitedInAll += waited;
        now += waited + d / 60;
    }
    // It waited through its lead and then most of each block's time: it ends less than 0.1 s
    // ahead of real time.
    EXPECT_GT(now, block * d - 100 * kMs);
    EXPECT_GT(waitedInAll, lead + (500 - 94) * d * 8 / 10);
}

// An export at 60 times real time held off the processor once (30 ms between two blocks): the
// block that came late does not wait (it could be the first of real-time play), the next one, as
// fast as before, may wait again as long as the export is ahead of real time.
TEST(RenderPace, AnExportHeldOffOnceWaitsAgainFromItsNextBlock)
{
    Plugin plugin;
    const std::int64_t d = plugin.blockNanos();
    int block = 0;
    std::int64_t now = exportASecond(plugin, block);
    now += 30 * kMs;
    plugin.begin(now);
    EXPECT_TRUE(plugin.pace.judgedByPace());
    EXPECT_EQ(plugin.room(now), 0);
    now += d / 60;
    plugin.begin(now);
    EXPECT_GT(plugin.room(now), 900 * kMs);
}

// Play right after an export, the host saying nothing of either: the first block that comes at the
// device's pace does not wait, nor any after it, and the render is judged by its own pace within a
// quarter of a second of audio.
TEST(RenderPace, PlayRightAfterAnExportNeverWaits)
{
    for (const std::int64_t frames : {64, 256, 512, 2048}) {
        for (const std::int64_t firstStepShare : {0, 30, 100}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, the first step " + std::to_string(firstStepShare) +
                         " % of a block");
            Plugin plugin;
            plugin.frames = frames;
            const std::int64_t d = plugin.blockNanos();
            std::int64_t now = 0;
            for (std::int64_t audio = 0; audio < 5000 * kMs; audio += d, now += d / 40)
                plugin.begin(now);
            ASSERT_TRUE(plugin.pace.judgedByPace());
            // The first block of play may come at once after the export's last (a period boundary
            // right after it): that one block alone may still wait, within the export's lead.
            now += d * firstStepShare / 100;
            plugin.begin(now);
            std::int64_t audio = 0;
            for (int block = 1; block < 400; ++block) {
                now += d;
                audio += d;
                plugin.begin(now);
                ASSERT_EQ(plugin.wait(now, 10 * kMs), 0) << "block " << block;
                if (audio >= 250 * kMs + d) {
                    ASSERT_FALSE(plugin.pace.offline()) << "block " << block;
                }
            }
        }
    }
}

// ---- Waits for the main thread's work ----

// A host that renders each callback's blocks back to back and then its other tracks, from the
// start of play, as a busy session does with the product's blocks (the host: 4 blocks of
// 512 frames in a 42.7-ms callback, the others taking 16 to 24 ms). Its first burst looks like an
// export's first blocks and may be judged offline, but while the blocks before its last hold less
// than kHostLeadNanos of audio no block waits for the main thread's work, whose wait would spend the
// lead the host needs for its other tracks; a longer burst keeps that much of its lead, so no
// callback ends late. Seeded: 1 to 8 blocks of 64 to 2048 frames a callback (at most 186 ms of
// audio), the blocks taking 2 to 10 % of their audio time and the other tracks 20 to 80 % of the
// period (at most kHostLeadNanos), the callback late by up to a tenth of a period, play starting
// again after a pause (half a second to two) now and then. Every block of the first callbacks after
// a start wants a wait of 10 ms, later ones at random.
TEST(RenderPace, AHostThatRendersItsCallbacksBlocksInABurstKeepsItsLead)
{
    std::mt19937_64 random(95);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    int judgedOffline = 0;
    int longerBurstsThatWaited = 0;
    for (int seed = 0; seed < 400; ++seed) {
        Plugin plugin;
        const std::int64_t framesChoice[] = {64, 128, 256, 512, 1024, 2048};
        plugin.frames = framesChoice[random() % 6];
        plugin.rate = random() % 2 == 0 ? 48000.0 : 44100.0;
        const std::int64_t d = plugin.blockNanos();
        int blocks = 1 + static_cast<int>(random() % 8);
        while (blocks > 1 && blocks * d > 186 * kMs)
            --blocks;
        const std::int64_t period = blocks * d;
        const bool keepsItsLead = (blocks - 1) * d < RenderPace::kHostLeadNanos;
        const auto others = std::min(static_cast<std::int64_t>(uniform(0.2, 0.8) * static_cast<double>(period)),
                                     RenderPace::kHostLeadNanos);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + std::to_string(blocks) + " blocks of " +
                     std::to_string(plugin.frames) + " frames, the others " + std::to_string(others / kMs) + " ms");
        std::int64_t start = 1000 * kMs;
        int sinceStart = 0;
        for (int callback = 0; callback < 300; ++callback, ++sinceStart) {
            if (callback > 0 && uniform(0.0, 1.0) < 0.02) {
                start += static_cast<std::int64_t>(uniform(500.0, 2000.0) * kMs);
                sinceStart = 0;
            }
            std::int64_t now = start + static_cast<std::int64_t>(uniform(0.0, 0.1) * static_cast<double>(period));
            for (int k = 0; k < blocks; ++k) {
                plugin.begin(now);
                judgedOffline += plugin.pace.offline() ? 1 : 0;
                if (sinceStart < 3 || uniform(0.0, 1.0) < 0.1) {
                    const std::int64_t waited = plugin.waitForMainThread(now, 10 * kMs);
                    if (keepsItsLead) {
                        ASSERT_EQ(waited, 0) << "callback " << callback << ", block " << k;
                    }
                    longerBurstsThatWaited += waited > 0 ? 1 : 0;
                    now += waited;
                }
                now += static_cast<std::int64_t>(uniform(0.02, 0.1) * static_cast<double>(d));
            }
            now += others;
            ASSERT_LE(now, start + period) << "callback " << callback << " late";
            start += period;
        }
    }
    EXPECT_GT(judgedOffline, 0) << "no burst looked like an export: the case shows nothing";
    EXPECT_GT(longerBurstsThatWaited, 0) << "no longer burst waited: the case shows nothing of its lead";
}

// An export at 10 or 60 times real time from its first block (frames 256 to 4096 at 48 kHz) may wait
// for the main thread's work once it is kHostLeadNanos ahead of the wall clock, within the rest of
// its lead: a wait of 10 ms fits from its third block or from 70 to 90 ms of audio on, whichever
// comes later (docs/hosts.md gives the figures), and at every block after; never before the render
// is that far ahead. Then such a wait at every tenth block is let through whole.
TEST(RenderPace, AnExportWaitsForTheMainThreadOnceItIsFurtherAheadThanALiveHostRenders)
{
    for (const std::int64_t frames : {256, 512, 1024, 2048, 4096}) {
        for (const double speed : {10.0, 60.0}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(speed) + " times real time");
            Plugin plugin;
            plugin.frames = frames;
            const std::int64_t d = plugin.blockNanos();
            const auto step = static_cast<std::int64_t>(static_cast<double>(d) / speed);
            std::int64_t now = 0;
            std::int64_t fitsFrom = -1;
            std::int64_t k = 0;
            for (; k * d < 1000 * kMs; ++k, now += step) {
                plugin.begin(now);
                const std::int64_t deadline = plugin.pace.mainThreadDeadline();
                const std::int64_t room = deadline > now ? deadline - now : 0;
                if (room > 0) {
                    ASSERT_GE(k * d - now, RenderPace::kHostLeadNanos) << "before it was that far ahead, block " << k;
                }
                if (room >= 10 * kMs && fitsFrom < 0)
                    fitsFrom = k * d;
                if (fitsFrom >= 0) {
                    ASSERT_GE(room, 10 * kMs) << "block " << k;
                }
            }
            std::printf("%lld frames at %.0f times real time: a wait of 10 ms for the main thread fits from %.0f ms "
                        "of audio\n",
                        static_cast<long long>(frames),
                        speed,
                        static_cast<double>(fitsFrom) / kMs);
            ASSERT_GE(fitsFrom, 0);
            EXPECT_LE(fitsFrom, std::max(2 * d, 100 * kMs));
            for (int waits = 0; waits < 20; ++k, now += step) {
                plugin.begin(now);
                if (k % 10 == 0) {
                    ASSERT_EQ(plugin.waitForMainThread(now, 10 * kMs), 10 * kMs) << "block " << k;
                    now += 10 * kMs;
                    ++waits;
                }
            }
        }
    }
}

} // namespace
