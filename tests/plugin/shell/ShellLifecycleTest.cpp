// The shell's identity from its descriptions, its lifecycle through the dispatcher, the process-wide
// objects two instances share, the configuration file and the editor hooks.
#include "tests/plugin/shell/ShellTestSupport.h"

#include "framework/config/Configuration.h"
#include "framework/core/Executionner.h"
#include "framework/meter/VuMeterProvider.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "gui/editor/VstEditor.h"
#include "gui/view/IPlatformFrame.h"
#include "plugin/shell/VstInstancesTracker.h"

#include <Poco/Delegate.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ShellTest {
namespace {

std::string askText(AEffect* effect, VstInt32 opcode)
{
    char text[256];
    std::memset(text, 'x', sizeof text);
    effect->dispatcher(effect, opcode, 0, 0, text, 0.0f);
    return text;
}

VstIntPtr canDo(AEffect* effect, const char* what)
{
    return effect->dispatcher(effect, effCanDo, 0, 0, const_cast<char*>(what), 0.0f);
}

using ShellLifecycle = ShellFixture;

TEST_F(ShellLifecycle, AEffectFieldsComeFromTheDescription)
{
    AEffect* effect = make(R"({"vstid":"ABCDE","name":"Shell Test","vendorName":"Wrenfield","productName":"Prod",
        "vendorVersion":7,"numInputs":4,"numOutputs":6,"isSynth":false,"numPrograms":3,"tailSize":500,
        "pluginCategory":1,"initialDelay":32,"canDo":["receiveVstEvents","bespoke"]})");
    EXPECT_EQ(effect->magic, kEffectMagic);
    EXPECT_EQ(effect->uniqueID, 0x41424344) << "the first four characters of the VST id";
    EXPECT_EQ(effect->numInputs, 4);
    EXPECT_EQ(effect->numOutputs, 6);
    EXPECT_EQ(effect->numPrograms, 3);
    EXPECT_EQ(effect->numParams, 3);
    EXPECT_EQ(effect->initialDelay, 32);
    EXPECT_EQ(effect->flags & effFlagsIsSynth, 0);
    EXPECT_EQ(effect->flags & effFlagsNoSoundInStop, 0) << "a tail of more than one sample";
    EXPECT_NE(effect->flags & effFlagsCanReplacing, 0);
    EXPECT_NE(effect->flags & effFlagsProgramChunks, 0);
    EXPECT_EQ(effect->flags & effFlagsHasEditor, 0) << "no editor, no flag";

    EXPECT_EQ(askText(effect, effGetEffectName), "Shell Test");
    EXPECT_EQ(askText(effect, effGetVendorString), "Wrenfield");
    EXPECT_EQ(askText(effect, effGetProductString), "Prod");
    EXPECT_EQ(dispatch(effect, effGetVendorVersion), 7);
    EXPECT_EQ(dispatch(effect, effGetPlugCategory), 1);
    EXPECT_EQ(dispatch(effect, effGetTailSize), 500);
    EXPECT_EQ(canDo(effect, "bespoke"), 1);
    EXPECT_EQ(canDo(effect, "Bespoke"), 0) << "compared with case";
    EXPECT_EQ(canDo(effect, "sendVstMidiEvent"), 0) << "the description's list replaces the default one";

    VstPinProperties pin{};
    EXPECT_EQ(dispatch(effect, effGetInputProperties, 3, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "In4");
    EXPECT_EQ(pin.flags, kVstPinIsActive);
    EXPECT_EQ(dispatch(effect, effGetOutputProperties, 2, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Out3");
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    EXPECT_EQ(dispatch(effect, effGetOutputProperties, 6, 0, &pin), 0);
    EXPECT_EQ(dispatch(effect, effGetInputProperties, -1, 0, &pin), 0);
}

TEST_F(ShellLifecycle, EditorFlagOnlyWithAnEditor)
{
    AEffect* effect = make();
    EXPECT_EQ(effect->flags & effFlagsHasEditor, 0);
    shellOf(effect)->setEditor(new Sunfold::VstEditor(shellOf(effect)));
    EXPECT_NE(effect->flags & effFlagsHasEditor, 0);
}

TEST_F(ShellLifecycle, DescriptionDefaultsFromANamedEmptyDescription)
{
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield"})", "[]");
    TestShell* shell = shellOf(effect);
    EXPECT_EQ(effect->uniqueID, 0) << "no VST id";
    EXPECT_EQ(effect->numInputs, 0);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->numPrograms, 1);
    EXPECT_EQ(effect->numParams, 0);
    EXPECT_EQ(effect->initialDelay, 0);
    EXPECT_NE(effect->flags & effFlagsIsSynth, 0);
    EXPECT_NE(effect->flags & effFlagsNoSoundInStop, 0);
    EXPECT_EQ(dispatch(effect, effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(dispatch(effect, effGetVendorVersion), 1);
    EXPECT_EQ(dispatch(effect, effGetTailSize), 0);
    EXPECT_EQ(askText(effect, effGetProductString), "");
    for (const char* what : {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent",
                             "receiveVstTimeInfo", "conformsToWindowRules", "supportMiniHostExtensions"})
        EXPECT_EQ(canDo(effect, what), 1) << what;
    EXPECT_EQ(canDo(effect, "offline"), 0);
    EXPECT_EQ(dispatch(effect, effGetNumMidiInputChannels), 16);
    EXPECT_EQ(dispatch(effect, effGetNumMidiOutputChannels), 16) << "MIDI out by default";
    EXPECT_NE(shell->getMidiOutGenerator(), nullptr);
    EXPECT_EQ(shell->getOversamplingExponent(), 0);
    EXPECT_EQ(shell->getOutputVuMeter(), nullptr);
    EXPECT_EQ(shell->getInputVuMeter(), nullptr);
    EXPECT_FLOAT_EQ(shell->getTempo(), 120.0f);
    EXPECT_FLOAT_EQ(shell->getSampleRate(), 44100.0f);
}

TEST_F(ShellLifecycle, WithoutANameTheShellKeepsTheDefaultsOfTheBaseClass)
{
    AEffect* effect = make(R"({"vstid":"ABCD","numOutputs":4,"hasOutputVu":true})");
    TestShell* shell = shellOf(effect);
    EXPECT_EQ(effect->uniqueID, vstFourCC('N', 'o', 'E', 'f'));
    EXPECT_EQ(effect->numInputs, 1);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->flags, effFlagsCanReplacing);
    EXPECT_EQ(shell->getMidiOutGenerator(), nullptr);
    EXPECT_EQ(shell->getConfiguration(), nullptr);
    EXPECT_TRUE(messages_->messages().empty()) << "no configuration is looked for";
    EXPECT_EQ(Sunfold::VstInstancesTracker::instance()->size(), 0u);
    EXPECT_NE(shell->getOutputVuMeter(), nullptr) << "meters come before the name check";

    // It still plays: silence without instruments' events, its one instrument's level otherwise.
    // The meter counts four channels where the host has two: the others read as absent.
    start(effect);
    shell->getOutputVuMeter()->setEnabled(true);
    shell->active()->setParameter(TestInstrument::Level, 0.25f);
    const Block block = process(effect, 64);
    EXPECT_FLOAT_EQ(block.left[10], 0.25f);
    // No subscriptions: a parameter change raised elsewhere does not reach the instrument.
    const Sunfold::LocalEvents::ParameterChange change(0, 0.75f);
    shell->getEvents()->parameterChanged.notify(nullptr, change);
    EXPECT_FLOAT_EQ(shell->active()->getParameter(0), 0.25f);
}

TEST_F(ShellLifecycle, ConfigurationOfTheDataFolder)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    ASSERT_NE(shell->getConfiguration(), nullptr);
    EXPECT_EQ(shell->getConfiguration()->getString("shell.test", ""), "1");
    EXPECT_EQ(shell->getDataFolder(), dataFolder());
    EXPECT_EQ(shell->getDataFolderPath("Plinkette 2.krvz"), dataFolder() + "Plinkette 2.krvz");
    std::string answered;
    shell->getEvents()->dataFolderRequest.notify(nullptr, answered);
    EXPECT_EQ(answered, dataFolder());
    EXPECT_TRUE(messages_->messages().empty());
}

TEST_F(ShellLifecycle, MissingConfigurationIsReportedAndTheShellWorksWithout)
{
    std::filesystem::remove(dataFolder() + "config.properties");
    AEffect* effect = make();
    EXPECT_EQ(shellOf(effect)->getConfiguration(), nullptr);
    const auto shown = messages_->messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Korvu Engine");
    EXPECT_EQ(shown[0].text, "Unable to load configuration in " + dataFolder() + "!");

    start(effect);
    shellOf(effect)->active()->setParameter(TestInstrument::Level, 0.5f);
    EXPECT_FLOAT_EQ(process(effect, 32).right[31], 0.5f);
}

TEST_F(ShellLifecycle, InitialTempoFromTheHost)
{
    struct Case {
        bool sends;
        double tempo;
        VstInt32 flags;
        float expected;
    };
    const Case cases[] = {
        {true, 133.0, kVstTempoValid, 133.0f}, {true, 20.0, kVstTempoValid, 20.0f},
        {true, 1000.0, kVstTempoValid, 120.0f}, {true, 19.5, kVstTempoValid, 120.0f},
        {true, 133.0, 0, 120.0f},               {false, 133.0, kVstTempoValid, 120.0f},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(hostLock());
            host().sendsTimeInfo = c.sends;
            host().timeInfo.tempo = c.tempo;
            host().timeInfo.flags = c.flags;
        }
        AEffect* effect = make();
        TestShell* shell = shellOf(effect);
        EXPECT_FLOAT_EQ(shell->getTempo(), c.expected) << c.tempo;
        EXPECT_FLOAT_EQ(shell->getInverseTempo(), 1.0f / c.expected);
        EXPECT_EQ(shell->hostSendsTimeInfo(), c.sends);
        close(effect);
    }
}

// What a caller holding the VST 2 base, the hub's host interface or the shell reads as the rate
// and the block size: one pair of values, the host's last settings, whatever the host did since.
TEST_F(ShellLifecycle, TheVstBaseAndTheHostInterfaceAnswerTheSameRateAndBlockSize)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    AudioEffect& base = *shell;
    const Sunfold::IHostPlugin& hostInterface = *shell;
    struct Step {
        const char* name;
        std::function<void()> act;
        float rate;
        VstInt32 block;
    };
    const Step steps[] = {
        {"construction", [] {}, 44100.0f, 1024},
        {"effSetSampleRate", [&] { dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f); }, 48000.0f, 1024},
        {"effSetBlockSize", [&] { dispatch(effect, effSetBlockSize, 0, 256); }, 48000.0f, 256},
        {"a refused block size", [&] { dispatch(effect, effSetBlockSize, 0, 0); }, 48000.0f, 256},
        {"the host asked for its own figures",
         [&] {
             host().sampleRate = 96000;
             host().blockSize = 128;
             shell->updateSampleRate();
             shell->updateBlockSize();
         },
         48000.0f,
         256},
        {"a block size beyond the buffers",
         [&] { dispatch(effect, effSetBlockSize, 0, VstIntPtr{1} << 40); },
         48000.0f,
         Sunfold::VstPlugin::kMaxBlockSize},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(base.getSampleRate(), step.rate);
        EXPECT_EQ(hostInterface.getSampleRate(), step.rate);
        EXPECT_EQ(base.getBlockSize(), step.block);
        EXPECT_EQ(hostInterface.getBlockSize(), static_cast<std::uint32_t>(step.block));
    }
}

TEST_F(ShellLifecycle, SampleRateAndBlockSizeReachTheHubScaled)
{
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1,"initialDelay":12})");
    TestShell* shell = shellOf(effect);
    EventProbe<const float> rates(shell->getEvents()->sampleRateChanged);
    EventProbe<const Poco::UInt32> sizes(shell->getEvents()->blockSizeChanged);
    EXPECT_EQ(shell->active()->lastSampleRate, 88200.0f) << "the construction's rate, oversampled";

    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_EQ(rates.values(), std::vector<float>{96000.0f}) << "the current rate again changes nothing";
    EXPECT_EQ(effect->initialDelay, 12);
    EXPECT_EQ(shell->active()->lastSampleRate, 96000.0f);
    EXPECT_EQ(shell->active()->allNotesOffCalls, 1) << "a new rate stops the notes";

    dispatch(effect, effSetBlockSize, 0, 1024);
    EXPECT_EQ(sizes.count(), 0u) << "the size at construction";
    dispatch(effect, effSetBlockSize, 0, 256);
    EXPECT_EQ(sizes.values(), std::vector<Poco::UInt32>{512}) << "block size times the oversampling factor";
    EXPECT_EQ(shell->active()->lastBlockSize, 512u);
    EXPECT_EQ(shell->getBlockSize(), 256);
    EXPECT_EQ(shell->getSampleRate(), 48000.0f);
    EXPECT_EQ(shell->getOversamplingFactor(), 2.0f);

    shell->setOversampling(2);
    EXPECT_EQ(rates.values().back(), 192000.0f);
    EXPECT_EQ(sizes.values().back(), 1024u);
    shell->setOversampling(9);
    EXPECT_EQ(shell->getOversamplingExponent(), Sunfold::VstPlugin::kMaxOversamplingExponent) << "clamped";
    EXPECT_FALSE(shell->isDisabled());
}

// What the hub's rate event meets in an instrument: a rebuild whose memory is refused from a rate
// on (it throws std::bad_alloc, as a rebuild does once the instrument has let go of what it made),
// or something the rebuild runs (a preset hook) that asks for another oversampling.
struct RateSubscriber {
    Sunfold::VstPlugin* shell = nullptr;
    float refusedFrom = 0.0f;
    // The same for the block size event's size (0: never).
    Poco::UInt32 refusedFromSize = 0;
    // What fails from that rate on: the memory (std::bad_alloc), or else something else.
    bool memoryRefused = true;
    // The failure is handed to the shell (as an instrument hands it, keepRebuildFailure) instead
    // of thrown, so that the handlers after this one still have the event.
    bool handsOver = false;
    // Exponents asked for, one at each rate event, in turn.
    std::vector<int> asks;
    std::vector<float> rates;
    std::vector<Poco::UInt32> sizes;

    void fail()
    {
        std::exception_ptr failure =
            memoryRefused ? std::make_exception_ptr(std::bad_alloc())
                          : std::make_exception_ptr(std::runtime_error("a module's settings are out of range"));
        if (!handsOver || !shell->keepRebuildFailure(failure))
            std::rethrow_exception(failure);
    }
    void onSize(const void*, const Poco::UInt32& size)
    {
        sizes.push_back(size);
        if (refusedFromSize > 0 && size >= refusedFromSize)
            fail();
    }
    void onRate(const void*, const float& rate)
    {
        rates.push_back(rate);
        if (refusedFrom > 0.0f && rate >= refusedFrom) {
            fail();
            return;
        }
        if (!asks.empty()) {
            const int exponent = asks.front();
            asks.erase(asks.begin());
            shell->setOversampling(exponent);
        }
    }
};

// An oversampling whose rebuild fails goes back: the old rate stays (the hub hears it again, so the
// instrument reads its patch there), the blocks play again, the exponent reads back as it was, and
// a message names the oversampling and why (the memory, or what else failed).
TEST_F(ShellLifecycle, AnOversamplingWhoseRebuildFailsKeepsTheOldRateAndSaysWhy)
{
    const struct {
        const char* name;
        bool memoryRefused;
        const char* why;
    } rows[] = {
        {"MemoryRefused", true, "there is not enough memory for the instrument at 768000 Hz"},
        {"SomethingElse",
         false,
         "the instrument could not be made at 768000 Hz (a module's settings are out of range)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1})");
        start(effect);
        TestShell* shell = shellOf(effect);
        RateSubscriber subscriber;
        subscriber.shell = shell;
        subscriber.refusedFrom = 16 * 48000.0f;
        subscriber.memoryRefused = row.memoryRefused;
        shell->getEvents()->sampleRateChanged += Poco::delegate(&subscriber, &RateSubscriber::onRate);
        messages_->clear();

        shell->setOversampling(4);
        shell->getEvents()->sampleRateChanged -= Poco::delegate(&subscriber, &RateSubscriber::onRate);
        EXPECT_EQ(subscriber.rates, (std::vector<float>{16 * 48000.0f, 2 * 48000.0f}));
        EXPECT_EQ(shell->getOversamplingExponent(), 1);
        EXPECT_EQ(shell->getOversamplingFactor(), 2.0f);
        EXPECT_EQ(shell->active()->lastSampleRate, 2 * 48000.0f);
        EXPECT_FALSE(shell->isDisabled());
        process(effect, 64);
        ASSERT_FALSE(shell->active()->blockLengths().empty());
        EXPECT_EQ(shell->active()->blockLengths().back(), 128) << "the blocks render at the old rate";
        const auto shown = messages_->messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text,
                  std::string("The oversampling was not changed to 16 times the host's rate: ") + row.why +
                      ". It plays on at 2 times the host's rate.");
        close(effect);
    }
}

// A switch asked for while one runs (a preset hook the rebuild calls) is made once that one has
// ended, never inside it; one asked for during that second switch is not made, and a message says
// so. A hook that steps the oversampling at every rebuild therefore ends after two switches.
TEST_F(ShellLifecycle, AnOversamplingAskedForDuringASwitchWaitsForItsEnd)
{
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1})");
    start(effect);
    TestShell* shell = shellOf(effect);
    RateSubscriber subscriber;
    subscriber.shell = shell;
    subscriber.asks = {3, 0, 2};
    shell->getEvents()->sampleRateChanged += Poco::delegate(&subscriber, &RateSubscriber::onRate);
    messages_->clear();

    shell->setOversampling(2);
    shell->getEvents()->sampleRateChanged -= Poco::delegate(&subscriber, &RateSubscriber::onRate);
    EXPECT_EQ(subscriber.rates, (std::vector<float>{4 * 48000.0f, 8 * 48000.0f})) << "one after the other";
    EXPECT_EQ(shell->getOversamplingExponent(), 3);
    EXPECT_FALSE(shell->isDisabled());
    EXPECT_EQ(subscriber.asks, std::vector<int>{2}) << "no third switch";
    const auto shown = messages_->messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("The oversampling was not changed to the host's rate: it was asked for while "
                                 "another change of the oversampling was being made"),
              std::string::npos)
        << shown[0].text;
}

// The host's change of rate or block size cannot be refused: when the rebuild for it fails, the
// oversampling steps down until the patch is made at the new rate (the hub hears every step, and
// handlers after one that failed still have each event), the blocks render there, the exponent
// reads back what is in force, and one message names the change, why and the oversampling now in
// force; when not even the host's rate takes it, the message says the instrument is silent.
TEST_F(ShellLifecycle, AHostsChangeWhoseRebuildFailsStepsTheOversamplingDown)
{
    const struct {
        const char* name;
        float rate;
        VstInt32 size;
        float refusedFrom;
        Poco::UInt32 refusedFromSize;
        bool handsOver;
        int exponentAfter;
        std::vector<float> ratesSeen;
        const char* message;
    } rows[] = {
        {"RateRefused",
         96000.0f,
         512,
         8 * 96000.0f,
         0,
         false,
         2,
         {8 * 96000.0f, 4 * 96000.0f},
         "The host's new rate of 96000 Hz could not be played at 8 times the host's rate: there is not enough memory "
         "for the instrument at 768000 Hz. It plays on at 4 times the host's rate. 8 times the host's rate comes back "
         "when the host returns to 48000 Hz with blocks of 512 frames."},
        {"RateRefusedAndHandedOver",
         96000.0f,
         512,
         2 * 96000.0f,
         0,
         true,
         0,
         {8 * 96000.0f, 4 * 96000.0f, 2 * 96000.0f, 96000.0f},
         "The host's new rate of 96000 Hz could not be played at 8 times the host's rate: there is not enough memory "
         "for the instrument at 768000 Hz. It plays on at the host's rate. 8 times the host's rate comes back when the "
         "host returns to 48000 Hz with blocks of 512 frames."},
        {"SizeRefused",
         48000.0f,
         4096,
         0.0f,
         8 * 4096,
         false,
         2,
         {4 * 48000.0f},
         "The host's new block size of 4096 frames could not be played at 8 times the host's rate: there is not "
         "enough memory for the instrument at 384000 Hz. It plays on at 4 times the host's rate. 8 times the host's "
         "rate comes back when the host returns to 48000 Hz with blocks of 512 frames."},
        {"NothingFits",
         96000.0f,
         512,
         1.0f,
         0,
         true,
         0,
         {8 * 96000.0f, 4 * 96000.0f, 2 * 96000.0f, 96000.0f},
         "The host's new rate of 96000 Hz could not be played at 8 times the host's rate: there is not enough memory "
         "for the instrument at 768000 Hz. Nor at the host's rate (there is not enough memory for the instrument at "
         "96000 Hz). It is silent until the host's next change of rate or block size, or until a preset or a state "
         "is loaded; the state the host saves keeps its patch."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1})");
        start(effect);
        TestShell* shell = shellOf(effect);
        shell->setOversampling(3);
        RateSubscriber subscriber;
        subscriber.shell = shell;
        subscriber.refusedFrom = row.refusedFrom;
        subscriber.refusedFromSize = row.refusedFromSize;
        subscriber.handsOver = row.handsOver;
        RateSubscriber after;
        shell->getEvents()->sampleRateChanged += Poco::delegate(&subscriber, &RateSubscriber::onRate);
        shell->getEvents()->blockSizeChanged += Poco::delegate(&subscriber, &RateSubscriber::onSize);
        shell->getEvents()->sampleRateChanged += Poco::delegate(&after, &RateSubscriber::onRate);
        messages_->clear();
        const int endedBefore = shell->rebuildsEnded;

        dispatch(effect, effSetSampleRate, 0, 0, nullptr, row.rate);
        dispatch(effect, effSetBlockSize, 0, row.size);
        shell->getEvents()->sampleRateChanged -= Poco::delegate(&subscriber, &RateSubscriber::onRate);
        shell->getEvents()->blockSizeChanged -= Poco::delegate(&subscriber, &RateSubscriber::onSize);
        shell->getEvents()->sampleRateChanged -= Poco::delegate(&after, &RateSubscriber::onRate);
        if (row.refusedFrom > 0.0f) {
            EXPECT_EQ(subscriber.rates, row.ratesSeen);
        }
        if (row.handsOver) {
            EXPECT_EQ(after.rates, row.ratesSeen) << "the handlers after the one that failed had each event";
        }
        EXPECT_EQ(shell->getOversamplingExponent(), row.exponentAfter);
        EXPECT_EQ(shell->getOversamplingFactor(), float(1 << row.exponentAfter));
        EXPECT_EQ(shell->getSampleRate(), row.rate) << "the host's rate stands";
        EXPECT_EQ(shell->getBlockSize(), row.size);
        EXPECT_EQ(shell->rebuildsEnded - endedBefore, 1) << "once for the host's change";
        process(effect, 64);
        ASSERT_FALSE(shell->active()->blockLengths().empty());
        EXPECT_EQ(shell->active()->blockLengths().back(), 64 << row.exponentAfter) << "the blocks render";
        const auto shown = messages_->messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, row.message);
        close(effect);
    }
}

// The oversampling a change needs memory for that the patch cannot have (what it would hold there
// is more than any address space) is decided before anything is rebuilt: the host's change goes
// straight to the highest oversampling that fits, in one rebuild, and a switch is refused with the
// blocks playing on, no rebuild at all. Each says so once, naming the memory. What a spare
// instrument still holds (a patch it played before a preset replaced it) is memory the rebuild
// gets back: with it the same change fits.
TEST_F(ShellLifecycle, AnOversamplingWhoseMemoryThePatchCannotHaveIsNotTried)
{
    const struct {
        const char* name;
        // A host's rate (0: a switch to the exponent below instead).
        float hostRate;
        int switchTo;
        int exponentAfter;
        std::vector<float> ratesSeen;
        const char* message;
        // A spare instrument holds as much as the change needs.
        bool spareHoldsIt = false;
    } rows[] = {
        {"HostsRate",
         96000.0f,
         0,
         2,
         {4 * 96000.0f},
         "The host's new rate of 96000 Hz could not be played at 8 times the host's rate: there is not enough memory "
         "for the instrument at 768000 Hz. It plays on at 4 times the host's rate. 8 times the host's rate comes back "
         "when the host returns to 48000 Hz with blocks of 512 frames."},
        {"Switch",
         0.0f,
         4,
         3,
         {},
         "The oversampling was not changed to 16 times the host's rate: there is not enough memory for the instrument "
         "at 768000 Hz. It plays on at 8 times the host's rate."},
        {"HostsRateWithASparesPatch", 96000.0f, 0, 3, {8 * 96000.0f}, nullptr, true},
        {"SwitchWithASparesPatch", 0.0f, 4, 4, {16 * 48000.0f}, nullptr, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AEffect* effect =
            make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1})", kParametersJson, 2);
        start(effect);
        TestShell* shell = shellOf(effect);
        shell->setOversampling(3);
        // Beyond reach above 8 times 48 kHz, where it plays: 8 times 96 kHz, 16 times 48 kHz.
        shell->active()->memoryBeyondReachFrom = 400000.0f;
        if (row.spareHoldsIt)
            shell->instrument(1)->memoryBeyondReachFrom = 1.0f;
        RateSubscriber subscriber;
        subscriber.shell = shell;
        shell->getEvents()->sampleRateChanged += Poco::delegate(&subscriber, &RateSubscriber::onRate);
        messages_->clear();
        const int endedBefore = shell->rebuildsEnded;

        if (row.hostRate > 0.0f)
            dispatch(effect, effSetSampleRate, 0, 0, nullptr, row.hostRate);
        else
            shell->setOversampling(row.switchTo);
        shell->getEvents()->sampleRateChanged -= Poco::delegate(&subscriber, &RateSubscriber::onRate);
        EXPECT_EQ(subscriber.rates, row.ratesSeen) << "the rebuilds made";
        EXPECT_EQ(shell->getOversamplingExponent(), row.exponentAfter);
        EXPECT_EQ(shell->rebuildsEnded - endedBefore, row.ratesSeen.empty() ? 0 : 1);
        process(effect, 64);
        ASSERT_FALSE(shell->active()->blockLengths().empty());
        EXPECT_EQ(shell->active()->blockLengths().back(), 64 << row.exponentAfter) << "the blocks render";
        const auto shown = messages_->messages();
        ASSERT_EQ(shown.size(), row.message != nullptr ? 1u : 0u);
        if (row.message != nullptr) {
            EXPECT_EQ(shown[0].text, row.message);
        }
        close(effect);
    }
}

// After a host's change stepped the oversampling down, the chosen one comes back when the host
// returns to a rate and block size at which it played, in one rebuild, and is not tried at any
// other; a script's or the user's switch becomes the chosen one once it is made (one refused
// changes nothing).
TEST_F(ShellLifecycle, TheChosenOversamplingComesBackWhereItPlayed)
{
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1})");
    start(effect);
    TestShell* shell = shellOf(effect);
    shell->setOversampling(3);
    // A rebuild at 8 times 96 kHz is refused.
    RateSubscriber subscriber;
    subscriber.shell = shell;
    subscriber.refusedFrom = 8 * 96000.0f;
    shell->getEvents()->sampleRateChanged += Poco::delegate(&subscriber, &RateSubscriber::onRate);

    const struct {
        const char* name;
        float rate;
        VstInt32 size;
        // A script's switch made before the host's change (-1: none), and the chosen one after.
        int choice;
        int chosenAfter;
        int exponentAfter;
        std::vector<float> ratesSeen;
        bool message;
    } steps[] = {
        {"96kStepsDown", 96000.0f, 512, -1, 3, 2, {8 * 96000.0f, 4 * 96000.0f}, true},
        {"88.2kIsNoSettingItPlayedAt", 88200.0f, 512, -1, 3, 2, {4 * 88200.0f}, false},
        {"48kBringsItBack", 48000.0f, 512, -1, 3, 3, {8 * 48000.0f}, false},
        {"96kAgain", 96000.0f, 512, -1, 3, 2, {8 * 96000.0f, 4 * 96000.0f}, true},
        {"OtherBlocks", 96000.0f, 256, -1, 3, 2, {}, false},
        {"48kWithThemIsNoSettingItPlayedAt", 48000.0f, 256, -1, 3, 2, {4 * 48000.0f}, false},
        {"ItsBlocksBringItBack", 48000.0f, 512, -1, 3, 3, {8 * 48000.0f}, false},
        {"96kOnceMore", 96000.0f, 512, -1, 3, 2, {8 * 96000.0f, 4 * 96000.0f}, true},
        // Refused at 16 times 96 kHz (the rebuild goes back to 4 times), then 48 kHz.
        {"ARefusedSwitchChangesNothing", 48000.0f, 512, 4, 3, 3, {8 * 48000.0f}, true},
        {"96kStepsDownOnceMore", 96000.0f, 512, -1, 3, 2, {8 * 96000.0f, 4 * 96000.0f}, true},
        {"AScriptsSwitchStays", 48000.0f, 512, 2, 2, 2, {4 * 48000.0f}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        messages_->clear();
        if (step.choice >= 0)
            shell->setOversampling(step.choice);
        subscriber.rates.clear();
        dispatch(effect, effSetSampleRate, 0, 0, nullptr, step.rate);
        dispatch(effect, effSetBlockSize, 0, step.size);
        EXPECT_EQ(subscriber.rates, step.ratesSeen);
        EXPECT_EQ(shell->getOversamplingExponent(), step.exponentAfter);
        EXPECT_EQ(shell->getChosenOversamplingExponent(), step.chosenAfter);
        const auto shown = messages_->messages();
        ASSERT_EQ(shown.size(), step.message ? 1u : 0u);
        if (step.message) {
            EXPECT_NE(shown[0].text.find(step.choice >= 0 ? "It plays on at 4 times the host's rate."
                                                          : "It plays on at 4 times the host's rate. 8 times the "
                                                            "host's rate comes back when the host returns to 48000 "
                                                            "Hz with blocks of 512 frames."),
                      std::string::npos)
                << shown[0].text;
        }
        process(effect, 64);
        ASSERT_FALSE(shell->active()->blockLengths().empty());
        EXPECT_EQ(shell->active()->blockLengths().back(), 64 << step.exponentAfter) << "the blocks render";
    }
    shell->getEvents()->sampleRateChanged -= Poco::delegate(&subscriber, &RateSubscriber::onRate);
}

// A change of oversampling, or of the host's rate or block size, tells the plug-in once it has
// ended with everything it rebuilt: once for a switch that makes another after it.
TEST_F(ShellLifecycle, EachChangeThatRebuildsEndsOnce)
{
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1})");
    start(effect);
    TestShell* shell = shellOf(effect);
    RateSubscriber subscriber;
    subscriber.shell = shell;
    subscriber.asks = {3};
    shell->getEvents()->sampleRateChanged += Poco::delegate(&subscriber, &RateSubscriber::onRate);
    const int before = shell->rebuildsEnded;
    shell->setOversampling(2);
    shell->getEvents()->sampleRateChanged -= Poco::delegate(&subscriber, &RateSubscriber::onRate);
    EXPECT_EQ(shell->getOversamplingExponent(), 3);
    EXPECT_EQ(shell->rebuildsEnded - before, 1);
    shell->setOversampling(3);
    EXPECT_EQ(shell->rebuildsEnded - before, 1) << "no change, no rebuild";
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(shell->rebuildsEnded - before, 2);
    dispatch(effect, effSetBlockSize, 0, 1024);
    EXPECT_EQ(shell->rebuildsEnded - before, 3);
    close(effect);
}

// Automation that comes while a switch rebuilds (the blocks disabled) is kept: the host reads it
// back at once, the instrument has it after the switch and the hub hears of it, whether it came
// from the audio thread or from another host thread of a resumed plug-in.
TEST_F(ShellLifecycle, AutomationDuringAnOversamplingSwitchIsKept)
{
    enum class From { AudioThread, HostThread };
    for (const From from : {From::AudioThread, From::HostThread}) {
        SCOPED_TRACE(from == From::AudioThread ? "AudioThread" : "HostThread");
        AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1})");
        start(effect);
        TestShell* shell = shellOf(effect);
        process(effect, 16); // marks the audio thread
        auto changes = std::make_unique<EventProbe<const Sunfold::LocalEvents::ParameterChange>>(
            shell->getEvents()->parameterChanged);
        // The rebuild's rate event holds the switch while the host sets the value.
        struct Hold {
            std::function<void()> set;
            bool disabled = false;
            float readBack = -1.0f;
            AEffect* effect = nullptr;
            void onRate(const void*, const float&)
            {
                if (!set)
                    return;
                disabled = shellOf(effect)->isDisabled();
                std::exchange(set, nullptr)();
                readBack = effect->getParameter(effect, 0);
            }
        } hold;
        hold.effect = effect;
        hold.set = [&] {
            if (from == From::AudioThread)
                audio_->run([&] { effect->setParameter(effect, 0, 0.75f); });
            else
                std::thread([&] { effect->setParameter(effect, 0, 0.75f); }).join();
        };
        shell->getEvents()->sampleRateChanged += Poco::delegate(&hold, &Hold::onRate);
        shell->setOversampling(2);
        shell->getEvents()->sampleRateChanged -= Poco::delegate(&hold, &Hold::onRate);
        EXPECT_TRUE(hold.disabled) << "the value came while the blocks were disabled";
        EXPECT_FLOAT_EQ(hold.readBack, 0.75f) << "read back at once";
        EXPECT_EQ(shell->getOversamplingExponent(), 2);
        EXPECT_FALSE(shell->isDisabled());
        EXPECT_FLOAT_EQ(shell->active()->getParameter(0), 0.75f);
        EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.75f);
        pump();
        ASSERT_EQ(changes->count(), 1u) << "the hub hears of it once the switch has ended";
        EXPECT_EQ(changes->values()[0].get<0>(), 0);
        EXPECT_FLOAT_EQ(changes->values()[0].get<1>(), 0.75f);
        changes.reset(); // before the hub goes
        close(effect);
    }
}

TEST_F(ShellLifecycle, SuspendAndResumeGateTheMainThreadDrain)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    start(effect);
    process(effect, 16); // marks the audio thread
    EventProbe<const Sunfold::LocalEvents::ParameterChange> changes(shell->getEvents()->parameterChanged);

    audio_->run([&] { effect->setParameter(effect, 0, 0.5f); });
    pump();
    EXPECT_EQ(changes.count(), 1u) << "resumed: the drain entry delivers";

    dispatch(effect, effMainsChanged, 0, 0);
    EXPECT_GE(shell->active()->allNotesOffCalls, 1);
    audio_->run([&] { effect->setParameter(effect, 0, 0.25f); });
    pump();
    pump();
    EXPECT_EQ(changes.count(), 1u) << "suspended: the message waits in the ring";
    EXPECT_EQ(shell->getMainThreadQueue()->size(), 1u);

    dispatch(effect, effMainsChanged, 0, 1);
    pump();
    EXPECT_EQ(changes.count(), 2u);
    EXPECT_FALSE(hostCalls(audioMasterWantMidi).empty()) << "resume asks the host for MIDI";
}

TEST_F(ShellLifecycle, DisableRunsWhatIsQueuedAndSilences)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(TestInstrument::Level, 0.5f);
    // A worker's event for this hub, posted before the close, runs before the hub goes.
    EventProbe<const float> tempo(shell->getEvents()->tempoChanged);
    std::thread([&] { shell->setTempo(99.0f); }).join();
    EXPECT_EQ(tempo.count(), 0u);
    {
        Sunfold::MainThread::Lock lock;
        shell->disable();
    }
    EXPECT_EQ(tempo.values(), std::vector<float>{99.0f}) << "disabling runs what the global events queue holds";
    EXPECT_TRUE(shell->isDisabled());
    const Block block = process(effect, 32);
    EXPECT_EQ(block.left, std::vector<float>(32, 0.0f)) << "a disabled shell is silent";
}

// ---- Process-wide objects ----

class ShellProcessWide : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        Sunfold::MainThread::setManualMode(false);
    }
};

TEST_F(ShellProcessWide, TwoInstancesShareAndTheLastTearsDown)
{
    EXPECT_EQ(registeredExecutionnerCount(), 0u);
    AEffect* first = make();
    AEffect* second = make();
    EXPECT_TRUE(Sunfold::MainThread::isPumpThreadRunning()) << "started with the first instance";
    EXPECT_EQ(Sunfold::VstInstancesTracker::instance()->size(), 2u);
    EXPECT_EQ(shellOf(first)->getConfiguration(), shellOf(second)->getConfiguration()) << "one file, one object";
    start(first);
    start(second);
    Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true);
    ASSERT_NE(timer, nullptr) << "made by the first resume";
    const std::size_t services = registeredExecutionnerCount();

    close(first);
    EXPECT_TRUE(Sunfold::MainThread::isPumpThreadRunning());
    EXPECT_EQ(Sunfold::VstInstancesTracker::instance(true)->size(), 1u);
    EXPECT_EQ(Sunfold::MainTimer::instance(true), timer) << "closing one of two destroys nothing";
    EXPECT_GE(registeredExecutionnerCount(), services);

    // Changes to the shared configuration reach the file when the last instance goes.
    shellOf(second)->getConfiguration()->set("saved.on.teardown", "yes");
    close(second);
    EXPECT_FALSE(Sunfold::MainThread::isPumpThreadRunning()) << "stopped and joined by the last close";
    EXPECT_EQ(registeredExecutionnerCount(), 0u);
    EXPECT_EQ(Sunfold::VstInstancesTracker::instance(true), nullptr);
    EXPECT_EQ(Sunfold::MainTimer::instance(true), nullptr);
    EXPECT_EQ(Sunfold::GlobalEventsQueue::instance(true), nullptr);
    std::ifstream saved(dataFolder() + "config.properties");
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("saved.on.teardown"), std::string::npos) << text;
}

TEST_F(ShellProcessWide, ThePumpThreadDrivesTheDrainEntry)
{
    AEffect* effect = make();
    start(effect);
    process(effect, 16);
    EventProbe<const Sunfold::LocalEvents::ParameterChange> changes(shellOf(effect)->getEvents()->parameterChanged);
    audio_->run([&] { effect->setParameter(effect, 0, 0.5f); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (changes.count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(changes.count(), 1u);
}

// ---- Editor ----

struct EditorLog {
    std::vector<std::string> calls;
    int deleted = 0;
};

class RecordingEditor : public Sunfold::VstEditor {
public:
    RecordingEditor(AudioEffect* effect, EditorLog& log, bool opens) : VstEditor(effect), log_(log), opens_(opens) {}
    ~RecordingEditor() override { ++log_.deleted; }
    bool open(void* ptr) override
    {
        log_.calls.push_back("open");
        VstEditor::open(ptr);
        return opens_;
    }
    void close() override
    {
        log_.calls.push_back("close");
        VstEditor::close();
    }
    void opened() override { log_.calls.push_back("opened"); }
    void closing() override { log_.calls.push_back("closing"); }

private:
    EditorLog& log_;
    bool opens_;
};

TEST_F(ShellLifecycle, EditorHooksAroundOpenAndClose)
{
    // Frames open on images: no display needed.
    VSTGUI::IPlatformFrame::setHeadless(true);
    for (bool opens : {true, false}) {
        EditorLog log;
        AEffect* effect = make();
        TestShell* shell = shellOf(effect);
        shell->setEditor(new RecordingEditor(shell, log, opens));
        int window = 0;
        EXPECT_EQ(dispatch(effect, effEditOpen, 0, 0, &window), opens ? 1 : 0);
        dispatch(effect, effEditClose);
        EXPECT_EQ(log.calls, (std::vector<std::string>{"open", "opened", "closing", "close"}))
            << "the opened hook runs even when the editor did not open";

        dispatch(effect, effMainsChanged, 0, 1);
        EXPECT_FALSE(shell->getVstEditor()->isInactive());
        dispatch(effect, effMainsChanged, 0, 0);
        EXPECT_TRUE(shell->getVstEditor()->isInactive());

        close(effect);
        EXPECT_EQ(log.deleted, 1) << "the editor is deleted exactly once";
    }
}

TEST_F(ShellLifecycle, EditorOpenWithoutAnEditorAnswersZero)
{
    AEffect* effect = make();
    int window = 0;
    EXPECT_EQ(dispatch(effect, effEditOpen, 0, 0, &window), 0);
    EXPECT_EQ(dispatch(effect, effEditClose), 0);
}

} // namespace
} // namespace ShellTest
