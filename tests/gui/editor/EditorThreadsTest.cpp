// One open editor (headless) under every thread that reaches it at once: the host's idle calls, the
// pump thread's timer ticks, an audio thread posting parameter changes and key changes, and a
// worker posting messages. Run under ThreadSanitizer by CI.
#include "tests/gui/editor/EditorSupport.h"

#include "engine/events/PluginEvents.h"
#include "framework/platform/MessageBox.h"
#include "gui/widgets/CustomChannelVuMeter.h"
#include "gui/widgets/CustomKeyboard.h"
#include "gui/widgets/CustomMidiInputLed.h"
#include "tests/plugin/EffectDriver.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <atomic>
#include <thread>

namespace EditorTest {
namespace {

// Both tests here follow one course: build a shell and its editor under the main lock, open the
// editor through the dispatcher, let threads run a fixed number of rounds against it, join them,
// then check and close. The threads meet only in the shell, its editor and the manually advanced
// clock, and nothing orders their rounds. The checks are therefore mostly bounds that hold for any
// interleaving, and the races themselves are left to ThreadSanitizer.
class EditorThreads : public ShellTest::ShellFixture {};

// Whether the host's idle thread has rendered (a host that renders and drives its editor on one
// thread): its idle calls then walk the views as the main thread too, never beside the pump's.
class EditorThreadsWithHost : public EditorThreads, public testing::WithParamInterface<bool> {};

TEST_P(EditorThreadsWithHost, HostIdlePumpTicksAudioAndMessagesShareOneOpenEditor)
{
    const bool hostRendered = GetParam();
    VSTGUI::IPlatformFrame::setHeadless(true);
    EditorShell* shell = nullptr;
    CountingEditor* editor = nullptr;
    {
        // Construction needs the main lock, but the scope ends before the editor is opened and the
        // threads start, so that they can take the lock in turn.
        Sunfold::MainThread::Lock lock;
        shell = new EditorShell(&ShellTest::testHost, ShellTest::kPluginJson, ShellTest::kParametersJson);
        open_.push_back(shell->getAeffect());
        editor = new CountingEditor(shell);
    }
    AEffect* effect = shell->getAeffect();
    start(effect);
    int parent = 0;
    ASSERT_EQ(dispatch(effect, effEditOpen, 0, 0, &parent), 1);

    constexpr int kRounds = 300;
    std::atomic<bool> audioDone{false};
    std::thread hostIdle([&] {
        // The mark goes on before the first idle call, so all 300 calls come from a thread already
        // known as one that renders.
        if (hostRendered)
            Sunfold::MainThread::markAudioThread();
        for (int i = 0; i < kRounds; ++i)
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f);
    });
    std::thread pumpTicks([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The clock moves only by hand: 300 rounds of 16 ms make 4.8 s of timer time, however
            // fast the loop runs.
            Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(16));
            Sunfold::MainThread::pump();
            // Taken after pump() returns and released at the end of each round, which gives the
            // other threads a chance between ticks.
            Sunfold::MainThread::Lock lock;
            // This direct call gives one tick per round whatever the timers do; the tick count's
            // lower bound of kRounds rests on it.
            editor->timerIdle();
        }
    });
    std::thread audio([&] {
        Sunfold::MainThread::markAudioThread();
        std::vector<float> left(64), right(64);
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; i < kRounds; ++i) {
            effect->processReplacing(effect, nullptr, outputs, 64);
            effect->setParameter(effect, 0, static_cast<float>(i % 100) / 100.0f);
            // Keys run from 40 to 59 and repeat every 20 rounds.
            shell->keys.keyDown(static_cast<std::uint8_t>(40 + i % 20), i % 2 == 0 ? 100 : 0);
            shell->modWheel = static_cast<float>(i % 7) / 7.0f;
        }
        audioDone = true;
    });
    std::thread worker([&] {
        for (int i = 0; i < 40; ++i)
            Sunfold::messageBox("Worker", "message " + std::to_string(i));
    });
    // All four joins come before the next ASSERT: a failed one returns from the test, and
    // destroying a std::thread that is still joinable terminates the program.
    hostIdle.join();
    pumpTicks.join();
    audio.join();
    worker.join();
    EXPECT_TRUE(audioDone);

    // One more idle pass after the joins, for what was posted after the pump thread's last round.
    dispatch(effect, effEditIdle);
    EXPECT_GE(editor->getTickCount(), static_cast<std::uint64_t>(kRounds));
    ASSERT_NE(editor->getEditorFrame(), nullptr);
    EXPECT_FALSE(editor->getEditorFrame()->modalStack.empty()) << "the worker's messages are shown";
    // The worker posts 40 messages, so the stack can't hold more.
    EXPECT_LE(editor->getEditorFrame()->modalStack.size(), 40u);
    dispatch(effect, effEditClose);
}

// The generated names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Threads, EditorThreadsWithHost, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "HostThreadThatRendered" : "HostIdleThread";
});

// The performance widgets on screen while the audio thread feeds the output level source, the
// MIDI-received flag and the keyboard state, and the main thread runs the editor's idle passes
// and the 50 ms level updates.
TEST_F(EditorThreads, PerformanceWidgetsFollowTheAudioThread)
{
    VSTGUI::IPlatformFrame::setHeadless(true);
    EditorShell* shell = nullptr;
    {
        Sunfold::MainThread::Lock lock;
        shell = new EditorShell(&ShellTest::testHost,
                                R"({"vstid":"KrvT","name":"Shell Test","vendorName":"Wrenfield","numInputs":2,
                                    "numOutputs":2,"isSynth":true,"hasOutputVu":true})",
                                ShellTest::kParametersJson, 1, new Krv::PluginEvents(nullptr));
        open_.push_back(shell->getAeffect());
        // The pointer isn't kept: constructing the editor ties it to the shell, and getEditor()
        // hands it back below.
        new CountingEditor(shell);
    }
    AEffect* effect = shell->getAeffect();
    start(effect);
    int parent = 0;
    ASSERT_EQ(dispatch(effect, effEditOpen, 0, 0, &parent), 1);
    // The cast relies on getEvents() returning the PluginEvents given to the shell's constructor.
    auto* hub = static_cast<Krv::PluginEvents*>(shell->getEvents());
    Krv::CustomKeyboard* keyboard = nullptr;
    Krv::CustomChannelVuMeter* meter = nullptr;
    Krv::CustomMidiInputLed* lamp = nullptr;
    {
        Sunfold::MainThread::Lock lock;
        VSTGUI::CFrame* frame = dynamic_cast<Sunfold::VstEditor*>(shell->getEditor())->getEditorFrame();
        keyboard = new Krv::CustomKeyboard("kb");
        meter = new Krv::CustomChannelVuMeter("vu");
        lamp = new Krv::CustomMidiInputLed("lamp");
        keyboard->setPluginEvents(hub);
        meter->setPluginEvents(hub);
        lamp->setPluginEvents(hub);
        keyboard->configure(picojson::value(picojson::object()), "", "kb", nullptr);
        meter->configure(picojson::value(picojson::object()), "", "vu", nullptr);
        lamp->configure(picojson::value(picojson::object()), "", "lamp", nullptr);
        meter->setProvider("plugin.output");
        frame->addView(keyboard);
        frame->addView(meter);
        frame->addView(lamp);
        ASSERT_EQ(meter->getSourceName(), "plugin.output");
    }

    // Set up before the audio thread starts, so the note of round 0 is counted too.
    ShellTest::EventProbe<const bool> activity(hub->midiActivity);
    constexpr int kRounds = 300;
    std::atomic<bool> audioDone{false};
    std::thread audio([&] {
        Sunfold::MainThread::markAudioThread();
        PluginTest::EventList events(4);
        std::vector<float> left(64), right(64);
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; i < kRounds; ++i) {
            events.clear();
            // Every third round sends a note, 100 in all; the rounds between render without MIDI.
            if (i % 3 == 0) {
                VstMidiEvent note{};
                note.type = kVstMidiType;
                note.byteSize = sizeof(VstMidiEvent);
                note.midiData[0] = static_cast<char>(0x90);
                // With i a multiple of 3 the pitches are 48, 51 and so on up to 69, then 48 again.
                note.midiData[1] = static_cast<char>(48 + i % 24);
                note.midiData[2] = 100;
                events.add(note);
                // Events go in ahead of processReplacing, since they belong to the block rendered
                // next.
                effect->dispatcher(effect, effProcessEvents, 0, 0, events.get(), 0.0f);
            }
            effect->setParameter(effect, 0, static_cast<float>(i % 10) / 10.0f);
            effect->processReplacing(effect, nullptr, outputs, 64);
            shell->keys.keyDown(static_cast<std::uint8_t>(40 + i % 20), i % 2 == 0 ? 100 : 0);
        }
        audioDone = true;
    });
    int lampChanges = 0;
    float lastLamp = 0.0f;
    // Runs at least 300 passes and goes on until the audio thread has finished; two passes of 25
    // ms span one level update.
    for (int i = 0; i < kRounds || !audioDone; ++i) {
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(25));
        Sunfold::MainThread::pump();
        dispatch(effect, effEditIdle);
        Sunfold::MainThread::Lock lock;
        // Lighting and going dark each count as a change, starting from an unlit 0.
        if (lamp->getValue() != lastLamp) {
            lastLamp = lamp->getValue();
            ++lampChanges;
        }
    }
    audio.join();
    EXPECT_TRUE(audioDone);
    // The last block had MIDI: the next idle lights the lamp if it is not lit yet.
    dispatch(effect, effEditIdle);
    {
        Sunfold::MainThread::Lock lock;
        if (lamp->getValue() != lastLamp)
            ++lampChanges;
        EXPECT_GT(activity.count(), 0u);
        EXPECT_GT(lampChanges, 0);
        EXPECT_EQ(keyboard->getKeys().size(), 88u);
        // The level reached depends on timing, so only its range is checked.
        EXPECT_GE(meter->getValue(), 0.0f);
        EXPECT_LE(meter->getValue(), 1.0f);
    }
    dispatch(effect, effEditClose);
}

} // namespace
} // namespace EditorTest
