#pragma once
// What the shell tests share: a recording host callback, a shell over test instruments, a real
// audio thread, and a fixture that drives the shell through its AEffect record.
#include "support/MessageCapture.h"
#include "tests/plugin/EffectDriver.h"
#include "support/TempDir.h"
#include "tests/plugin/shell/TestShell.h"

#include <Poco/BasicEvent.h>
#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace ShellTest {

// ---- The host ----

struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};

// What the host answers, and what it saw. One per test executable; reset by the fixture.
struct HostState {
    std::string vendor = "Wrenfield";
    bool sendsTimeInfo = false;
    VstTimeInfo timeInfo{};
    VstIntPtr editAnswer = 1;
    // The answer to audioMasterGetCurrentProcessLevel.
    VstIntPtr processLevel = kVstProcessLevelRealtime;
    // The answers to audioMasterGetSampleRate and audioMasterGetBlockSize (0: not known).
    VstIntPtr sampleRate = 0;
    VstIntPtr blockSize = 0;

    std::vector<HostCall> calls;
    std::vector<std::array<std::uint8_t, 4>> midiOut;
    std::vector<VstInt32> midiOutOffsets;
};

HostState& host();
std::mutex& hostLock();
void resetHost();
// The calls of one opcode so far.
std::vector<HostCall> hostCalls(VstInt32 opcode);
std::vector<std::array<std::uint8_t, 4>> hostMidiOut();
// The edit and automation calls so far, as text: "BeginEdit(2)", "Automate(2, 0.5)", "EndEdit(2)".
std::vector<std::string> hostEditCalls();
VstIntPtr testHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

// ---- Hub events ----

// Subscribes to one event of a hub for its lifetime and records what it raised, from which
// sender and on which thread.
template <class TArgs>
class EventProbe {
public:
    using Value = std::remove_cv_t<TArgs>;

    explicit EventProbe(Poco::BasicEvent<TArgs>& event) : event_(event)
    {
        event_ += Poco::delegate(this, &EventProbe::on);
    }
    ~EventProbe() { event_ -= Poco::delegate(this, &EventProbe::on); }
    EventProbe(const EventProbe&) = delete;
    EventProbe& operator=(const EventProbe&) = delete;

    void on(const void* sender, TArgs& value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(value);
        senders_.push_back(sender);
        threads_.push_back(std::this_thread::get_id());
    }

    std::vector<Value> values() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }
    std::vector<const void*> senders() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return senders_;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_.size();
    }

private:
    Poco::BasicEvent<TArgs>& event_;
    mutable std::mutex mutex_;
    std::vector<Value> values_;
    std::vector<const void*> senders_;
    std::vector<std::thread::id> threads_;
};

// ---- The shell ----

TestShell* shellOf(AEffect* effect);

// ---- A host audio thread ----

// One real thread that runs jobs handed to it, one at a time; run() returns when the job is done.
class AudioThread {
public:
    AudioThread();
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    void run(const std::function<void()>& job);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// Notes for a block loop: on and off in turns of four blocks, over five keys.
void notesInTurns(PluginTest::EventList& events, int block);

// Renders 256-frame blocks of an effect back to back on a thread of its own until stopped: before
// each block the events notes(list, block) adds, after it afterBlock(block).
class BlockLoop {
public:
    using Notes = std::function<void(PluginTest::EventList&, int)>;
    BlockLoop(AEffect* effect, Notes notes, std::function<void(int)> afterBlock = {});
    ~BlockLoop();
    BlockLoop(const BlockLoop&) = delete;
    BlockLoop& operator=(const BlockLoop&) = delete;

    // Ends the loop after one more block and joins the thread.
    void stop();
    int blocks() const { return blocks_.load(); }
    // Yields until count more blocks have been rendered.
    void waitForBlocks(int count) const;

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> blocks_{0};
    std::thread thread_;
};

// ---- Fixture ----

// The description every test starts from, and its three parameters (the second not automatable).
extern const char* const kPluginJson;
extern const char* const kParametersJson;

struct Block {
    std::vector<float> left, right;
};

// Manual main thread (no pump thread, injected clock); the test thread is the host's GUI thread
// (it takes the main lock through the dispatcher), audio() is its audio thread. The data root is a
// fresh folder holding "Wrenfield/Shell Test/config.properties".
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A shell through the entry-point steps (the main lock held while it is made).
    AEffect* make(const std::string& plugin = kPluginJson, const std::string& parameters = kParametersJson,
                  int instruments = 1, audioMasterCallback hostCallback = &testHost);
    VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);
    // effOpen, rate, block size, resume.
    void start(AEffect* effect, float rate = 48000.0f, VstInt32 blockSize = 512);
    // effClose (the effect is gone afterwards).
    void close(AEffect* effect);

    // Queues a MIDI event for the next process().
    void midi(VstInt32 offset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // One block on the audio thread: queued events (effProcessEvents), then processReplacing into
    // two outputs (prefilled with garbage), with the given inputs or none.
    Block process(AEffect* effect, int frames, float** inputs = nullptr);
    // One main-timer pass, as the pump thread or a host idle call would run it.
    static void pump();

    std::string dataFolder() const { return dataRoot_->path() + "/Wrenfield/Shell Test/"; }

    // Makes the hub of the next shell (null: the shell's plain hub).
    std::function<Sunfold::LocalEvents*()> makeHub;

    std::unique_ptr<KrvTest::ScopedDataRoot> dataRoot_;
    std::unique_ptr<KrvTest::MessageCapture> messages_;
    std::unique_ptr<AudioThread> audio_;
    std::vector<AEffect*> open_;
    PluginTest::EventList events_{12000};
};

} // namespace ShellTest
