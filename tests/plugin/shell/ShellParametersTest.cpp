// Host parameters through the shell: the automation gate, the engine value, automation and edit
// brackets sent to the host, names, display texts and properties, and the value formatters.
#include "tests/plugin/shell/ShellTestSupport.h"

#include <cstring>
#include <limits>

namespace ShellTest {
namespace {

using ShellParameters = ShellFixture;

std::string askParameterText(AEffect* effect, VstInt32 opcode, VstInt32 index)
{
    // Filled with 'x' so that the text compares equal only if the effect writes the terminator
    // itself.
    char text[256];
    std::memset(text, 'x', sizeof text);
    effect->dispatcher(effect, opcode, index, 0, text, 0.0f);
    return text;
}

TEST_F(ShellParameters, TheGateDropsParametersTheHostMayNotAutomate)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    // Declared after the shell is made, so the probe unsubscribes at the end of the body, before
    // TearDown closes the effect that owns the hub.
    EventProbe<const Sunfold::LocalEvents::ParameterChange> changes(shell->getEvents()->parameterChanged);
    // The gate comes before everything else: index 1 neither reaches the instrument nor raises an
    // event.
    effect->setParameter(effect, 1, 1.0f);
    EXPECT_EQ(shell->active()->getParameter(1), 0.0f) << "\"cba\": false";
    EXPECT_EQ(changes.count(), 0u);
    effect->setParameter(effect, 0, 0.75f);
    EXPECT_EQ(shell->active()->getParameter(0), 0.75f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.75f);
    // The list has indexes 0 to 2, so 3 is the first one past the end. The count stays at the 1
    // that index 0 raised.
    effect->setParameter(effect, 3, 0.5f);
    effect->setParameter(effect, -1, 0.5f);
    EXPECT_EQ(changes.count(), 1u) << "indexes outside the list are dropped";

    EXPECT_EQ(dispatch(effect, effCanBeAutomated, 0), 1);
    EXPECT_EQ(dispatch(effect, effCanBeAutomated, 1), 0);
    EXPECT_EQ(dispatch(effect, effCanBeAutomated, 7), 0);
}

TEST_F(ShellParameters, HostSetOnTheMainThreadIsRaisedAtOnceWithTheShellAsSender)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    EventProbe<const Sunfold::LocalEvents::ParameterChange> changes(shell->getEvents()->parameterChanged);
    effect->setParameter(effect, 2, 0.25f);
    ASSERT_EQ(changes.count(), 1u);
    EXPECT_EQ(changes.values()[0].get<0>(), 2);
    EXPECT_EQ(changes.values()[0].get<1>(), 0.25f);
    // Senders are compared as plain addresses, so the cast to the VstPlugin base matters: that
    // base need not start where the whole object does.
    EXPECT_EQ(changes.senders()[0], static_cast<const Sunfold::VstPlugin*>(shell));
    // No pump() runs in this test, so the event has to be raised inside the setParameter call
    // itself.
    EXPECT_EQ(changes.threads()[0], std::this_thread::get_id());
    EXPECT_TRUE(hostCalls(audioMasterAutomate).empty()) << "the shell's own notification is not fed back";
}

TEST_F(ShellParameters, NothingWhileDisabledOrWithoutAnInstrument)
{
    // The last argument makes a shell with no instruments. A set is then dropped without an event,
    // and a read answers 0.
    AEffect* effect = make(kPluginJson, kParametersJson, 0);
    TestShell* shell = shellOf(effect);
    EventProbe<const Sunfold::LocalEvents::ParameterChange> changes(shell->getEvents()->parameterChanged);
    effect->setParameter(effect, 0, 0.5f);
    EXPECT_EQ(changes.count(), 0u);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.0f);

    AEffect* other = make();
    EventProbe<const Sunfold::LocalEvents::ParameterChange> otherChanges(shellOf(other)->getEvents()->parameterChanged);
    // Disabling closes the same path for a shell that does have an instrument: no event, and the
    // engine value stays at 0.
    shellOf(other)->disable();
    other->setParameter(other, 0, 0.5f);
    EXPECT_EQ(otherChanges.count(), 0u);
    EXPECT_EQ(shellOf(other)->active()->getParameter(0), 0.0f);
}

TEST_F(ShellParameters, IndexBeyondTheInstrumentStillNotifies)
{
    // Five described parameters, more than the instrument has. Index 4 passes the gate, since an
    // entry without "cba" can be automated, so listeners hear of it while the engine values stay
    // at 0.
    AEffect* effect = make(kPluginJson, R"([{"n":"A"},{"n":"B"},{"n":"C"},{"n":"D"},{"n":"E"}])");
    TestShell* shell = shellOf(effect);
    EventProbe<const Sunfold::LocalEvents::ParameterChange> changes(shell->getEvents()->parameterChanged);
    effect->setParameter(effect, 4, 0.5f);
    EXPECT_EQ(changes.count(), 1u);
    for (int i = 0; i < TestInstrument::NumParameters; ++i)
        EXPECT_EQ(shell->active()->getParameter(i), 0.0f);
}

TEST_F(ShellParameters, SetParameterAutomatedTellsTheHostOnlyForAutomatableParameters)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    // The gate for host sets does not apply here: index 1 changes the engine although the host may
    // not automate it, and only the call to the host is left out.
    shell->setParameterAutomated(1, 0.5f);
    EXPECT_EQ(shell->active()->getParameter(1), 0.5f);
    EXPECT_TRUE(hostCalls(audioMasterAutomate).empty());
    shell->setParameterAutomated(0, 0.25f);
    EXPECT_EQ(shell->active()->getParameter(0), 0.25f);
    const auto automate = hostCalls(audioMasterAutomate);
    ASSERT_EQ(automate.size(), 1u);
    EXPECT_EQ(automate[0].index, 0);
    EXPECT_EQ(automate[0].opt, 0.25f);
}

TEST_F(ShellParameters, ChangeFromAnotherSenderSetsTheEngineAndAutomatesTheHost)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    // The address of a local serves as a sender that is certainly not the shell.
    const int control = 0; // a control of the editor
    using Change = Sunfold::LocalEvents::ParameterChange;
    shell->getEvents()->parameterChanged.notify(&control, Change(0, 0.5f));
    shell->getEvents()->parameterChanged.notify(&control, Change(1, 0.75f));
    EXPECT_EQ(shell->active()->getParameter(0), 0.5f);
    EXPECT_EQ(shell->active()->getParameter(1), 0.75f);
    const auto automate = hostCalls(audioMasterAutomate);
    ASSERT_EQ(automate.size(), 1u) << "only the automatable one";
    EXPECT_EQ(automate[0].index, 0);
    EXPECT_EQ(automate[0].opt, 0.5f);

    shell->getEvents()->parameterChanged.notify(static_cast<Sunfold::VstPlugin*>(shell), Change(0, 0.1f));
    EXPECT_EQ(shell->active()->getParameter(0), 0.5f) << "its own notifications are ignored";
    // dynamic_cast to void gives the address of the complete object, which can differ from that of
    // the VstPlugin base used above. The shell has to recognise itself by either one, or its own
    // change would come back as an edit.
    shell->getEvents()->parameterChanged.notify(dynamic_cast<const void*>(shell), Change(0, 0.1f));
    EXPECT_EQ(shell->active()->getParameter(0), 0.5f) << "also when raised with the whole object";

    shell->disable();
    shell->getEvents()->parameterChanged.notify(&control, Change(0, 0.9f));
    EXPECT_EQ(shell->active()->getParameter(0), 0.5f);
}

TEST_F(ShellParameters, EditorValuesOutsideTheRangeReachTheHostClamped)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    const int control = 0;
    using Change = Sunfold::LocalEvents::ParameterChange;
    struct Case {
        float sent, expected;
    };
    // Engine and host have to receive the same clamped value: 3 becomes 1, -2 becomes 0, NaN
    // becomes 0 and infinity becomes 1. The engine is already at 0 when NaN arrives, so there the
    // recorded call is what proves the change was handled.
    for (const Case& c : {Case{3.0f, 1.0f}, Case{-2.0f, 0.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                          Case{std::numeric_limits<float>::infinity(), 1.0f}, Case{0.25f, 0.25f}}) {
        // Clears the recorded calls, so that each case can expect exactly one.
        resetHost();
        shell->getEvents()->parameterChanged.notify(&control, Change(0, c.sent));
        EXPECT_EQ(shell->active()->getParameter(0), c.expected) << c.sent;
        const auto automate = hostCalls(audioMasterAutomate);
        ASSERT_EQ(automate.size(), 1u);
        EXPECT_EQ(automate[0].opt, c.expected) << c.sent;
    }
}

TEST_F(ShellParameters, EditBracketsReachTheHostForAutomatableParameters)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    // Indexes outside the list and parameters that cannot be automated answer true without asking
    // the host, so an editor can bracket every edit alike.
    EXPECT_TRUE(shell->beginEdit(-1));
    EXPECT_TRUE(shell->endEdit(3));
    EXPECT_TRUE(shell->beginEdit(1)) << "not automatable: answered without the host";
    EXPECT_TRUE(hostCalls(audioMasterBeginEdit).empty());
    EXPECT_TRUE(hostCalls(audioMasterEndEdit).empty());

    EXPECT_TRUE(shell->beginEdit(2));
    EXPECT_TRUE(shell->endEdit(2));
    ASSERT_EQ(hostCalls(audioMasterBeginEdit).size(), 1u);
    EXPECT_EQ(hostCalls(audioMasterBeginEdit)[0].index, 2);
    EXPECT_EQ(hostCalls(audioMasterEndEdit).size(), 1u);
    {
        // The block ends before beginEdit is called: testHost takes the same mutex on this thread,
        // and std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(hostLock());
        host().editAnswer = 0;
    }
    EXPECT_FALSE(shell->beginEdit(0)) << "the host's answer";
}

TEST_F(ShellParameters, NamesDisplaysAndProperties)
{
    const std::string longName(40, 'L');
    // The second entry has a name of 40 characters, longer than the shell may write back.
    AEffect* effect = make(kPluginJson, R"([{"n":"Level","sn":"Lvl","fl":2,"mi2":9},{"n":")" + longName + R"("}])");
    TestShell* shell = shellOf(effect);
    EXPECT_EQ(askParameterText(effect, effGetParamName, 0), "Level");
    // 31 characters and the terminator make 32 bytes.
    EXPECT_EQ(askParameterText(effect, effGetParamName, 1), longName.substr(0, 31)) << "bounded by the host buffer";
    EXPECT_EQ(askParameterText(effect, effGetParamLabel, 0), "");

    struct Display {
        float value;
        const char* text;
    };
    // The display is the value in hundredths, padded to three digits and without a unit: 0.07
    // gives 007 and 1.0 gives 100.
    for (const Display& d : {Display{0.505f, "050"}, Display{1.0f, "100"}, Display{0.0f, "000"},
                             Display{0.07f, "007"}}) {
        // Set on the instrument directly, past the gate and the events, so only the display path
        // is tested.
        shell->active()->setParameter(0, d.value);
        EXPECT_EQ(askParameterText(effect, effGetParamDisplay, 0), d.text) << d.value;
    }

    VstParameterProperties properties{};
    EXPECT_EQ(dispatch(effect, effGetParameterProperties, 0, 0, &properties), 1);
    EXPECT_STREQ(properties.label, "Level");
    EXPECT_STREQ(properties.shortLabel, "Lvl");
    EXPECT_EQ(properties.maxInteger, 9);
    // The list has two entries here, so index 2 is the first one outside it.
    EXPECT_EQ(dispatch(effect, effGetParameterProperties, 2, 0, &properties), 0);
}

// The formatters are called without an object, so this test needs no fixture and no shell.
TEST(ShellFormatters, ValueTexts)
{
    struct Case {
        void (*format)(float, char*);
        float value;
        const char* text;
    };
    using Sunfold::VstPlugin;
    // The values sit on the switching points. On starts at exactly 0.5, seconds at 1.0 and KHz at
    // 1000. Balance is written left:right in percent with two digits each, so 0.05 gives 95:05,
    // while 0, 0.5 and 1 give a letter.
    const Case cases[] = {
        {&VstPlugin::formatOnOff, 0.49f, "OFF"},        {&VstPlugin::formatOnOff, 0.5f, "ON"},
        {&VstPlugin::formatBalance, 0.0f, "L"},         {&VstPlugin::formatBalance, 0.5f, "C"},
        {&VstPlugin::formatBalance, 1.0f, "R"},         {&VstPlugin::formatBalance, 0.25f, "75:25"},
        {&VstPlugin::formatBalance, 0.05f, "95:05"},    {&VstPlugin::formatTime, 0.25f, "250.00 ms"},
        {&VstPlugin::formatTime, 1.0f, "1.00 s"},       {&VstPlugin::formatTime, 2.5f, "2.50 s"},
        {&VstPlugin::formatFrequency, 440.0f, "440.00 Hz"}, {&VstPlugin::formatFrequency, 1000.0f, "1.00 KHz"},
        {&VstPlugin::formatFrequency, 1500.0f, "1.50 KHz"},
    };
    for (const Case& c : cases) {
        char text[32];
        std::memset(text, 'x', sizeof text);
        c.format(c.value, text);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

} // namespace
} // namespace ShellTest
