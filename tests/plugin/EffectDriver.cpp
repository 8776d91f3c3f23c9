/*
 * Plays the host's part for a VST 2 effect: opens it through its AEffect record, hands it state
 * and MIDI, renders blocks and gathers the stereo output, which the functions at the end measure.
 * start() comes before any rendering, and close() ends the use of the record. MIDI messages wait
 * in pending until process() copies them into an EventList, dispatches that and then renders. Both
 * render loops end in process(), one on the calling thread, the other on a kept audio thread while
 * the caller waits.
 */
#include "EffectDriver.h"

#include "support/CallTime.h"
#include "support/MidiEvents.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

namespace PluginTest {

std::vector<VstInt32>& recordedHostOpcodes()
{
    // One list for the whole process: opcodes from every effect using this callback add up until a
    // caller clears it through the reference.
    static std::vector<VstInt32> opcodes;
    return opcodes;
}

VstIntPtr recordingHost(AEffect* /*effect*/, VstInt32 opcode, VstInt32 /*index*/, VstIntPtr /*value*/, void* /*ptr*/,
                        float /*opt*/)
{
    if (opcode == audioMasterVersion)
        return kVstVersion;
    recordedHostOpcodes().push_back(opcode);
    return 0;
}

// The host's audio thread: runs one job at a time for the thread that hands it over, which waits
// for it to end. Handing a job over allocates nothing.
class EffectDriver::AudioThread {
public:
    AudioThread() : thread_([this] { loop(); }) {}
    ~AudioThread()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Runs job(context) there and returns when it has ended.
    void run(void (*job)(void*), void* context)
    {
        std::unique_lock lock(mutex_);
        job_ = job;
        context_ = context;
        changed_.notify_all();
        // The wait releases the mutex so that loop() can take the job. Since the caller stays here
        // until job_ is null again, context may point at its stack.
        changed_.wait(lock, [this] { return job_ == nullptr; });
    }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return job_ != nullptr || quit_; });
            // A job already handed over is run even when quit_ is set; the thread ends only once
            // none is left.
            if (job_ == nullptr)
                return;
            // The job runs unlocked. job_ stays set meanwhile, which is what keeps run() waiting.
            lock.unlock();
            job_(context_);
            lock.lock();
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    void (*job_)(void*) = nullptr;
    void* context_ = nullptr;
    bool quit_ = false;
    // Declared last because members are initialised in this order: the thread enters loop() at
    // once and needs the mutex, the condition and the flags ready.
    std::thread thread_;
};

EffectDriver::EffectDriver(AEffect* effect) : effect(effect) {}

EffectDriver::~EffectDriver()
{
    if (effect != nullptr)
        close();
}

VstIntPtr EffectDriver::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void EffectDriver::start(float sampleRate, VstInt32 blockSize)
{
    // An empty state sends no effSetChunk, so the host order makes no difference here.
    start(sampleRate, blockSize, std::string());
}

void EffectDriver::start(float sampleRate, VstInt32 blockSize, const std::string& state)
{
    start(sampleRate, blockSize, state, HostOrder::chunkThenResume);
}

const char* describe(HostOrder order)
{
    switch (order) {
    case HostOrder::chunkThenResume:
        return "the state, then the resume";
    case HostOrder::resumeThenChunk:
        return "the resume, then the state";
    case HostOrder::resumeIdlesThenChunk:
        return "the resume, a second of idle calls, then the state";
    }
    return "?";
}

void EffectDriver::start(float sampleRate, VstInt32 blockSize, const std::string& state, HostOrder order)
{
    sampleRate_ = sampleRate;
    // Blocks of up to blockSize frames then fit the scratch buffers without allocating in
    // process().
    blockLeft_.reserve(static_cast<std::size_t>(blockSize));
    blockRight_.reserve(static_cast<std::size_t>(blockSize));
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(effSetBlockSize, 0, blockSize);
    const auto restore = [&] {
        if (!state.empty())
            dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
    };
    if (order == HostOrder::chunkThenResume)
        restore();
    dispatch(effMainsChanged, 0, 1);
    if (order == HostOrder::resumeIdlesThenChunk) {
        // Past the initial preset's timer (a second after the open), as a host's GUI thread idles.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
        while (std::chrono::steady_clock::now() < until) {
            dispatch(effIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (order != HostOrder::chunkThenResume)
        restore();
}

std::string EffectDriver::chunk() const
{
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
    // Copies the bytes, so the string doesn't depend on how long the effect keeps its buffer.
    return size > 0 && data != nullptr ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                                       : std::string();
}

VstIntPtr EffectDriver::close()
{
    dispatch(effMainsChanged, 0, 0);
    const VstIntPtr result = dispatch(effClose);
    // Keeps the destructor from closing a second time. dispatch() and process() dereference this
    // pointer, so neither may be called from here on.
    effect = nullptr;
    return result;
}

VstMidiEvent midiEvent(VstInt32 offset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return KrvTest::midiMessage(offset, status, data1, data2);
}

EventList::EventList(std::size_t capacity)
    : events(capacity), memory(offsetof(VstEvents, events) + std::max<std::size_t>(2, capacity) * sizeof(VstEvent*))
{
}

void EventList::add(const VstMidiEvent& event)
{
    if (count < events.size())
        events[count++] = event;
}

void EventList::scribble()
{
    count = 0;
    std::memset(static_cast<void*>(events.data()), 0xa5, events.size() * sizeof(VstMidiEvent));
    std::memset(memory.data(), 0xa5, memory.size());
}

VstEvents* EventList::get()
{
    auto* list = reinterpret_cast<VstEvents*>(memory.data());
    list->numEvents = static_cast<VstInt32>(count);
    // The pointers are set anew at each call, because scribble() overwrites them along with the
    // event count.
    auto** pointers = reinterpret_cast<VstEvent**>(memory.data() + offsetof(VstEvents, events));
    for (std::size_t i = 0; i < count; ++i)
        pointers[i] = reinterpret_cast<VstEvent*>(&events[i]);
    return list;
}

void EffectDriver::midi(VstInt32 offset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    // Events reach the effect in the order queued; nothing here sorts them by offset.
    pending.push_back(midiEvent(offset, status, data1, data2));
}

void EffectDriver::process(VstInt32 frames)
{
    if (!pending.empty()) {
        if (!list || list->capacity() < pending.size())
            list = std::make_unique<EventList>(pending.capacity());
        list->clear();
        for (const VstMidiEvent& event : pending)
            list->add(event);
        dispatch(effProcessEvents, 0, 0, list->get());
    }
    // Samples the effect leaves unwritten stay at 123, far outside the usual range of -1 to 1, so
    // they show up in a peak.
    blockLeft_.assign(static_cast<std::size_t>(frames), 123.0f);
    blockRight_.assign(static_cast<std::size_t>(frames), 123.0f);
    float* outputs[2] = {blockLeft_.data(), blockRight_.data()};
    effect->processReplacing(effect, nullptr, outputs, frames);
    left.insert(left.end(), blockLeft_.begin(), blockLeft_.end());
    right.insert(right.end(), blockRight_.begin(), blockRight_.end());
    // The host's list and its events are gone after the block, as in real hosts: freed, or, when
    // the list is kept for a render that must not allocate, written over.
    pending.clear();
    // With keepList_ set the list exists even if no event was ever queued, as reserve() makes it
    // before setting the flag.
    if (keepList_)
        list->scribble();
    else
        list.reset();
}

void EffectDriver::render(std::size_t frames, VstInt32 blockSize)
{
    // Only whole blocks are rendered: 1000 frames in blocks of 512 give 1024. blockSize must be
    // above zero for the loop to end.
    for (std::size_t done = 0; done < frames; done += static_cast<std::size_t>(blockSize))
        process(blockSize);
}

void EffectDriver::renderInRealTime(std::size_t frames, VstInt32 blockSize, const std::function<void(int)>& beforeBlock)
{
    if (!audio_)
        audio_ = std::make_unique<AudioThread>();
    const auto job = [&] {
        const auto start = std::chrono::steady_clock::now();
        int block = 0;
        for (std::size_t done = 0; done < frames; done += static_cast<std::size_t>(blockSize), ++block) {
            // Due times count from the common start, so one late block doesn't delay the schedule
            // of the rest. At 44100 Hz, blocks of 512 are due at 0, 11.6 and 23.2 ms.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(double(done) / sampleRate_)));
            if (beforeBlock)
                beforeBlock(block);
            if (!timesRealTimeBlocks) {
                process(blockSize);
                continue;
            }
            const KrvTest::CallTime took = KrvTest::timeCall([&] { process(blockSize); });
            // The maximum carries over from one render to the next; nothing here resets it.
            longestRealTimeBlock = std::max(longestRealTimeBlock, took.thread + took.blocked);
        }
    };
    // run() takes a plain function pointer, so a lambda without captures casts the context back to
    // the job. The job's references stay valid because run() returns only after it ends.
    audio_->run([](void* context) { (*static_cast<decltype(job)*>(context))(); },
                const_cast<void*>(static_cast<const void*>(&job)));
}

void EffectDriver::reserve(std::size_t frames)
{
    // Count whole blocks in frames, since rendering rounds up to them.
    left.reserve(left.size() + frames);
    right.reserve(right.size() + frames);
    pending.reserve(64);
    if (!list || list->capacity() < pending.capacity())
        list = std::make_unique<EventList>(pending.capacity());
    keepList_ = true;
    if (!audio_)
        audio_ = std::make_unique<AudioThread>();
}

float peak(const std::vector<float>& signal, std::size_t begin, std::size_t end)
{
    float result = 0;
    // An end past the signal is cut short, and an empty range gives 0. A NaN sample never replaces
    // the maximum, so allFinite() has to look for those.
    for (std::size_t i = begin; i < end && i < signal.size(); ++i)
        result = std::max(result, std::fabs(signal[i]));
    return result;
}

bool allFinite(const std::vector<float>& signal)
{
    return std::all_of(signal.begin(), signal.end(), [](float x) { return std::isfinite(x); });
}

double estimateFrequency(const std::vector<float>& signal, std::size_t begin, std::size_t length, double sampleRate,
                         double minHz, double maxHz)
{
    // The shortest period comes from the highest frequency: at 44100 Hz, 100 to 1000 Hz gives lags
    // 44 to 442.
    const auto minLag = static_cast<std::size_t>(sampleRate / maxHz);
    const auto maxLag = static_cast<std::size_t>(sampleRate / minHz) + 1;
    // The stretch must still fit when shifted by maxLag + 1. A minLag of at least 2 keeps lag 0,
    // where any signal matches itself, out of the neighbours compared.
    if (begin + length + maxLag + 1 > signal.size() || minLag < 2)
        return 0;
    auto correlation = [&](std::size_t lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = begin; i < begin + length; ++i) {
            xy += double(signal[i]) * signal[i + lag];
            xx += double(signal[i]) * signal[i];
            yy += double(signal[i + lag]) * signal[i + lag];
        }
        // Dividing by both energies makes the score independent of level; a silent stretch scores
        // 0 instead of dividing by zero.
        return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    };
    std::vector<double> r(maxLag + 2, 0.0);
    // One lag beyond each end, so that every candidate has two neighbours.
    for (std::size_t lag = minLag - 1; lag <= maxLag + 1; ++lag)
        r[lag] = correlation(lag);
    double best = 0;
    for (std::size_t lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[lag]);
    // The first local maximum close to the best one is the period (multiples score nearly as well).
    for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
        // For a period of 100 samples, lag 200 scores about the same, but 100 is met first.
        if (r[lag] >= 0.95 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            const double denominator = a - 2 * b + c;
            // The vertex of a parabola through the three scores, at most half a sample away.
            // Scores 0.90, 0.99 and 0.94 around lag 100 shift it by 0.143, giving 440.4 Hz at
            // 44100 Hz. Three equal scores have no vertex, so the lag stays whole.
            const double shift = denominator != 0 ? 0.5 * (a - c) / denominator : 0.0;
            return sampleRate / (static_cast<double>(lag) + shift);
        }
    }
    return 0;
}

} // namespace PluginTest
