/*
 * Stands in for a plug-in host: it answers the shell's callbacks, keeps a record of them and
 * drives the effect through its dispatcher and processReplacing. The callback and the query
 * functions share one host state behind one mutex, because calls may come from the test thread and
 * from audio threads. The fixture sets up the main thread mode, data folder and audio thread
 * before a shell is made, and takes them down after the effects are closed. A block travels from
 * midi() into a queue, and process() hands it to the audio thread and waits for the result.
 * BlockLoop instead renders without pause on a thread of its own.
 */
#include "tests/plugin/shell/ShellTestSupport.h"

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ShellTest {

// The vendor and name match the data folder "Wrenfield/Shell Test" that the fixture fills, so
// change them together.
const char* const kPluginJson = R"({"vstid":"KrvT","name":"Shell Test","vendorName":"Wrenfield",
    "productName":"Shell Test Product","vendorVersion":7,"numInputs":2,"numOutputs":2,"isSynth":true})";
const char* const kParametersJson = R"([{"n":"Level","sn":"Lvl"},{"n":"Pass inputs","cba":false},{"n":"Spare"}])";

// ---- The host ----

HostState& host()
{
    // Callers hold hostLock() for as long as they use the reference.
    static HostState state;
    return state;
}

std::mutex& hostLock()
{
    static std::mutex lock;
    return lock;
}

void resetHost()
{
    std::lock_guard<std::mutex> lock(hostLock());
    // Puts the answers back to their defaults as well as dropping the recorded calls.
    host() = HostState();
}

// Returns a copy, so a test can look through it without the lock while an audio thread goes on
// calling the host.
std::vector<HostCall> hostCalls(VstInt32 opcode)
{
    std::lock_guard<std::mutex> lock(hostLock());
    std::vector<HostCall> calls;
    std::copy_if(host().calls.begin(), host().calls.end(), std::back_inserter(calls),
                 [opcode](const HostCall& c) { return c.opcode == opcode; });
    return calls;
}

std::vector<std::string> hostEditCalls()
{
    std::lock_guard<std::mutex> lock(hostLock());
    std::vector<std::string> out;
    for (const HostCall& call : host().calls) {
        std::ostringstream text;
        if (call.opcode == audioMasterBeginEdit)
            text << "BeginEdit(" << call.index << ")";
        else if (call.opcode == audioMasterEndEdit)
            text << "EndEdit(" << call.index << ")";
        else if (call.opcode == audioMasterAutomate)
            text << "Automate(" << call.index << ", " << call.opt << ")";
        else
            continue;
        out.push_back(text.str());
    }
    return out;
}

std::vector<std::array<std::uint8_t, 4>> hostMidiOut()
{
    std::lock_guard<std::mutex> lock(hostLock());
    return host().midiOut;
}

VstIntPtr testHost(AEffect* /*effect*/, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    std::lock_guard<std::mutex> lock(hostLock());
    HostState& h = host();
    // Recorded before the switch, so opcodes answered with 0 by default are listed too. The
    // pointer argument is left out of the record.
    h.calls.push_back({opcode, index, value, opt});
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetVendorString:
        std::strcpy(static_cast<char*>(ptr), h.vendor.c_str());
        return 1;
    case audioMasterCanDo:
        return std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 && h.sendsTimeInfo ? 1 : 0;
    case audioMasterGetTime:
        // The address lies in the static host state, so it stays valid after this call returns.
        return h.sendsTimeInfo ? reinterpret_cast<VstIntPtr>(&h.timeInfo) : 0;
    case audioMasterProcessEvents: {
        const auto* list = static_cast<const VstEvents*>(ptr);
        for (VstInt32 i = 0; i < list->numEvents; ++i) {
            const auto* e = reinterpret_cast<const VstMidiEvent*>(vstEventAt(list, i));
            h.midiOut.push_back({static_cast<std::uint8_t>(e->midiData[0]), static_cast<std::uint8_t>(e->midiData[1]),
                                 static_cast<std::uint8_t>(e->midiData[2]), static_cast<std::uint8_t>(e->midiData[3])});
            // Kept in step with midiOut: the same index in both lists belongs to the same event.
            h.midiOutOffsets.push_back(e->deltaFrames);
        }
        return 1;
    }
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        return h.editAnswer;
    case audioMasterGetCurrentProcessLevel:
        return h.processLevel;
    case audioMasterGetSampleRate:
        return h.sampleRate;
    case audioMasterGetBlockSize:
        return h.blockSize;
    default:
        return 0;
    }
}

// ---- The shell ----

TestShell* shellOf(AEffect* effect)
{
    // The record holds an untyped pointer to the AudioEffect base, so the cast goes through that
    // type first. Going straight to TestShell would be wrong wherever the base has a different
    // address. The effect has to be one made as a TestShell.
    return static_cast<TestShell*>(static_cast<AudioEffect*>(effect->object));
}

// ---- A host audio thread ----

void notesInTurns(PluginTest::EventList& events, int block)
{
    // Blocks 0 to 3 send note-on for keys 60 to 63, and blocks 4 to 7 send note-off for 64, 60, 61
    // and 62. Because 8 and 5 share no factor, the pattern repeats only after 40 blocks.
    events.add(PluginTest::midiEvent(0, (block % 8) < 4 ? 0x90 : 0x80, static_cast<std::uint8_t>(60 + block % 5), 100));
}

BlockLoop::BlockLoop(AEffect* effect, Notes notes, std::function<void(int)> afterBlock)
    : thread_([this, effect, notes = std::move(notes), afterBlock = std::move(afterBlock)] {
          PluginTest::EventList events(4);
          std::vector<float> left(256), right(256);
          float* outputs[2] = {left.data(), right.data()};
          for (int i = 0;; ++i) {
              // The block after the stop request is the last one.
              const bool last = stop_.load();
              events.clear();
              if (notes)
                  notes(events, i);
              effect->dispatcher(effect, effProcessEvents, 0, 0, events.get(), 0.0f);
              effect->processReplacing(effect, nullptr, outputs, 256);
              if (afterBlock)
                  afterBlock(i);
              // Counted after afterBlock has returned, so whoever sees the new count knows the
              // callback for that block is done.
              blocks_.fetch_add(1);
              if (last)
                  return;
          }
      })
{
}

BlockLoop::~BlockLoop()
{
    stop();
}

void BlockLoop::stop()
{
    stop_.store(true);
    // The destructor calls stop() again after an explicit one, and a thread can be joined only
    // once.
    if (thread_.joinable())
        thread_.join();
}

void BlockLoop::waitForBlocks(int count) const
{
    // Counts from now: with 10 blocks done and a count of 3 it returns at 13. The loop has to be
    // running, or the target is never reached.
    const int target = blocks_.load() + count;
    while (blocks_.load() < target)
        std::this_thread::yield();
}

AudioThread::AudioThread() : thread_([this] { loop(); }) {}

AudioThread::~AudioThread()
{
    {
        // The flag changes under the mutex so that the loop cannot check it, miss the wake-up and
        // then sleep for good.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AudioThread::run(const std::function<void()>& job)
{
    // There is a single job slot, so callers take turns. The caller sleeps until busy_ falls,
    // which lets a job capture its locals by reference.
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = job;
    busy_ = true;
    // Both sides wait on the same condition variable, each with its own predicate, so the wake-up
    // goes to all.
    wake_.notify_all();
    wake_.wait(lock, [this] { return !busy_; });
}

void AudioThread::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ || stop_; });
        // Checked before stop_, so a job already handed over still runs before the thread ends.
        if (busy_) {
            std::function<void()> job = std::move(job_);
            // The job runs unlocked. busy_ stays true meanwhile, which keeps run() waiting until
            // the job has finished.
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            wake_.notify_all();
            continue;
        }
        if (stop_)
            return;
    }
}

// ---- Fixture ----

void ShellFixture::SetUp()
{
    // Comes first, so that nothing made later in the test meets a running pump thread.
    Sunfold::MainThread::setManualMode(true);
    resetHost();
    dataRoot_ = std::make_unique<KrvTest::ScopedDataRoot>();
    std::filesystem::create_directories(dataFolder());
    std::ofstream(dataFolder() + "config.properties") << "shell.test = 1\n";
    messages_ = std::make_unique<KrvTest::MessageCapture>();
    audio_ = std::make_unique<AudioThread>();
}

void ShellFixture::TearDown()
{
    // Only effects the test left open are still listed, since close() removes its own.
    for (AEffect* effect : open_)
        dispatch(effect, effClose);
    open_.clear();
    audio_.reset();
    {
        // The main lock covers only this cleanup and is released before manual mode is switched
        // off.
        Sunfold::MainThread::Lock lock;
        destroyExecutionners(nullptr);
    }
    messages_.reset();
    dataRoot_.reset();
    Sunfold::MainThread::setManualMode(false);
}

AEffect* ShellFixture::make(const std::string& plugin, const std::string& parameters, int instruments,
                            audioMasterCallback hostCallback)
{
    Sunfold::MainThread::Lock lock;
    // Not held by a smart pointer: effClose is what ends the shell, sent by close() or by TearDown
    // through open_.
    auto* shell = new TestShell(hostCallback, plugin, parameters, instruments, makeHub ? makeHub() : nullptr);
    open_.push_back(shell->getAeffect());
    return shell->getAeffect();
}

VstIntPtr ShellFixture::dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void ShellFixture::start(AEffect* effect, float rate, VstInt32 blockSize)
{
    // Rate and block size go in before effMainsChanged switches the effect on, so it resumes with
    // both known. The rate travels in opt, the block size in value.
    dispatch(effect, effOpen);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effect, effSetBlockSize, 0, blockSize);
    dispatch(effect, effMainsChanged, 0, 1);
}

void ShellFixture::close(AEffect* effect)
{
    // Taken off the list first, so that TearDown does not dispatch to an effect that is gone.
    open_.erase(std::remove(open_.begin(), open_.end(), effect), open_.end());
    EXPECT_EQ(dispatch(effect, effClose), 1);
}

void ShellFixture::midi(VstInt32 offset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    events_.add(PluginTest::midiEvent(offset, status, data1, data2));
}

Block ShellFixture::process(AEffect* effect, int frames, float** inputs)
{
    Block block;
    // A frame the effect fails to write keeps 123 and stands out in the comparison.
    block.left.assign(static_cast<std::size_t>(frames), 123.0f);
    block.right.assign(static_cast<std::size_t>(frames), 123.0f);
    float* outputs[2] = {block.left.data(), block.right.data()};
    // With nothing queued, the effect gets no effProcessEvents call at all, not an empty list.
    VstEvents* list = events_.size() > 0 ? events_.get() : nullptr;
    audio_->run([&] {
        if (list != nullptr)
            effect->dispatcher(effect, effProcessEvents, 0, 0, list, 0.0f);
        effect->processReplacing(effect, inputs, outputs, frames);
    });
    // The host's list is gone after the block.
    if (list != nullptr) {
        // Overwrites the list's header and its first two event pointers, so an effect that kept
        // the list instead of copying the events fails visibly in a later block. clear() has to
        // come after this, before new events are queued.
        std::memset(list, 0xEE, offsetof(VstEvents, events) + 2 * sizeof(VstEvent*));
        events_.clear();
    }
    return block;
}

void ShellFixture::pump()
{
    Sunfold::MainThread::pump();
}

} // namespace ShellTest
