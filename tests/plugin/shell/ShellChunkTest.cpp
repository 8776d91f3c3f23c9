// The state as a chunk: the dummy text, round trips through the C interface, restores on the right
// thread, the AAX reuse rule, program names and state files.
#include "tests/plugin/shell/ShellTestSupport.h"

#include "framework/thread/MainThread.h"

#include <Poco/Exception.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace ShellTest {
namespace {

using ShellChunk = ShellFixture;

// The effect answers with the byte count and writes the address of its own buffer into data.
// Copying the bytes into a string keeps each answer comparable after later requests; a size of
// zero or less gives an empty string and never reads data.
std::string getChunk(AEffect* effect)
{
    void* data = nullptr;
    const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    return size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

// The length travels in the value argument and the text in the pointer, which is not const in the
// VST 2 interface, hence the cast.
VstIntPtr setChunk(AEffect* effect, const std::string& text)
{
    return effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(text.size()),
                              const_cast<char*>(text.data()), 0.0f);
}

TEST_F(ShellChunk, WithoutStateTheChunkIsTheDummyText)
{
    // Spelled out here so that a change to the shell's text shows up: 27 characters before the
    // dashes, 40 dashes and 2 closing characters make 69, with no terminator counted.
    const std::string dummy = R"({"isDummy":true, "unused":"----------------------------------------"})";
    ASSERT_EQ(dummy.size(), 69u);
    EXPECT_EQ(Sunfold::VstPlugin::dummyChunkText(), dummy);
    AEffect* effect = make(kPluginJson, kParametersJson, 0);
    void* data = nullptr;
    EXPECT_EQ(dispatch(effect, effGetChunk, 0, 0, &data), 69);
    EXPECT_EQ(std::string(static_cast<const char*>(data), 69), dummy);
}

TEST_F(ShellChunk, RoundTripThroughTheCInterface)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(0, 0.25f);
    shell->active()->setParameter(2, 0.75f);
    shell->active()->setProgramName("Bright");
    const std::string saved = getChunk(effect);
    EXPECT_NE(saved.find("\"Bright\""), std::string::npos) << saved;

    // Both values move away from the saved ones first, so 0.25 and 0.75 can only come back from
    // the chunk. They are exact in binary, which allows EXPECT_EQ on floats.
    shell->active()->setParameter(0, 0.5f);
    shell->active()->setParameter(2, 0.0f);
    EXPECT_EQ(setChunk(effect, saved), 0) << "applied at once on the main thread";
    EXPECT_EQ(shell->active()->getParameter(0), 0.25f);
    EXPECT_EQ(shell->active()->getParameter(2), 0.75f);
    char name[64];
    dispatch(effect, effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Bright");
    EXPECT_EQ(shell->initialPresetLoads, 0);
}

TEST_F(ShellChunk, DummyOrTinyTextLoadsTheInitialPreset)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(0, 0.25f);
    int expected = 0;
    // Each text must add exactly one preset load, so the count runs 1, 2, 3, and the parameter
    // must stay at 0.25 throughout.
    for (const std::string& text : {Sunfold::VstPlugin::dummyChunkText(), std::string("{}"), std::string()}) {
        setChunk(effect, text);
        EXPECT_EQ(shell->initialPresetLoads, ++expected) << text;
        EXPECT_EQ(shell->active()->getParameter(0), 0.25f);
    }
    // The qualified name bypasses virtual dispatch and runs the base class's own version.
    EXPECT_FALSE(shell->Sunfold::VstPlugin::loadInitialPresetNow()) << "the shell alone has no preset";
    EXPECT_FALSE(shell->applyStateText("{\"parameters\": 3")) << "text the instrument cannot read";
}

TEST_F(ShellChunk, DisabledShellIgnoresChunks)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    const std::string saved = getChunk(effect);
    shell->active()->setParameter(0, 0.5f);
    shell->disable();
    // The answer 0 is the same as for an applied chunk, so only the parameter staying at 0.5 shows
    // that the text was ignored.
    EXPECT_EQ(setChunk(effect, saved), 0);
    EXPECT_EQ(shell->active()->getParameter(0), 0.5f);
}

TEST_F(ShellChunk, SetChunkFromTheAudioThreadTakesTheMainLockAndApplies)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(0, 0.25f);
    const std::string saved = getChunk(effect);
    shell->active()->setParameter(0, 0.5f);
    process(effect, 32); // the audio thread is marked
    // Starts at a value the call is not expected to return, so the 0 below must have been written
    // by the audio thread.
    VstIntPtr answer = -1;
    bool wasMain = false;
    audio_->run([&] {
        answer = setChunk(effect, saved);
        // Read on the audio thread itself, right after the call, because the question is whether
        // that thread still counts as the main one.
        wasMain = Sunfold::MainThread::isMainThread();
    });
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(wasMain) << "the lock is released after the call";
    EXPECT_EQ(shell->active()->getParameter(0), 0.25f);
}

TEST_F(ShellChunk, ChunkFromAWorkerIsAppliedOnTheMainThreadOnce)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(0, 0.125f);
    const std::string first = getChunk(effect);
    shell->active()->setParameter(0, 0.25f);
    const std::string second = getChunk(effect);
    shell->active()->setParameter(0, 0.5f);
    EventProbe<const bool> pending(shell->getEvents()->applyPendingChunk);

    std::int32_t answers[2] = {};
    // Calls the shell directly from a thread that is neither main nor audio. The join comes before
    // the checks, so the answers are complete and the captured strings outlive their use.
    std::thread([&] {
        answers[0] = shell->setChunk(const_cast<char*>(first.data()), static_cast<VstInt32>(first.size()), false);
        answers[1] = shell->setChunk(const_cast<char*>(second.data()), static_cast<VstInt32>(second.size()), true);
    }).join();
    EXPECT_EQ(answers[0], 1);
    EXPECT_EQ(answers[1], 1);
    EXPECT_EQ(shell->active()->getParameter(0), 0.5f) << "not yet";

    pump();
    EXPECT_EQ(shell->active()->getParameter(0), 0.25f) << "the last text, applied on the main thread";
    // Both calls raise an event, and the recorded values match their third arguments in order, yet
    // the parameter ends at the second text's 0.25, not the first's 0.125.
    EXPECT_EQ(pending.values(), (std::vector<bool>{false, true}));
    EXPECT_EQ(pending.threads(), (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
    // A text still pending would bring 0.25 back at the next pump.
    shell->active()->setParameter(0, 0.5f);
    pump();
    EXPECT_EQ(shell->active()->getParameter(0), 0.5f) << "applied once";
}

TEST_F(ShellChunk, AaxAdapterRequestsWithinTenMillisecondsShareOneText)
{
    {
        // The vendor is set before the effect is made, and the scope releases the host lock before
        // make() runs.
        std::lock_guard<std::mutex> lock(hostLock());
        host().vendor = "VST2AAX";
    }
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    ASSERT_TRUE(shell->isAax());
    using namespace std::chrono_literals;
    shell->active()->setParameter(0, 0.25f);
    const std::string first = getChunk(effect);
    EXPECT_NE(first, Sunfold::VstPlugin::dummyChunkText()) << "the first request builds its text";
    shell->active()->setParameter(0, 0.5f);
    Sunfold::MainThread::advanceManualTime(5ms);
    EXPECT_EQ(getChunk(effect), first) << "5 ms after the last request";
    // With the first request at 0 ms, this one comes at 14 ms but only 9 ms after the previous
    // one, so the text is still shared. The next comes at 24 ms, exactly 10 ms after its
    // predecessor, and is built anew: the limit itself no longer counts as within.
    Sunfold::MainThread::advanceManualTime(9ms);
    EXPECT_EQ(getChunk(effect), first) << "each request restarts the 10 ms";
    Sunfold::MainThread::advanceManualTime(10ms);
    const std::string fresh = getChunk(effect);
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh.find("0.5"), std::string::npos) << fresh;

    // Other hosts get a fresh text every time.
    {
        std::lock_guard<std::mutex> lock(hostLock());
        host().vendor = "Wrenfield";
    }
    AEffect* plain = make();
    ASSERT_FALSE(shellOf(plain)->isAax());
    // Manual time does not advance between these two requests, so an adapter host would have
    // received the same text twice.
    shellOf(plain)->active()->setParameter(0, 0.25f);
    const std::string a = getChunk(plain);
    shellOf(plain)->active()->setParameter(0, 0.5f);
    EXPECT_NE(getChunk(plain), a);
}

TEST_F(ShellChunk, ProgramNames)
{
    AEffect* effect = make();
    char name[64];
    std::strcpy(name, "A very long program name that goes on");
    dispatch(effect, effSetProgramName, 0, 0, name);
    // Filling the whole buffer leaves no terminator in it, so the comparison passes only if the
    // call writes its own. The 37 characters set above come back cut after 24, at the end of
    // "name".
    std::memset(name, 'x', sizeof name);
    dispatch(effect, effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "A very long program name") << "24 characters and the terminator";
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(dispatch(effect, effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ(name, "A very long program name");
    EXPECT_EQ(dispatch(effect, effGetProgramNameIndexed, 1, 0, name), 0) << "index 1";

    // With no instrument there is no program to name, but the call must still write an empty
    // string over the filler.
    AEffect* empty = make(kPluginJson, kParametersJson, 0);
    std::memset(name, 'x', sizeof name);
    dispatch(empty, effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "");
}

TEST_F(ShellChunk, StateFilesThroughTheHub)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    KrvTest::TempDir dir("shell-state");
    const std::string file = dir.file("state.json");
    shell->active()->setParameter(0, 0.25f);
    shell->getEvents()->saveStateToFile.notify(nullptr, file);
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses stop this from being parsed as a function declaration. Binary mode
    // prevents newline translation, so the file is compared with the instrument's text byte for
    // byte.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, shell->active()->toString());

    shell->active()->setParameter(0, 0.5f);
    shell->getEvents()->loadStateFromFile.notify(nullptr, file);
    EXPECT_EQ(shell->active()->getParameter(0), 0.25f);

    // Called directly, both methods report file errors by throwing; a missing folder is not
    // created for the save.
    EXPECT_THROW(shell->loadStateFile(dir.file("missing.json")), Poco::Exception);
    EXPECT_THROW(shell->saveStateFile(dir.file("no/such/folder/state.json")), Poco::Exception);

    // Having no state to save is answered with false instead of an exception, and no empty file
    // may be left behind.
    AEffect* empty = make(kPluginJson, kParametersJson, 0);
    EXPECT_FALSE(shellOf(empty)->saveStateFile(dir.file("nothing.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nothing.json")));
}

} // namespace
} // namespace ShellTest
