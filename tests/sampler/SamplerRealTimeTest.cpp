// The audio thread of "@Sampler" under note storms: no allocation and no file operation on it
// (the allocation counter and a count of the stdio file calls made on the marked thread), while
// the streaming worker reads the samples. Regions of every kind take part: plain, looped,
// reversed, sliced, release regions, a round-robin group and a choke group.

#include "SamplerTestSupport.h"

#include "framework/thread/MainThread.h"
#include "support/AllocationCounter.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// The stdio calls the sampler's file systems make, counted on threads that ask for it.
thread_local bool countFileCalls = false;
std::atomic<int> markedFileCalls{0};
std::atomic<int> allFileCalls{0};

void noteFileCall()
{
    allFileCalls.fetch_add(1, std::memory_order_relaxed);
    if (countFileCalls)
        markedFileCalls.fetch_add(1, std::memory_order_relaxed);
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode)
{
    noteFileCall();
    static auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* file)
{
    noteFileCall();
    static auto real = next<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
    return real(buffer, size, count, file);
}

int fseek(FILE* file, long offset, int origin)
{
    noteFileCall();
    static auto real = next<int (*)(FILE*, long, int)>("fseek");
    return real(file, offset, origin);
}

int fclose(FILE* file)
{
    noteFileCall();
    static auto real = next<int (*)(FILE*)>("fclose");
    return real(file);
}

} // extern "C"

namespace KrvTest {
namespace {

namespace Counter = AllocationCounter;

std::vector<float> tone(std::size_t frames, int channels, float hz)
{
    std::vector<float> v(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 0.5f * std::sin(0.0001f * hz * static_cast<float>(i));
    return v;
}

class SamplerRealTimeTest : public SamplerModuleFixture {};

TEST_F(SamplerRealTimeTest, NoteStormsAllocateNothingAndTouchNoFileOnTheAudioThread)
{
    const std::string plain = package.addFloat(tone(40000, 1, 440.0f), 1);
    const std::string stereo = package.addFloat(tone(300000, 2, 220.0f), 2);
    const std::string looped = package.addFloat(tone(20000, 1, 330.0f), 1, "\"l\":[{\"s\":5000,\"l\":10000,\"x\":500,\"m\":1}]");
    const std::string sliced = package.addFloat(tone(44100, 1, 110.0f), 1, "\"B\":true,\"b\":4,\"h\":[0,11025,22050,33075]");
    const std::string release = package.addFloat(tone(3000, 1, 880.0f), 1);
    makeEngine(regionJson(plain, 0, 40, "\"rr\":\"A\"") + "," + regionJson(plain, 0, 40, "\"rr\":\"A\",\"i\":true") + "," +
                   regionJson(stereo, 41, 70, "\"x\":2") + "," + regionJson(looped, 71, 90, "\"li\":0") + "," +
                   regionJson(sliced, 91, 127) + "," + regionJson(release, 0, 127, "\"g\":1,\"x\":2"),
               "\"roundRobins\":{\"A\":3},\"crossfadeNotes\":true");
    // Warm up once, so that anything made on first use exists before counting starts.
    noteOn(60);
    render(256);
    voices()->stopVoices(true);
    waitForWorker();

    left.clear();
    right.clear();
    left.reserve(400 * 64);
    right.reserve(400 * 64);
    Sunfold::MainThread::markAudioThread();
    Counter::reset();
    const int callsBefore = allFileCalls.load();
    countFileCalls = true;
    Counter::setCounting(true);
    int key = 0;
    for (int block = 0; block < 400; ++block) {
        for (int n = 0; n < 6; ++n) {
            key = (key + 37) % 128;
            noteOn(key, 1 + (key * 5) % 127);
            if (n % 2 == 0)
                noteOff((key + 91) % 128);
        }
        // A layer's voice for a note-off alone.
        voices()->noteOn(static_cast<uint8_t>(key), static_cast<uint8_t>(-40), 0, nullptr);
        render(64, false, 64);
        if (block % 50 == 49)
            voices()->stopVoices(false);
        if (block % 8 == 0) {
            Counter::setCounting(false);
            countFileCalls = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let the worker stream
            countFileCalls = true;
            Counter::setCounting(true);
        }
    }
    Counter::setCounting(false);
    countFileCalls = false;
    EXPECT_EQ(Counter::allocations(), 0);
    EXPECT_EQ(Counter::deallocations(), 0);
    EXPECT_EQ(markedFileCalls.load(), 0);
    // The storm sounded, and the worker read the samples meanwhile. How much of it sounds depends
    // on how often the worker got a core in time (a loaded machine underruns more), so this only
    // asks for a clearly audible share.
    std::size_t sounding = 0;
    for (float v : left)
        sounding += v != 0.0f ? 1 : 0;
    EXPECT_GT(sounding, left.size() / 8);
    EXPECT_GT(allFileCalls.load(), callsBefore);
    voices()->stopVoices(true);
}

} // namespace
} // namespace KrvTest
