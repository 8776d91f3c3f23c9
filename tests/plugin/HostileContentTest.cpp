// Hostile content packages end to end: the built product library, loaded as a host loads it, with
// a package packed at test time beside the product archive in the data folder. Its one script
// never returns, or fills the script memory (with plain objects, or with views it makes and
// keeps), once in the package's "scripts/" (run at every open) and once in its "ui/scripts/" (run
// when the editor opens, here headless). For each, two instances one after the other, each as a
// host drives it: the open and the editor's opening end within the script bounds, the user sees
// one "Script Error" message for the hostile script and
// none for the product's own scripts afterwards (the editor's, a state restore's hook), the demo
// phrase renders exactly as the product plays it without the package, and effClose returns
// promptly. Each case is a test of its own, so that each starts from a fresh process. The
// instances are driven from one thread, as a render host does: the second one's open comes after
// the first one's blocks on the same thread. A package that catches a failed allocation and lets
// the memory go keeps its globals.
#include "EffectDriver.h"
#include "hosts/minihost/NoteList.h"
#include "script/ScriptLimits.h"
#include "support/RunCommand.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The editor opened headless still draws text through fontconfig and cairo, whose caches live as
// long as the process, not the product library; LeakSanitizer counts them once the library is
// unloaded.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n";
}

namespace {

// The native work around the scripts (the context rebuilt, the UI built again, a full heap torn
// down) beside their deadline: a sanitizer build runs it several times slower, and slower still
// in processor time on a machine whose other cores are busy (the editor's opening after a
// quadratic build took 7.1 s there, eight cases at once beside other builds).
constexpr std::chrono::seconds kNativeSlack{KRV_TEST_ASAN || KRV_TEST_TSAN ? 6 : 1};

using Krv::ScriptLimits;
using Clock = std::chrono::steady_clock;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;

struct HostileScript {
    const char* name;
    const char* code;
};

const HostileScript kHostileScripts[] = {
    {"EndlessLoop", "while (true) {}"},
    {"EndlessLoopCatchingItsTimeOut", "for (;;) { try { for (;;) {} } catch (e) {} }"},
    {"BacktrackingExpression",
     "var matched = /(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa');"},
    {"EndlessSleep", "sleep(2147483647);"},
    {"NestedChainBuiltInward", "var root = {}; var c = root; for (var i = 0; i < 1000000; i++) { c.a = {}; c = c.a; }"},
    {"NestedChainBuiltOutward", "var chain = {}; for (var i = 0; i < 1000000; i++) chain = {a: chain};"},
    {"QuadraticBuildOfAHugeArray", "var grown = []; for (var i = 0; i < 1000000; i++) grown = grown.concat([i]);"},
    {"ViewsKeptUntilTheHeapIsFull", "var kept = []; for (;;) kept.push(new Knob('k', 0));"},
};

enum class Place { AtOpen, InTheEditor };

struct HostileCase {
    HostileScript script;
    Place place;
};

std::string caseName(const testing::TestParamInfo<HostileCase>& info)
{
    return std::string(info.param.script.name) + (info.param.place == Place::AtOpen ? "AtOpen" : "InTheEditor");
}

std::vector<HostileCase> allCases()
{
    std::vector<HostileCase> cases;
    for (const Place place : {Place::AtOpen, Place::InTheEditor})
        for (const HostileScript& script : kHostileScripts)
            cases.push_back({script, place});
    return cases;
}

void writeText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The processor time of the calling thread.
std::chrono::nanoseconds threadTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The time the calling thread has waited to run while it could (the machine busy elsewhere).
std::chrono::nanoseconds runQueueTime()
{
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    in >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

// How long a call took: its thread's processor time, and the time it was blocked (slept or
// waited for something): the wall time less the time it ran or waited for a processor, which a
// loaded machine stretches. The script bounds count the first two.
struct Took {
    std::chrono::nanoseconds thread{};
    std::chrono::nanoseconds blocked{};
};

std::string ms(std::chrono::nanoseconds t)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()) + " ms";
}

template <class F>
Took timed(F&& call)
{
    const auto thread = threadTime();
    const auto queued = runQueueTime();
    const auto wall = Clock::now();
    call();
    const auto ran = threadTime() - thread;
    return {ran, (Clock::now() - wall) - ran - (runQueueTime() - queued)};
}

// The library writes its messages to standard error, one line each: the test reads them from a
// file that standard error goes to while the suite runs.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const std::string& path) : path_(path)
    {
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StandardErrorCapture()
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // The lines written since the last call.
    std::vector<std::string> newLines()
    {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(read_));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            read_ += line.size() + 1;
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string path_;
    int saved_ = -1;
    std::size_t read_ = 0;
};

std::vector<std::string> scriptErrors(const std::vector<std::string>& lines)
{
    std::vector<std::string> errors;
    for (const std::string& line : lines)
        if (line.rfind("Script Error:", 0) == 0)
            errors.push_back(line);
    return errors;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The product library loaded once per suite over a data folder of its own, and the product's
// sound: the demo phrase rendered by an instance with nothing but the product archive.
class ProductWithPackage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        data = std::make_unique<KrvTest::TempDir>("hostile-content");
        setenv("KRV_DATA_ROOT", data->path().c_str(), 1);
        setenv("KRV_HEADLESS", "1", 1);
        std::filesystem::create_directories(productFolder());
        writeText(productFolder() + "config.properties", "");
        std::filesystem::copy_file(PRODUCT_ARCHIVE, productFolder() + "Plinkette 2.krvz");
        errors = std::make_unique<StandardErrorCapture>(data->file("stderr.txt"));
        // The drawing library's start-up tables live until the process ends (see LibraryTest).
        dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        library = dlopen(PLINKETTE2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        phrase = Minihost::NoteList::toSequence(Minihost::NoteList::load(DEMO_NOTES));

        // The product's own sound: an instance with nothing but the product archive.
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);
        driver.start(kRate, kBlock);
        productSound = render(driver);
        driver.close();
        ASSERT_GT(PluginTest::peak(productSound, 0, productSound.size()), 0.01f) << "the product plays nothing";
        baseline = errors->newLines();
    }
    static void TearDownTestSuite()
    {
        if (library != nullptr)
            dlclose(library);
        library = nullptr;
        errors.reset();
        data.reset();
    }

    void SetUp() override
    {
        ASSERT_NE(library, nullptr);
        ASSERT_TRUE(scriptErrors(baseline).empty()) << joined(baseline);
        errors->newLines();
    }
    void TearDown() override { std::filesystem::remove(productFolder() + "Hostile.krvz"); }

    static std::string productFolder() { return data->path() + "/Wrenfield/Plinkette 2/"; }

    static AEffect* makeEffect()
    {
        auto main = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
        return main != nullptr ? main(&PluginTest::recordingHost) : nullptr;
    }

    // The demo phrase, both channels one after the other.
    static std::vector<float> render(PluginTest::EffectDriver& driver)
    {
        const std::int64_t end = Minihost::frameAt(phrase.endSeconds + 0.5, kRate);
        std::size_t next = 0;
        for (std::int64_t at = 0; at < end; at += kBlock) {
            for (; next < phrase.events.size(); ++next) {
                const Minihost::TimedMidiEvent& e = phrase.events[next];
                const std::int64_t frame = Minihost::frameAt(e.seconds, kRate);
                if (frame >= at + kBlock)
                    break;
                driver.midi(static_cast<VstInt32>(frame - at), e.data[0], e.data[1], e.data[2]);
            }
            driver.process(kBlock);
        }
        std::vector<float> both = driver.left;
        both.insert(both.end(), driver.right.begin(), driver.right.end());
        driver.left.clear();
        driver.right.clear();
        return both;
    }

    // A package "Hostile" of the product beside its archive, holding the files (path, text).
    static void pack(const std::vector<std::pair<std::string, std::string>>& files)
    {
        KrvTest::TempDir folder("hostile-package");
        writeText(folder.file("contentDescription.json"),
                  R"({"name": "Hostile", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": "HstX"})");
        for (const auto& [path, text] : files)
            writeText(folder.file(path), text);
        std::string output;
        ASSERT_EQ(KrvTest::runCommand("'" + std::string(KRVZPACK_EXE) + "' '" + folder.path() + "' '" +
                                          productFolder() + "Hostile.krvz' 2>&1",
                                      output),
                  0)
            << output;
    }

    // One instance as a host drives it: open, (the editor opened, idled and closed), resume, the
    // phrase, a state restore, effClose.
    void playOneInstance(const HostileCase& c, int instance)
    {
        SCOPED_TRACE("instance " + std::to_string(instance));
        const auto bound =
            std::chrono::duration_cast<std::chrono::nanoseconds>(ScriptLimits::kOpenTime) + kNativeSlack;
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);

        const Took open = timed([&] { driver.dispatch(effOpen); });
        EXPECT_LE(open.thread, bound) << ms(open.thread);
        EXPECT_LE(open.blocked, bound) << "the open waited " << ms(open.blocked);
        driver.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
        driver.dispatch(effSetBlockSize, 0, kBlock);
        const std::vector<std::string> atOpen = errors->newLines();
        EXPECT_EQ(scriptErrors(atOpen).size(), c.place == Place::AtOpen ? 1u : 0u) << joined(atOpen);

        int parent = 0;
        const Took editor = timed([&] { EXPECT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1); });
        EXPECT_LE(editor.thread, bound) << ms(editor.thread);
        EXPECT_LE(editor.blocked, bound) << "the editor's opening waited " << ms(editor.blocked);
        for (int i = 0; i < 3; ++i)
            driver.dispatch(effEditIdle);
        driver.dispatch(effEditClose);
        const std::vector<std::string> inEditor = errors->newLines();
        EXPECT_EQ(scriptErrors(inEditor).size(), c.place == Place::InTheEditor ? 1u : 0u) << joined(inEditor);

        driver.dispatch(effMainsChanged, 0, 1);
        const std::vector<float> sound = render(driver);
        EXPECT_TRUE(sound == productSound) << "the instance does not play the product's sound (peak "
                                           << PluginTest::peak(sound, 0, sound.size()) << ")";

        // A host restoring the state: the product's preset hook runs.
        void* chunk = nullptr;
        const VstIntPtr size = driver.dispatch(effGetChunk, 0, 0, &chunk);
        ASSERT_GT(size, 0);
        const std::string state(static_cast<const char*>(chunk), static_cast<std::size_t>(size));
        driver.dispatch(effSetChunk, 0, size, const_cast<char*>(state.data()));
        driver.process(kBlock);

        const Took close = timed([&] { EXPECT_EQ(driver.close(), 1); });
        EXPECT_LE(close.thread, kNativeSlack) << ms(close.thread);
        EXPECT_LE(close.blocked, kNativeSlack) << "effClose waited " << ms(close.blocked);
        const std::vector<std::string> later = errors->newLines();
        EXPECT_TRUE(scriptErrors(later).empty()) << joined(later);
    }

    static inline std::unique_ptr<KrvTest::TempDir> data;
    static inline std::unique_ptr<StandardErrorCapture> errors;
    static inline void* library = nullptr;
    static inline Minihost::MidiSequence phrase;
    static inline std::vector<float> productSound;
    static inline std::vector<std::string> baseline;
};

class HostileContent : public ProductWithPackage, public testing::WithParamInterface<HostileCase> {};
class WellBehavedContent : public ProductWithPackage {};

TEST_P(HostileContent, OpensAndPlaysWithinTheBoundsAndReportsOnce)
{
    const HostileCase& c = GetParam();
    pack({{c.place == Place::AtOpen ? "scripts/hostile.js" : "ui/scripts/hostile.js", c.script.code}});
    for (int instance = 1; instance <= 2; ++instance)
        playOneInstance(GetParam(), instance);
}

INSTANTIATE_TEST_SUITE_P(Scripts, HostileContent, testing::ValuesIn(allCases()), caseName);

// A script that catches its failed allocation and lets go of the memory is not left out: its
// globals stay, and its UI script sees them when the editor opens.
TEST_F(WellBehavedContent, AScriptThatCatchesAFailedAllocationKeepsItsGlobals)
{
    pack({{"scripts/greedy.js", "var kept = 'kept'; try { var s = 'x'; for (;;) s = s + s; } catch (e) {} s = null;"},
          {"ui/scripts/show.js", "alert('globals ' + kept);"}});
    AEffect* effect = makeEffect();
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(kRate, kBlock);
    int parent = 0;
    ASSERT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1);
    driver.dispatch(effEditClose);
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(scriptErrors(lines).empty()) << joined(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Plinkette 2: globals kept"), lines.end()) << joined(lines);
    EXPECT_TRUE(render(driver) == productSound);
}

} // namespace
