// The product under a host's threads: an audio thread renders while the host changes parameters
// from one thread and polls their texts, names and labels from another, or restores a state while
// notes play. Run under ThreadSanitizer.
#include "tests/plugin/engine/ProductFixture.h"

#include "support/Eventually.h"

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ProductHost::ProductFixture;

using Clock = std::chrono::steady_clock;

// A host's audio thread at the pace of real time: blocks of 256 frames at 48 kHz, each started no
// earlier than its frames are due, with MIDI events sent at given moments after a mark the test
// sets. It records when each block ran and how loud it was. The test counts its moments and windows
// in these blocks, the audio they made, not on the wall clock: a busy machine that holds the
// thread back has it render the same blocks later, one after the other.
class PacedAudio {
public:
    static constexpr int kFrames = 256;
    static constexpr double kRate = 48000.0;

    struct BlockRecord {
        Clock::time_point began;
        double sumSquares; // left and right
        float peak;
    };
    struct Timed {
        double afterMark; // seconds after the mark
        std::uint8_t status, note, velocity;
        bool sent;
    };

    PacedAudio(AEffect* effect, std::vector<Timed> timed) : effect_(effect), timed_(std::move(timed))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~PacedAudio() { stop(); }

    // An event for the next block.
    void sendNow(std::uint8_t status, std::uint8_t note, std::uint8_t velocity)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timed_.push_back({-1e6, status, note, velocity, false});
    }
    // Blocks of audio in a stretch of seconds.
    static std::size_t blocksIn(double s) { return static_cast<std::size_t>(std::lround(s * kRate / kFrames)); }
    // The blocks rendered so far.
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.size();
    }
    // Waits until n blocks have been rendered.
    bool waitForBlocks(std::size_t n) const
    {
        return KrvTest::eventually([&] { return count() >= n; });
    }
    // The first block that began at or after t, once one has.
    std::size_t firstBlockFrom(Clock::time_point t) const
    {
        KrvTest::eventually([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return !blocks_.empty() && blocks_.back().began >= t;
        });
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t first = 0;
        while (first < blocks_.size() && blocks_[first].began < t)
            ++first;
        return first;
    }
    // Moments are counted from now on.
    void mark()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mark_ = Clock::now();
        marked_ = true;
    }
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    // When each timed event was sent (the start of its block), and in which block.
    std::vector<Clock::time_point> sentAt() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sentAt_;
    }
    std::vector<std::size_t> sentIn() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sentIn_;
    }
    std::vector<BlockRecord> blocks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }

private:
    void run()
    {
        PluginTest::EventList events(4096);
        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[2] = {left.data(), right.data()};
        const Clock::time_point start = Clock::now();
        for (long n = 0; !stop_.load(); ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(n * kFrames * 1e6 / kRate)));
            const Clock::time_point began = Clock::now();
            events.clear();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (Timed& t : timed_)
                    if (marked_ && !t.sent && began >= mark_ + std::chrono::duration<double>(t.afterMark)) {
                        events.add(PluginTest::midiEvent(0, t.status, t.note, t.velocity));
                        t.sent = true;
                        sentAt_.push_back(began);
                        sentIn_.push_back(blocks_.size());
                    }
            }
            if (events.size() > 0)
                effect_->dispatcher(effect_, effProcessEvents, 0, 0, events.get(), 0.0f);
            effect_->processReplacing(effect_, nullptr, outputs, kFrames);
            BlockRecord record{began, 0.0, 0.0f};
            for (int i = 0; i < kFrames; ++i) {
                record.sumSquares += double(left[i]) * left[i] + double(right[i]) * right[i];
                record.peak = std::max({record.peak, std::abs(left[i]), std::abs(right[i])});
            }
            std::lock_guard<std::mutex> lock(mutex_);
            blocks_.push_back(record);
        }
    }

    AEffect* effect_;
    mutable std::mutex mutex_;
    std::vector<Timed> timed_;
    std::vector<Clock::time_point> sentAt_;
    std::vector<std::size_t> sentIn_;
    std::vector<BlockRecord> blocks_;
    Clock::time_point mark_{};
    bool marked_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ProductThreads : public ProductFixture {
protected:
    // The product playing "Bright Wah" and the state of its initial preset, to restore over it.
    AEffect* startPlayingAnotherPreset(Krv::Plinkette*& product)
    {
        product = makeProduct();
        AEffect* effect = product->getAeffect();
        start(effect);
        state_ = chunk(effect);
        Sunfold::MainThread::Lock lock;
        product->loadPreset("Bright Wah.krvp", product->getProject()->getContents().front(), false);
        return effect;
    }
    // RMS of the blocks [from, to).
    static double rms(const std::vector<PacedAudio::BlockRecord>& blocks, std::size_t from, std::size_t to)
    {
        double sum = 0.0;
        long frames = 0;
        for (std::size_t b = from; b < to && b < blocks.size(); ++b) {
            sum += blocks[b].sumSquares;
            frames += 2 * PacedAudio::kFrames;
        }
        return frames > 0 ? std::sqrt(sum / static_cast<double>(frames)) : 0.0;
    }

    std::string state_;
};

// A host restoring a state (undo, A/B compare) while a chord is held: the old chord plays on and
// fades while the new state is read, so no block after the call is silent.
TEST_F(ProductThreads, ARestoreWhileAChordIsHeldLeavesNoBlockSilent)
{
    Krv::Plinkette* product = nullptr;
    AEffect* effect = startPlayingAnotherPreset(product);
    PacedAudio audio(effect, {{0.0, 0x90, 60, 100, false}, {0.0, 0x90, 64, 100, false}, {0.0, 0x90, 67, 100, false}});
    audio.mark();
    ASSERT_TRUE(audio.waitForBlocks(audio.count() + PacedAudio::blocksIn(0.3)));
    const Clock::time_point called = Clock::now();
    setChunk(effect, state_);
    // The 100 ms of audio from the call on.
    const std::size_t from = audio.firstBlockFrom(called);
    const std::size_t to = from + PacedAudio::blocksIn(0.1);
    ASSERT_TRUE(audio.waitForBlocks(to));
    audio.stop();

    const std::vector<PacedAudio::BlockRecord> blocks = audio.blocks();
    for (std::size_t b = from; b < to; ++b)
        EXPECT_GT(blocks[b].peak, 1e-4f) << "block " << b - from << " after the restore is silent";
    EXPECT_EQ(parameters(effect), [&] {
        Krv::Plinkette* fresh = loadProject(state_);
        return parameters(fresh->getAeffect());
    }()) << "the restored state is in place";
}

// Plays a note-on while the patch reader is at work: when the reader announces the new patch
// (before it reads the modules), the note goes to the next block and the reader waits for it.
struct NoteDuringTheRead {
    void on(const void*, void*&)
    {
        if (!armed.exchange(false))
            return;
        audio->sendNow(0x90, 72, 110);
        KrvTest::eventually([this] { return !audio->sentAt().empty(); });
    }
    PacedAudio* audio = nullptr;
    std::atomic<bool> armed{false};
};

// A note played while the state is read sounds once the restored instrument takes over, and its
// note-off ends it.
TEST_F(ProductThreads, ANotePlayedDuringARestoreSoundsAndItsNoteOffEndsIt)
{
    Krv::Plinkette* product = nullptr;
    AEffect* effect = startPlayingAnotherPreset(product);
    PacedAudio audio(effect, {});
    audio.mark();
    NoteDuringTheRead during;
    during.audio = &audio;
    Poco::BasicEvent<void*>& announced = product->getEngineHub()->presetChanged;
    announced += Poco::delegate(&during, &NoteDuringTheRead::on);
    ASSERT_TRUE(audio.waitForBlocks(audio.count() + PacedAudio::blocksIn(0.1)));
    during.armed.store(true);
    setChunk(effect, state_);
    const Clock::time_point restored = Clock::now();
    announced -= Poco::delegate(&during, &NoteDuringTheRead::on);
    const std::size_t afterRestore = audio.firstBlockFrom(restored);
    ASSERT_TRUE(audio.waitForBlocks(afterRestore + PacedAudio::blocksIn(0.5)));
    audio.sendNow(0x80, 72, 0);
    // The note-off goes with the next block; 1.6 s of audio after it.
    ASSERT_TRUE(audio.waitForBlocks(audio.count() + 1 + PacedAudio::blocksIn(1.6)));
    audio.stop();
    const std::vector<Clock::time_point> sentAt = audio.sentAt();
    const std::vector<std::size_t> sent = audio.sentIn();
    ASSERT_EQ(sent.size(), 2u) << "the note-on was sent during the restore";
    EXPECT_LT(sentAt[0], restored);
    const std::vector<PacedAudio::BlockRecord> blocks = audio.blocks();
    // In a release build the restore takes about 0.2 s of audio and the window is 0.1 to 0.5 s
    // after the note-on; in slower builds it starts when the restore returned.
    const std::size_t from = std::max(sent[0] + PacedAudio::blocksIn(0.1), afterRestore);
    const double sounding = rms(blocks, from, from + PacedAudio::blocksIn(0.4));
    EXPECT_GT(sounding, 1e-3) << "the note played during the restore sounds";
    const double after = rms(blocks, sent[1] + PacedAudio::blocksIn(1.2), sent[1] + PacedAudio::blocksIn(1.5));
    EXPECT_LT(after, sounding * 0.05) << "its note-off ended it";
}

// A block the instrument skips (another thread holds its lock) that carries a controller chase and
// the note-off still ends the held note: the instrument keeps what ends notes for the next block.
TEST_F(ProductThreads, ASkippedBlockWithAControllerBurstStillEndsTheHeldNote)
{
    // The note's loudness a second after the skipped block, with or without its note-off.
    const auto play = [this](bool noteOff) {
        Krv::Plinkette* product = makeProduct();
        AEffect* effect = product->getAeffect();
        start(effect);
        PacedAudio audio(effect, {{0.0, 0x90, 60, 100, false}});
        audio.mark();
        EXPECT_TRUE(audio.waitForBlocks(audio.count() + PacedAudio::blocksIn(0.3)));
        Krv::KrvInstrument* instrument = product->getInstrument();
        const std::uint32_t skipped = instrument->getSkippedBlocks();
        instrument->lock();
        for (int i = 0; i < 2000; ++i)
            audio.sendNow(0xB0, static_cast<std::uint8_t>(16 + i % 4), static_cast<std::uint8_t>(i & 0x7F));
        audio.sendNow(noteOff ? 0x80 : 0xB0, noteOff ? 60 : 20, 0);
        // Held until the block that took them has ended.
        EXPECT_TRUE(KrvTest::eventually([&] {
            const std::vector<std::size_t> sent = audio.sentIn();
            return sent.size() >= 2002 && audio.count() > sent.back();
        }));
        instrument->unlock();
        EXPECT_GT(instrument->getSkippedBlocks(), skipped) << "the burst's block was skipped";
        // The note's loudness a second of audio after the lock was let go.
        const std::size_t released = audio.firstBlockFrom(Clock::now());
        EXPECT_TRUE(audio.waitForBlocks(released + PacedAudio::blocksIn(1.3)));
        audio.stop();
        return rms(audio.blocks(), released + PacedAudio::blocksIn(1.0), released + PacedAudio::blocksIn(1.3));
    };
    const double held = play(false);
    const double ended = play(true);
    EXPECT_GT(held, 1e-4) << "a held note still sounds";
    EXPECT_LT(ended, held * 0.01) << "the note-off in the skipped block ended the note";
}

TEST_F(ProductThreads, TextsNamesAndLabelsPolledWhileChangesAreAppliedLeaveNoBlockSilent)
{
    Krv::Plinkette* product = makeProduct();
    AEffect* effect = product->getAeffect();
    start(effect);
    const std::uint32_t skippedBefore = product->getInstrument()->getSkippedBlocks();
    ShellTest::BlockLoop audio(effect, &ShellTest::notesInTurns);
    audio.waitForBlocks(2);

    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        char text[kHostParamTextSize] = {};
        while (!stop.load()) {
            for (VstInt32 i = 0; i < effect->numParams; ++i) {
                effect->dispatcher(effect, effGetParamDisplay, i, 0, text, 0.0f);
                effect->dispatcher(effect, effGetParamName, i, 0, text, 0.0f);
                effect->dispatcher(effect, effGetParamLabel, i, 0, text, 0.0f);
            }
            polls.fetch_add(1);
        }
    });
    // Changes go on until the host has polled every parameter many times over. Between rounds the
    // host's idle call runs what the changes handed the main thread (there is no pump thread here):
    // a poller the machine holds back makes the rounds go on, and the process's event queue, which
    // only the main thread drains, would fill and hold the changing thread for good.
    for (int round = 0; round < 300 || polls.load() < 20; ++round) {
        for (VstInt32 i = 1; i < effect->numParams; ++i)
            effect->setParameter(effect, i, static_cast<float>((round + i) % 10) / 9.0f);
        pump();
        if (round % 30 == 0)
            audio.waitForBlocks(1);
    }
    audio.waitForBlocks(2);
    stop.store(true);
    poller.join();
    audio.stop();
    EXPECT_GT(polls.load(), 0);
    EXPECT_EQ(product->getInstrument()->getSkippedBlocks(), skippedBefore) << "a poll silenced a block";
}

// A host that sends its tempo with every block, answering the block's time info slowly while the
// test has it armed: the block has begun when the test hears of it. It takes no lock of its own,
// so that nothing but the plug-in orders what its threads do.
std::atomic<bool> slowTimeArmed{false};
std::atomic<bool> blockBegan{false};

VstIntPtr slowTimeHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    thread_local VstTimeInfo info;
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterCanDo:
        return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 ? 1 : 0;
    case audioMasterGetTime:
        if (slowTimeArmed.exchange(false)) {
            blockBegan = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        info = VstTimeInfo{};
        info.sampleRate = 48000.0;
        info.tempo = 120.0;
        info.flags = kVstTempoValid;
        return reinterpret_cast<VstIntPtr>(&info);
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    default:
        return 0;
    }
}

// A host that closes the product while its last block still runs, without suspending it first:
// the close waits for that block before anything of the product goes (ThreadSanitizer saw the
// destructor race the block's calls into the product).
TEST_F(ProductThreads, ACloseWhileTheLastBlockRunsWaitsForIt)
{
    Krv::Plinkette* product = nullptr;
    {
        Sunfold::MainThread::Lock lock;
        Krv::PlinkettePanel::registerClass();
        product = new Krv::Plinkette(&slowTimeHost);
    }
    AEffect* effect = product->getAeffect();
    open_.push_back(effect);
    start(effect);
    // A chord sounds, and a state restored while the blocks run moves its instrument to the tail.
    for (std::uint8_t note : {48, 55, 60})
        midi(0, 0x90, note, 100);
    for (int i = 0; i < 4; ++i)
        process(effect, kBlock);
    setChunk(effect, chunk(effect));
    ASSERT_EQ(product->getNumTailInstruments(), 1);

    std::vector<float> left(4096), right(4096);
    float* outputs[2] = {left.data(), right.data()};
    blockBegan = false;
    slowTimeArmed = true;
    std::thread last([&] { effect->processReplacing(effect, nullptr, outputs, 4096); });
    while (!blockBegan)
        std::this_thread::yield();
    close(effect);
    last.join();
}

} // namespace
