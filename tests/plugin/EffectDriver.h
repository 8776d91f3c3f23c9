#pragma once
// Drives a VST 2 effect through its AEffect record only, as a host does: dispatcher opcodes,
// event lists and processReplacing, collecting the stereo output.

#include "plugin/vst/VstInterface.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PluginTest {

// A host callback that answers the version query (2400) and records every other call's opcode.
VstIntPtr recordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
std::vector<VstInt32>& recordedHostOpcodes();

VstMidiEvent midiEvent(VstInt32 offset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

// A host's event list with room for a fixed number of events, all made up front: filling and
// handing it over allocates nothing.
class EventList {
public:
    explicit EventList(std::size_t capacity);
    void clear() { count = 0; }
    // Ignored beyond the capacity.
    void add(const VstMidiEvent& event);
    std::size_t size() const { return count; }
    std::size_t capacity() const { return events.size(); }
    // Empties the list and writes over its events and pointers, as a host's reused memory.
    void scribble();
    // The list as the dispatcher takes it; valid until the next change.
    VstEvents* get();

private:
    std::vector<VstMidiEvent> events;
    std::vector<unsigned char> memory;
    std::size_t count = 0;
};

// The orders in which hosts hand a new instance its project's state: before the resume; after it
// (Ardour 7 at every session load); after it and a second of idle calls, past the initial
// preset's timer (hosts that idle before they restore).
enum class HostOrder { chunkThenResume, resumeThenChunk, resumeIdlesThenChunk };
const char* describe(HostOrder order);
constexpr HostOrder kHostOrders[] = {
    HostOrder::chunkThenResume, HostOrder::resumeThenChunk, HostOrder::resumeIdlesThenChunk};

class EffectDriver {
public:
    explicit EffectDriver(AEffect* effect);
    ~EffectDriver();

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0) const;

    // effOpen, sample rate, block size, resume.
    void start(float sampleRate, VstInt32 blockSize = 512);
    // The same with a state handed over before the resume (effSetChunk), as a host restores a
    // session.
    void start(float sampleRate, VstInt32 blockSize, const std::string& state);
    // The same in the host order given.
    void start(float sampleRate, VstInt32 blockSize, const std::string& state, HostOrder order);
    // Closes the effect (the record is gone afterwards); answers what effClose answered.
    VstIntPtr close();
    // The state the host would save (effGetChunk), "" when there is none.
    std::string chunk() const;

    // A MIDI message for the next processed block, at a frame offset inside it.
    void midi(VstInt32 offset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void noteOn(std::uint8_t note, std::uint8_t velocity = 100, VstInt32 offset = 0)
    {
        midi(offset, 0x90, note, velocity);
    }
    void noteOff(std::uint8_t note, VstInt32 offset = 0) { midi(offset, 0x80, note, 0); }

    // One block: the queued events (if any) through effProcessEvents, then processReplacing.
    // The output is appended to left and right.
    void process(VstInt32 frames);
    // Blocks of blockSize until at least frames more frames are rendered.
    void render(std::size_t frames, VstInt32 blockSize = 512);
    // The same on the driver's audio thread, as a host's in real time: each block starts no
    // earlier than its frames are due at the rate given to start(). Before block n (0 first),
    // beforeBlock(n) may queue that block's events (midi, noteOn, noteOff). Returns when done.
    // The thread is made at the first such render (or by reserve()) and kept, as a host keeps
    // its audio thread: one render after another runs on the same thread.
    void renderInRealTime(std::size_t frames, VstInt32 blockSize, const std::function<void(int)>& beforeBlock);
    // When set, such renders keep their longest block: its processor time and the time it was
    // blocked (slept, or waited for a lock), without what a busy machine kept it from a processor.
    // (Timing a block reads the thread's figures from a file, which allocates.)
    bool timesRealTimeBlocks = false;
    std::chrono::nanoseconds longestRealTimeBlock{};
    // Room for frames more of output, a block's events and the audio thread, taken now: a render
    // in an address space the test limits makes nothing of the host's own (a thread's stack
    // among them) that the product's memory could have taken.
    void reserve(std::size_t frames);

    AEffect* effect;
    std::vector<float> left;
    std::vector<float> right;

private:
    class AudioThread;

    std::vector<VstMidiEvent> pending;
    std::unique_ptr<EventList> list;
    // One block's output before it is appended; kept, so that a block allocates only as the
    // output grows past what it has reserved.
    std::vector<float> blockLeft_;
    std::vector<float> blockRight_;
    float sampleRate_ = 44100.0f;
    bool keepList_ = false;
    std::unique_ptr<AudioThread> audio_;
};

// Peak magnitude of samples [begin, end) of a signal.
float peak(const std::vector<float>& signal, std::size_t begin, std::size_t end);
bool allFinite(const std::vector<float>& signal);

// The fundamental frequency of a stretch of a periodic signal, by normalised autocorrelation with
// sub-sample interpolation; 0 when no period between minHz and maxHz is found.
double estimateFrequency(const std::vector<float>& signal, std::size_t begin, std::size_t length, double sampleRate,
                         double minHz, double maxHz);

} // namespace PluginTest
