// A fast repeated note on a sampled instrument, bounced through the built product library: one key
// played 120 times at 30 notes a second over two round robins, with and without a release sample,
// on samples longer than the preloaded head (streamed) and shorter (played from the head alone).
// The streaming worker and the main thread share the render's processor and run only when the
// render leaves it free, as on a machine too busy for them: a streamed player that ends is given
// back by the worker, and the pools grow on the main thread, so takes find the pools empty. Offline such
// a take waits for one, so two bounces are the same sample for sample, every note's attack and
// release sounds, and the product's report of takes that found a pool empty says that none went
// unplayed. (Skipped, as the live take skips them, the notes lost were different in every bounce.)
#include "EffectDriver.h"
#include "ProductLibrary.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
constexpr int kKey = 60;
constexpr int kNotes = 120;
// 30 notes a second: a note every 1600 frames, held half of that.
constexpr int kNoteEvery = 1600;
constexpr int kNoteLength = kNoteEvery / 2;
// The preloaded head of a region: a sample longer than it streams.
constexpr int kHeadFrames = 8192;
constexpr int kTailFrames = 48000;
constexpr int kTotalFrames = kNotes * kNoteEvery + kTailFrames;

PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// 16-bit mono frames: a burst of a tone at the amplitude given, then silence.
std::string burst(int frames, int burstFrames, double hz, double amplitude)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double v = i < burstFrames ? amplitude * std::sin(6.283185307179586 * hz * i / kRate) : 0.0;
        const auto s = static_cast<std::int16_t>(std::lround(32767.0 * v));
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(s) & 0xff));
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(s) >> 8));
    }
    return bytes;
}

struct Row {
    const char* multisample;
    bool release;
    bool streamed;
};

const Row kRows[] = {
    {"longRelease", true, true},
    {"long", false, true},
    {"shortRelease", true, false},
    {"short", false, false},
};

std::string describe(const Row& row)
{
    return std::string(row.streamed ? "streamed" : "from the head") + (row.release ? ", with" : ", without") +
           " release samples";
}

// The package "RepT": for each length, two note-on samples (the round robin) and a release sample,
// and a multisample of the key with and without the release sample. Each sample is a burst (600
// frames at a note-on, 400 at the release) and then silence to its end, so that a note's window
// holds its own burst alone: one that did not play is silent.
constexpr int kOnBurst = 600;
constexpr int kOffBurst = 400;

PluginTest::PackageFiles packageFiles()
{
    PluginTest::PackageFiles files;
    const auto sample = [&](const std::string& name, int frames, int burstFrames, double hz, double amplitude) {
        files.emplace_back("samples/" + name + ".raw", burst(frames, burstFrames, hz, amplitude));
        files.emplace_back("samples/" + name + ".krvs",
                           "{\"k\": 60, \"r\": 48000, \"f\": 1, \"d\": 16, \"c\": 1, \"e\": " + std::to_string(frames) +
                               ", \"p\": \"" + name + ".raw\"}");
    };
    for (const bool streamed : {true, false}) {
        const std::string length = streamed ? "long" : "short";
        // Two seconds and one against the head's 8192 frames; 3000 and 2000 frames.
        const int onFrames = streamed ? 96000 : 3000;
        const int offFrames = streamed ? 48000 : 2000;
        sample(length + "On1", onFrames, kOnBurst, 300.0, 0.5);
        sample(length + "On2", onFrames, kOnBurst, 350.0, 0.5);
        sample(length + "Off", offFrames, kOffBurst, 500.0, 0.3);
        const auto region = [&](const std::string& name, int frames, const std::string& extra) {
            return "{\"l\": " + std::to_string(kKey) + ", \"L\": " + std::to_string(kKey) +
                   ", \"v\": 0, \"V\": 127, \"S\": 0, \"E\": " + std::to_string(frames) + ", \"p\": \"<RepT>/" + name +
                   ".krvs\"" + extra + "}";
        };
        const std::string onRegions = region(length + "On1", onFrames, ", \"rr\": \"A\"") + ", " +
                                      region(length + "On2", onFrames, ", \"rr\": \"A\"");
        files.emplace_back("multisamples/" + length + ".krvm",
                           "{\"name\": \"<RepT>/" + length + "\", \"roundRobins\": {\"A\": 1}, \"r\": [" + onRegions +
                               "]}");
        files.emplace_back("multisamples/" + length + "Release.krvm",
                           "{\"name\": \"<RepT>/" + length + "Release\", \"roundRobins\": {\"A\": 1}, \"r\": [" +
                               onRegions + ", " + region(length + "Off", offFrames, ", \"g\": 1") + "]}");
    }
    return files;
}

// A layer of 64 voices whose sampler plays the multisample under an envelope that opens at once,
// holds while the key does and closes in 26 ms, over the release sample's burst: every player
// ends long before its preloaded head does, so the render never waits for the worker's data.
std::string state(const std::string& multisample)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Repeated",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "L", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
        "pluginSettings": {"polyphony": 64}, "fxs": {"a": []}, "mainEnv": "L.env",
        "mods": [{"path": "@ADSR", "uid": "L.env", "processingLevel": 0,
                  "parameters": ["-", "-", "-", "-", "-", "-", "-", 0.0, 0.0, 0.0, 1.0, 0.1]}],
        "oscs": [{"path": "@Sampler", "uid": "L.smp", "multisample": "<RepT>/)" +
           multisample + R"(",
                  "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}]}]})";
}

// The thread of this process that bears the name, or none.
std::optional<pid_t> threadNamed(const std::string& name)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return std::nullopt;
}

// While it lives, the calling thread (the render's) and the threads given run on one processor,
// those only when the render leaves it free. The render runs at a real-time priority where it may
// (root, or a real-time limit), so that they run only while it waits: under SCHED_IDLE alone they
// still get a slice now and then (a few in a thousand of the processor), and a slice early in a
// bounce was enough for the worker to give back every player before the pools ran out.
class HeldBack {
public:
    explicit HeldBack(const std::vector<pid_t>& threads)
    {
        const int cpu = sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu >= 0 ? cpu : 0, &one);
        sched_getaffinity(0, sizeof renderCpus_, &renderCpus_);
        held_ = sched_setaffinity(0, sizeof one, &one) == 0;
        renderPolicy_ = sched_getscheduler(0);
        sched_getparam(0, &renderParam_);
        sched_param fifo{};
        fifo.sched_priority = 1;
        realTime_ = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
        for (const pid_t tid : threads) {
            Thread t{tid};
            sched_getaffinity(tid, sizeof t.cpus, &t.cpus);
            sched_getparam(tid, &t.param);
            t.policy = sched_getscheduler(tid);
            const sched_param idle{};
            held_ = sched_setaffinity(tid, sizeof one, &one) == 0 && sched_setscheduler(tid, SCHED_IDLE, &idle) == 0 &&
                    held_;
            threads_.push_back(t);
        }
    }
    ~HeldBack()
    {
        if (realTime_)
            sched_setscheduler(0, renderPolicy_, &renderParam_);
        for (const Thread& t : threads_) {
            sched_setscheduler(t.tid, t.policy, &t.param);
            sched_setaffinity(t.tid, sizeof t.cpus, &t.cpus);
        }
        sched_setaffinity(0, sizeof renderCpus_, &renderCpus_);
    }
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;

    bool held() const { return held_; }
    // Whether the render runs at a real-time priority: the others then never run while it renders.
    bool realTime() const { return realTime_; }

private:
    struct Thread {
        pid_t tid = 0;
        cpu_set_t cpus{};
        sched_param param{};
        int policy = SCHED_OTHER;
    };
    std::vector<Thread> threads_;
    cpu_set_t renderCpus_{};
    int renderPolicy_ = SCHED_OTHER;
    sched_param renderParam_{};
    bool held_ = false;
    bool realTime_ = false;
};

// What the product's reports of takes that found a pool empty add up to.
struct EmptyTakes {
    unsigned long long found = 0;
    unsigned long long waited = 0;
    unsigned long long unplayed = 0;
};

EmptyTakes emptyTakes(const std::vector<std::string>& lines)
{
    static const std::regex report(
        R"(\*\*\* Sampler: (\d+) region starts found no free [a-z ]+: (\d+) waited for one \(offline\), (\d+) did not play)");
    EmptyTakes sum;
    for (const std::string& line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, report))
            continue;
        sum.found += std::stoull(m[1].str());
        sum.waited += std::stoull(m[2].str());
        sum.unplayed += std::stoull(m[3].str());
    }
    return sum;
}

class SampledRepetition : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("sampled-repetition");
        if (product->loaded())
            packed = product->pack("Repeated Notes", "RepT", packageFiles());
    }
    static void TearDownTestSuite() { product.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(product->ready());
        ASSERT_TRUE(packed);
        host.tempo = 120.0;
        host.processLevel = kVstProcessLevelOffline;
    }
    void TearDown() override { host.processLevel = kVstProcessLevelRealtime; }

    // One bounce of the row's multisample, as fast as it renders.
    std::vector<float> bounce(const Row& row)
    {
        std::unique_ptr<PluginTest::EffectDriver> driver =
            product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state(row.multisample));
        EXPECT_NE(driver, nullptr);
        if (driver == nullptr)
            return {};
        driver->reserve(kTotalFrames);
        // The streaming worker, which gives the players back, and the main thread, which tops the
        // pools up, behind the render.
        const std::optional<pid_t> worker = threadNamed("Sampler stream");
        const std::optional<pid_t> pump = threadNamed("Sunfold pump");
        EXPECT_TRUE(worker.has_value()) << "the streaming worker runs";
        EXPECT_TRUE(pump.has_value()) << "the main thread's pump runs";
        std::optional<HeldBack> heldBack;
        if (worker && pump) {
            heldBack.emplace(std::vector<pid_t>{*worker, *pump});
            EXPECT_TRUE(heldBack->held()) << "the worker and the main thread share the render's processor, behind it";
            renderedAtRealTimePriority_ = renderedAtRealTimePriority_ && heldBack->realTime();
        }
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < kTotalFrames; frame += kBlock) {
            for (int n = 0; n < kNotes; ++n) {
                const int on = n * kNoteEvery;
                const int off = on + kNoteLength;
                if (on >= frame && on < frame + kBlock)
                    driver->noteOn(kKey, 100, on - frame);
                if (off >= frame && off < frame + kBlock)
                    driver->noteOff(kKey, off - frame);
            }
            driver->process(kBlock);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%s: %.1f s of audio in %.3f s\n",
                    describe(row).c_str(),
                    static_cast<double>(kTotalFrames) / kRate,
                    took.count());
        heldBack.reset();
        std::vector<float> out = driver->left;
        out.insert(out.end(), driver->right.begin(), driver->right.end());
        return out;
    }

    // Whether every bounce rendered at a real-time priority (HeldBack::realTime).
    bool renderedAtRealTimePriority_ = true;

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline bool packed = false;
};

// The root mean square of frames [begin, end) of the left channel.
double rms(const std::vector<float>& both, int begin, int end)
{
    double sum = 0.0;
    for (int i = begin; i < end; ++i)
        sum += static_cast<double>(both[static_cast<std::size_t>(i)]) * both[static_cast<std::size_t>(i)];
    return std::sqrt(sum / (end - begin));
}

TEST_P(SampledRepetition, EveryNotePlaysTheSameInEveryBounce)
{
    const Row& row = GetParam();
    PluginTest::StandardErrorCapture errors(product->data().file("stderr.txt"));
    const std::vector<float> first = bounce(row);
    const std::vector<float> second = bounce(row);
    ASSERT_EQ(first.size(), std::size_t(2) * ((kTotalFrames + kBlock - 1) / kBlock) * kBlock);
    EXPECT_TRUE(first == second) << "the two bounces differ";
    // The attack of every note (the first half of its window) and its release sample (the second),
    // each against the middle one of its kind: a note whose attack or release did not play has
    // only the tail of what played before it.
    std::vector<double> attacks;
    std::vector<double> releases;
    for (int n = 0; n < kNotes; ++n) {
        const int on = n * kNoteEvery;
        attacks.push_back(rms(first, on + 16, on + kOnBurst - 16));
        releases.push_back(rms(first, on + kNoteLength + 16, on + kNoteLength + kOffBurst - 16));
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double attack = median(attacks);
    const double release = median(releases);
    std::printf("middle levels: attack %.3f, release %.3f\n", attack, release);
    ASSERT_GT(attack, 0.05) << "the notes play";
    std::vector<int> silentAttacks;
    std::vector<int> silentReleases;
    for (int n = 0; n < kNotes; ++n) {
        if (attacks[static_cast<std::size_t>(n)] < attack / 2)
            silentAttacks.push_back(n);
        if (row.release && releases[static_cast<std::size_t>(n)] < release / 2)
            silentReleases.push_back(n);
    }
    EXPECT_TRUE(silentAttacks.empty()) << silentAttacks.size() << " notes' attacks are silent, the first "
                                       << silentAttacks.front();
    EXPECT_TRUE(silentReleases.empty()) << silentReleases.size() << " notes' releases are silent, the first "
                                        << silentReleases.front();
    // The report comes from the main thread, at most once a second: every take is in it once a
    // second and a half has passed without a new line.
    std::vector<std::string> lines;
    for (std::size_t seen = 0;; seen = lines.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (const std::string& line : errors.newLines())
            lines.push_back(line);
        if (lines.size() == seen)
            break;
    }
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    const EmptyTakes takes = emptyTakes(lines);
    std::printf("takes that found a pool empty: %llu, %llu of them waited, %llu did not play\n",
                takes.found,
                takes.waited,
                takes.unplayed);
    // 120 notes take 120 sources of the 128, their releases as many again.
    // Without a real-time priority the worker may keep up now and then (a slice of its own early in
    // a bounce): what the bounces show still holds, but not that a take waited.
    if (row.streamed && row.release && renderedAtRealTimePriority_) {
        EXPECT_GT(takes.found, 0u) << "streamed players go back to their pools late: takes find them empty";
    } else if (row.streamed && row.release) {
        std::printf("the render had no real-time priority here: that takes found a pool empty is not checked\n");
    }
    if (!row.streamed) {
        EXPECT_EQ(takes.found, 0u) << "players of the head alone go back at once";
    }
    EXPECT_EQ(takes.unplayed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SampledRepetition, testing::ValuesIn(kRows), [](const auto& info) {
    std::string name = info.param.multisample;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
});

} // namespace
