// The render host as its maker's mini host: its answers to the plug-in's 'KRV?' requests (driven
// through the plug-in side's own exchange code), the configuration it applies, the reset and tempo
// it carries into the render, the parameter edits it keeps, the pointers it hands a plug-in, and
// `minihost info`.
#include "gui/ioconfig/IoConfigExchange.h"
#include "gui/ioconfig/IoConfigModel.h"
#include "hosts/minihost/NoteList.h"
#include "hosts/minihost/OfflineRenderer.h"
#include "hosts/minihost/PluginInstance.h"
#include "hosts/minihost/VstHost.h"
#include "framework/json/JsonWriter.h"
#include "plugin/shell/MiniHostProtocol.h"
#include "plugin/vst/AudioEffectX.h"
#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"
#include "tests/hosts/TestSynthReport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <tuple>

namespace MinihostTest {
namespace {

using namespace Minihost;
using namespace MiniHost;
using Krv::IoConfigExchange;

// A parse error is recorded with EXPECT and the function still returns, so the caller's comparison
// runs as well and the failing text is in the output.
picojson::value parsed(const std::string& text)
{
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text), "") << text;
    return v;
}

// A plug-in object whose host callback is the render host's.
class HostedEffect : public AudioEffectX {
public:
    explicit HostedEffect(VstHost& host) : AudioEffectX(&VstHost::callback, 1, 0), host_(host)
    {
        // Attaching waits for the body because the AEffect handed over belongs to the base class,
        // which is built by then.
        host_.attach(getAeffect());
    }
    // This runs before the base destructor, so the host lets go of the AEffect while it still
    // exists.
    ~HostedEffect() override { host_.detach(); }
    void processReplacing(float**, float**, VstInt32) override {}

private:
    // Not owned. The host must outlive this object, since the destructor calls it.
    VstHost& host_;
};

// Pairs a host with a plug-in object in one process, with no library loaded, so a test can ask
// through the exchange code or call the host directly and then inspect the host's own records.
class RenderHostAsMiniHost : public ::testing::Test {
protected:
    RenderHostAsMiniHost() : host({48000.0, 256}), effect(host)
    {
        // The tests expect only the last path component of each file, "phrase.txt" as the MIDI
        // input and "take one.wav" as the audio device. The 8 comes back as the device's output
        // count.
        host.describeRender("/work/phrase.txt", "/tmp/take one.wav", 8);
        host.setLog(&log);
    }
    // A request straight to the host, as a plug-in makes it.
    VstIntPtr request(VstIntPtr code, void* ptr) { return host.answer(audioMasterVendorSpecific, kQuery, code, ptr, 0.0f); }

    // Declared before the effect, because members are built in order and destroyed in reverse: the
    // effect attaches to a finished host and detaches from a live one.
    VstHost host;
    HostedEffect effect;
    std::ostringstream log;
};

TEST_F(RenderHostAsMiniHost, AnswersTheListsAndItsConfiguration)
{
    // A writable array, not a literal, since canHostDo is given a plain char pointer.
    char isKrvHost[] = "isKrvHost";
    EXPECT_EQ(effect.canHostDo(isKrvHost), 1);

    EXPECT_EQ(IoConfigExchange::queryMidiInputs(effect), parsed(R"(["phrase.txt"])"));
    picojson::value devices;
    ASSERT_TRUE(IoConfigExchange::queryAudioDevices(effect, devices));
    // Both sides are compared as parsed JSON values, so spacing, key order and the way a number is
    // written (48000 or 48000.0) do not matter.
    EXPECT_EQ(devices, parsed(R"([{"name":"take one.wav", "id":0, "sr":[44100, 48000, 88200, 96000, 176400, 192000],
                                  "nout":8}])"));
    EXPECT_EQ(IoConfigExchange::queryConfig(effect),
              parsed(R"({"sampleRate":48000, "bufferSize":256, "tempo":120.0, "audioOut":0, "firstChannel":0,
                         "internalMidiIn":0})"));
    // The record holds the three queries in the order they were made. The canHostDo question above
    // leaves no entry in it.
    EXPECT_EQ(host.miniHostRequests(), (std::vector<VstIntPtr>{kMidiInputs, kAudioDevices, kGetConfig}));
    // Codes the exchange does not use are not answered.
    const char* text = nullptr;
    // Zero means not handled. Here the code is unknown, and the next request has a known code but
    // no place to put the answer; neither may write through a pointer.
    EXPECT_EQ(request(fourCharCode("krv2"), &text), 0);
    EXPECT_EQ(request(kGetConfig, nullptr), 0);
    EXPECT_EQ(text, nullptr);
}

TEST_F(RenderHostAsMiniHost, AnswerTextsLiveUntilTheNextRequestOfTheSameCode)
{
    const char* midi = nullptr;
    const char* config = nullptr;
    ASSERT_EQ(request(kMidiInputs, &midi), kHandled);
    ASSERT_EQ(request(kGetConfig, &config), kHandled);
    // Copies of the texts, to compare with the host's own bytes once other requests have been
    // answered.
    const std::string midiText = midi;
    const std::string configText = config;
    const char* devices = nullptr;
    ASSERT_EQ(request(kAudioDevices, &devices), kHandled);
    // Changes what the first MIDI answer was made from, and the request below does the same to the
    // configuration. Neither change may touch a text already handed out.
    host.setMidiInputs(parsed(R"(["other"])"));
    std::string applied = "{\n\t\"tempo\":99.00000000\n}";
    // For this code the pointer is the JSON text itself, whereas the queries above pass the
    // address of a pointer for the host to fill.
    request(kApplyConfig, applied.data());
    // Still readable, unchanged (AddressSanitizer watches the bytes).
    EXPECT_EQ(std::string(midi), midiText);
    EXPECT_EQ(std::string(config), configText);

    const char* again = nullptr;
    // Asking for the same code again is what brings the new list. From here on the old `midi`
    // pointer is no longer read, as its text lived only until this request.
    ASSERT_EQ(request(kMidiInputs, &again), kHandled);
    EXPECT_EQ(std::string(again), "[\"other\"]");
}

TEST_F(RenderHostAsMiniHost, PanelChoicesBecomeItsConfigurationWithItsOwnKeys)
{
    picojson::value own = host.configuration();
    // A key the panel knows nothing about. It has to come through every edit below, which shows
    // that the choices change the host's configuration and do not replace it with the panel's own
    // keys.
    own.get<picojson::object>()["deviceBackend"] = picojson::value("alsa");
    host.setConfiguration(own);

    picojson::value config = IoConfigExchange::queryConfig(effect);
    Krv::IoConfigModel model(effect, config);
    model.attachDevices();
    EXPECT_EQ(model.deviceLabel(), "take one.wav");
    const auto menu = model.deviceMenu();
    ASSERT_EQ(menu.size(), 4u); // 8 channels: four pairs
    // The second entry stands for the second channel pair. Pairs start at channels 0, 2, 4 and 6,
    // hence the firstChannel of 2 expected below.
    model.chooseDevice(menu[1].value, menu[1].label);
    model.chooseSampleRate(96000);
    // Sizes are edited on the model's own value scale, so the current 256 frames is converted with
    // sizeToValue. The 0.2 comes out as 128 frames in the configuration below.
    ASSERT_TRUE(model.endBufferSizeEdit(Krv::IoConfigModel::sizeToValue(model.getBufferSize()), 0.2f));
    EXPECT_EQ(model.enterTempo("90", true), 90.0);

    EXPECT_EQ(IoConfigExchange::queryConfig(effect),
              parsed(R"({"sampleRate":96000, "bufferSize":128, "tempo":90.0, "audioOut":0, "firstChannel":2,
                         "internalMidiIn":0, "deviceBackend":"alsa"})"));
    // The choices above leave a single pending request, however many configurations they sent.
    // Taking it clears it, so the second call finds nothing.
    EXPECT_TRUE(host.takeResetRequest());
    EXPECT_FALSE(host.takeResetRequest());

    // "Reset Audio Engine": the same configuration back, and a reset again.
    const std::size_t before = host.miniHostRequests().size();
    IoConfigExchange::resetAudioEngine(effect);
    // Only the requests made since `before` count here; the earlier choices left their own entries
    // in the same record.
    const std::vector<VstIntPtr> requests(host.miniHostRequests().begin() + static_cast<std::ptrdiff_t>(before),
                                          host.miniHostRequests().end());
    EXPECT_EQ(requests, (std::vector<VstIntPtr>{kGetConfig, kApplyConfig}));
    EXPECT_EQ(host.configuration().get("tempo"), picojson::value(90.0));
    // The configuration did not change, yet applying it asks for a reset. The panel's reset
    // command depends on that.
    EXPECT_TRUE(host.takeResetRequest());
}

TEST_F(RenderHostAsMiniHost, RefusesAConfigurationThatIsNotAnObject)
{
    const picojson::value before = host.configuration();
    // The first text is cut off and fails to parse. The other two are valid JSON but an array and
    // a number, so a check for parse errors alone would let them in. Each is a copy because the
    // request takes writable text.
    for (std::string text : {std::string("{\"tempo\":"), std::string("[1, 2]"), std::string("12")}) {
        // Emptied for each case, so the line count below covers one refusal only.
        log.str("");
        EXPECT_EQ(request(kApplyConfig, text.data()), 0) << text;
        EXPECT_EQ(host.configuration(), before) << text;
        const std::string written = log.str();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(written.rfind("minihost: refused the plug-in's configuration", 0), 0u) << written;
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    }
}

TEST_F(RenderHostAsMiniHost, KeepsTheParameterEditsThePlugInReportsInOrderUpToItsBound)
{
    effect.beginEdit(3);
    effect.setParameterAutomated(3, 0.25f);
    effect.endEdit(3);
    // Flattened to tuples so that one comparison covers order, opcode, index and value. Begin and
    // end carry no value and are kept with 0.
    std::vector<std::tuple<VstInt32, VstInt32, float>> calls;
    for (const VstHost::ParameterCall& call : host.parameterCalls())
        calls.emplace_back(call.opcode, call.index, call.value);
    EXPECT_EQ(calls,
              (std::vector<std::tuple<VstInt32, VstInt32, float>>{
                  {audioMasterBeginEdit, 3, 0.0f}, {audioMasterAutomate, 3, 0.25f}, {audioMasterEndEdit, 3, 0.0f}}));

    // Three calls are already stored, so the last three of this loop find the record full and are
    // dropped.
    for (std::size_t i = 0; i < VstHost::kMaxParameterCalls; ++i)
        effect.setParameterAutomated(0, 0.5f);
    EXPECT_EQ(host.parameterCalls().size(), VstHost::kMaxParameterCalls);
    // Entry 2 is still the end of the first edit, so a full record refuses new calls and does not
    // push out old ones.
    EXPECT_EQ(host.parameterCalls()[2].opcode, audioMasterEndEdit) << "the first calls are kept";
}

// ---- Through a loaded plug-in ----

class MiniHostWithTestSynth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dynamic loader counts references and gives one copy of a library per process, so the
        // report read here is the one the PluginInstance in a test writes to.
        library_ = dlopen(TEST_SYNTH_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto fn = reinterpret_cast<const TestSynthReport* (*)()>(dlsym(library_, "testSynthReport"));
        ASSERT_NE(fn, nullptr);
        report_ = fn();
    }
    void TearDown() override
    {
        // Null when loading failed in SetUp, after which googletest still calls TearDown.
        if (library_)
            dlclose(library_);
    }
    const TestSynthReport& report() const { return *report_; }

    // Renders, calling `between` after each block with the number of blocks done.
    static void render(PluginInstance& plugin, double seconds, const std::function<void(int)>& between)
    {
        // One short note is enough, as these tests look at the report and not at the sound. The
        // render's length comes from `seconds`, not from the note.
        const MidiSequence seq = NoteList::toSequence(NoteList::parse("0 60 100 0.1\n", "test"));
        int blocks = 0;
        // Samples are thrown away. The counter is raised before the call, so `between` sees 1
        // after the first block.
        OfflineRenderer::render(
            plugin, seq, RenderSettings{seconds, 0.0}, [](const float* const*, int, int) {},
            [&](int64_t, int64_t) { between(++blocks); });
    }
    static void apply(PluginInstance& plugin, const std::string& config)
    {
        // A private copy, because the request takes a writable pointer and the caller's string is
        // const.
        std::string text = config;
        plugin.host().answer(audioMasterVendorSpecific, kQuery, kApplyConfig, text.data(), 0.0f);
    }

private:
    void* library_ = nullptr;
    const TestSynthReport* report_ = nullptr;
};

TEST_F(MiniHostWithTestSynth, HandsThePluginItsPointersAndSaysItIsTheMiniHost)
{
    PluginInstance plugin(TEST_SYNTH_SO, {48000.0, 256});
    EXPECT_EQ(report().canDoIsKrvHost, 1);
    // Addresses are compared, not contents: the plug-in must hold this very host and, below, its
    // live configuration and not a copy.
    EXPECT_EQ(report().miniHostHandle, static_cast<void*>(&plugin.host()));
    EXPECT_EQ(report().miniHostConfiguration, &plugin.host().configuration());
}

TEST_F(MiniHostWithTestSynth, EveryAppliedConfigurationResetsBeforeTheNextBlock)
{
    PluginInstance plugin(TEST_SYNTH_SO, {48000.0, 256});
    const std::string unchanged = Sunfold::toJsonText(plugin.host().configuration());
    // 0.05 s at 48000 Hz is 2400 frames, a little over nine blocks of 256, so blocks remain after
    // the third for the reset to act on.
    render(plugin, 0.05, [&](int blocks) {
        if (blocks == 3)
            apply(plugin, unchanged);
    });
    // One switch-on starts the render and the second is the reset. It came after exactly three
    // processed blocks, so before the fourth.
    EXPECT_EQ(report().mainsOnCount, 2);
    EXPECT_EQ(report().processCallsAtLastMainsOn, 3);
    EXPECT_EQ(report().sampleRate, 48000.0f);
}

TEST_F(MiniHostWithTestSynth, TempoFollowsFromTheNextBlockAndRateAndBlockFromTheNextRender)
{
    PluginInstance plugin(TEST_SYNTH_SO, {48000.0, 256});
    plugin.host().setFollowsConfiguredTempo(true);
    double tempoAfterChange = 0.0;
    // The configuration arrives after block 2, and the tempo is read after block 3, the first
    // block that could have used it.
    render(plugin, 0.1, [&](int blocks) {
        if (blocks == 2)
            apply(plugin, R"({"sampleRate":44100, "bufferSize":128, "tempo":90.0})");
        if (blocks == 3)
            tempoAfterChange = report().lastTempo;
    });
    // Recorded at the start of the render, so the later change to 90 leaves it at 120.
    EXPECT_EQ(report().firstTempo, 120.0);
    EXPECT_EQ(tempoAfterChange, 90.0);
    // The file under way kept its rate and block length.
    EXPECT_EQ(report().sampleRate, 48000.0f);
    EXPECT_EQ(report().largestBlock, 256);

    // The same instance renders again, now at the rate and block length it was sent during the
    // first render.
    render(plugin, 0.05, [](int) {});
    EXPECT_EQ(report().sampleRate, 44100.0f);
    EXPECT_EQ(report().blockSize, 128);
    EXPECT_EQ(report().lastTempo, 90.0);
}

// ---- minihost info ----

TEST(MinihostInfo, PrintsTheShellsMiniHostAnswers)
{
    KrvTest::ScopedDataRoot root;
    const RunResult run = runMinihost({"info", SHELL_TEST_LIBRARY});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The newline in the expected text pins the end of the value, so a longer name would not
    // match.
    EXPECT_NE(run.out.find("name: Shell Test\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("vendor: Wrenfield\n"), std::string::npos) << run.out;
    // Two lines in one string also check that they stand next to each other in this order.
    EXPECT_NE(run.out.find("inputs: 0\noutputs: 2\n"), std::string::npos) << run.out;
    // The data folder is the engine plug-in's answer; the shell alone does not give it.
    EXPECT_NE(run.out.find("data folder: (not answered)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("keyboard (sKbd): 1\nsize (sSiz): 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("colours (sCol): foreground #FFFFFF, second foreground #7F7F7F, background #000000\n"),
              std::string::npos)
        << run.out;
}

TEST(MinihostInfo, PluginsThatDoNotKnowTheMiniHostAnswerNothing)
{
    const RunResult run = runMinihost({"info", TEST_SYNTH_SO});
    // A plug-in that leaves questions unanswered is no error, so the command still succeeds.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("name: Test Synth\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("colours (sCol): (not answered)\n"), std::string::npos) << run.out;

    const RunResult bad = runMinihost({"info"});
    // A missing plug-in argument is a usage error, with its own exit code and a message on
    // standard error.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("info takes PLUGIN.so alone"), std::string::npos) << bad.err;
}

} // namespace
} // namespace MinihostTest
