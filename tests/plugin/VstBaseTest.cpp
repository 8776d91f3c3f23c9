// The VST 2 base classes seen from a host: the AEffect record, the dispatcher tables, the
// functions stored in the record, host queries and the value-to-text helpers.

#include "plugin/vst/AEffEditor.h"
#include "plugin/vst/AudioEffectX.h"
#include "plugin/vst/HostText.h"
#include "support/MessageCapture.h"

#include "framework/thread/MainThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- A host whose answers a test sets ----------------------------------------------------------

struct HostCall {
    // Leaves out the effect and the data pointer that the callback also gets, so a test can check
    // only the opcode, index, value and option.
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};

// The host callback is a plain function pointer with no room for a context object, so its state is
// static and shared by all tests. SetUp() resets it; without that, calls logged by one test would
// be counted in the next.
struct ScriptedHost {
    static inline std::vector<HostCall> calls;
    // Given for every opcode alike until the next reset, so a test sets it just before the query
    // it wants answered.
    static inline VstIntPtr answer = 0;

    static VstIntPtr callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void*, float opt)
    {
        calls.push_back({opcode, index, value, opt});
        return answer;
    }
    // Drops the logged calls as well as setting the answer, so after a reset in mid-test calls[0]
    // is the first call made from there on.
    static void reset(VstIntPtr newAnswer = 0)
    {
        calls.clear();
        answer = newAnswer;
    }
};

// ---- An effect that logs which operation the dispatcher reached --------------------------------

class ProbeEditor : public AEffEditor {
public:
    using AEffEditor::AEffEditor;
    // The base open() still runs because isOpen() is checked later. Its result is dropped and true
    // is returned, which the dispatcher passes to the host as 1.
    bool open(void* ptr) override
    {
        AEffEditor::open(ptr);
        return true;
    }
    // Keeps a copy of the key so that the test can see how the dispatcher packed its index, value
    // and option into it.
    bool onKeyDown(VstKeyCode& keyCode) override
    {
        lastKey = keyCode;
        return true;
    }
    VstKeyCode lastKey{};
};

// Each logging override assigns the log instead of appending, so it holds only the last operation
// reached. An empty log means that no logging override ran.
class ProbeEffect : public AudioEffectX {
public:
    // Two programs and four parameters: the range checks in the tests rest on these counts, with
    // programs 0 to 1 and parameters 0 to 3 valid. The flag behind the pointer must outlive the
    // effect, since the destructor writes to it.
    ProbeEffect(audioMasterCallback host, bool* destroyed = nullptr)
        : AudioEffectX(host, 2, 4), destroyed(destroyed)
    {
    }
    ~ProbeEffect() override
    {
        if (destroyed != nullptr)
            *destroyed = true;
    }

    void open() override { log = "open"; }
    void close() override { log = "close"; }
    void suspend() override { log = "suspend"; }
    // The base call must stay: it is where the host gets asked for MIDI events, which the resume
    // test counts.
    void resume() override
    {
        log = "resume";
        AudioEffectX::resume();
    }
    // This and setBlockSize() do not call the base class, so a dispatched rate or size shows in
    // the log and is not stored by them.
    void setSampleRate(float rate) override { log = "setSampleRate " + std::to_string(static_cast<int>(rate)); }
    void setBlockSize(VstInt32 size) override { log = "setBlockSize " + std::to_string(size); }
    // Passes the number on to the base class, which is what lets effGetProgram answer it
    // afterwards.
    void setProgram(VstInt32 program) override
    {
        log = "setProgram " + std::to_string(program);
        AudioEffectX::setProgram(program);
    }
    void getParameterName(VstInt32 index, char* text) override
    {
        log = "getParameterName " + std::to_string(index);
        copyHostText(text, "Name", kHostParamTextSize);
    }
    // The 7 is arbitrary. It only has to differ from the other answers, so that the dispatch table
    // can tell that the result was passed back to the host unchanged.
    VstInt32 getChunk(void**, bool isPreset) override
    {
        log = isPreset ? "getChunk preset" : "getChunk bank";
        return 7;
    }
    VstInt32 setChunk(void*, VstInt32 byteSize, bool isPreset) override
    {
        log = "setChunk " + std::to_string(byteSize) + (isPreset ? " preset" : " bank");
        return 1;
    }
    VstInt32 processEvents(VstEvents* events) override
    {
        log = events != nullptr ? "processEvents" : "processEvents null";
        return 1;
    }
    bool setBypass(bool onOff) override
    {
        log = onOff ? "setBypass on" : "setBypass off";
        return true;
    }
    VstIntPtr vendorSpecific(VstInt32 lArg, VstIntPtr lArg2, void*, float) override
    {
        log = "vendorSpecific " + std::to_string(lArg) + " " + std::to_string(lArg2);
        return 5;
    }
    // std::strcmp() must not get a null pointer, so the table row that sends effCanDo without text
    // also shows that the dispatcher stops such a call before it arrives here.
    VstInt32 canDo(char* text) override { return std::strcmp(text, "receiveVstMidiEvent") == 0 ? canDoMidi : 0; }
    // The text is longer than the buffer a host provides, so the bound given to copyHostText()
    // decides what is written.
    bool getEffectName(char* name) override
    {
        copyHostText(name, "An effect name far longer than the thirty-one characters allowed", kHostEffectNameSize);
        return true;
    }
    // The inputs are ignored, so tests may pass null for them. The throw comes before the first
    // write, so any zeros found in the outputs afterwards were put there by the record's function
    // and not by this one.
    void processReplacing(float**, float** outputs, VstInt32 frames) override
    {
        if (throwInProcess)
            throw std::runtime_error("render failed");
        for (VstInt32 i = 0; i < frames; ++i)
            outputs[0][i] = outputs[1][i] = 0.5f;
    }
    // Throws before logging, so a failed call leaves the log as it was.
    void setParameter(VstInt32 index, float value) override
    {
        if (throwInSetParameter)
            throw std::runtime_error("parameter failed");
        log = "setParameter " + std::to_string(index) + " " + std::to_string(value);
    }
    // Gives each index its own value, 3.25 for index 3, and never 0 for a valid one. A 0 therefore
    // shows that the call was answered without reaching the effect.
    float getParameter(VstInt32 index) override { return static_cast<float>(index) + 0.25f; }

    // Reached through the base class's protected interface.
    void attachEditor(AEffEditor* e) { setEditor(e); }
    // Reads the protected field itself, so a test can tell a rate that was stored from one that
    // was merely returned.
    float storedSampleRate() const { return sampleRate; }

    std::string log;
    bool* destroyed;
    bool throwInProcess = false;
    bool throwInSetParameter = false;
    VstInt32 canDoMidi = 0;
};

// Throws from the virtual dispatcher itself, before open() or close() is reached. Other opcodes go
// on as usual, so the rest of the record still works.
class ThrowingEffect : public ProbeEffect {
public:
    using ProbeEffect::ProbeEffect;
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override
    {
        if (opcode == effOpen || opcode == effClose)
            throw std::runtime_error("dispatch failed");
        return ProbeEffect::dispatcher(opcode, index, value, ptr, opt);
    }
};

// Goes through the function stored in the record, as a host does. Calling effect->dispatcher()
// instead skips what that function adds: catching exceptions and deleting the object on effClose.
VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0)
{
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// The effect is owned through its record and goes away with effClose. A test that closes it itself
// must set aeffect to null first, or TearDown() would use the deleted record.
class VstBaseTest : public ::testing::Test {
protected:
    void SetUp() override { ScriptedHost::reset(); }
    // Also runs after a failed ASSERT has left the test early, so the effect is released then too.
    void TearDown() override
    {
        if (aeffect != nullptr)
            dispatch(aeffect, effClose);
    }
    // Call it once per test: a second call would overwrite aeffect and leave the first effect with
    // nobody to close it. The returned pointer is for use only and must not be deleted.
    ProbeEffect* make()
    {
        auto* effect = new ProbeEffect(&ScriptedHost::callback, &destroyed);
        aeffect = effect->getAeffect();
        return effect;
    }

    AEffect* aeffect = nullptr;
    bool destroyed = false;
};

// ---- The record --------------------------------------------------------------------------------

TEST_F(VstBaseTest, ConstructorFillsTheRecordAsAPluginThatSupportsNothingYet)
{
    ProbeEffect* effect = make();
    EXPECT_EQ(aeffect->magic, kEffectMagic);
    EXPECT_EQ(aeffect->object, effect);
    EXPECT_EQ(aeffect->numPrograms, 2);
    EXPECT_EQ(aeffect->numParams, 4);
    EXPECT_EQ(aeffect->numInputs, 1);
    EXPECT_EQ(aeffect->numOutputs, 2);
    EXPECT_EQ(aeffect->flags, effFlagsCanReplacing);
    EXPECT_EQ(aeffect->ioRatio, 1.0f);
    EXPECT_EQ(aeffect->uniqueID, vstFourCC('N', 'o', 'E', 'f'));
    EXPECT_EQ(aeffect->version, 1);
    EXPECT_EQ(aeffect->initialDelay, 0);
    EXPECT_EQ(aeffect->user, nullptr);
    EXPECT_NE(aeffect->processReplacing, nullptr);
    // Filled although the flags above do not include effFlagsCanDoubleReplacing: the flag, not the
    // pointer, tells the host whether double precision is supported.
    EXPECT_NE(aeffect->processDoubleReplacing, nullptr);
    EXPECT_EQ(effect->getSampleRate(), 44100.0f);
    EXPECT_EQ(effect->getBlockSize(), 1024);
}

TEST_F(VstBaseTest, FlagSettersSetAndClearTheirBit)
{
    ProbeEffect* effect = make();
    effect->isSynth();
    effect->programsAreChunks();
    effect->canDoubleReplacing();
    effect->noTail();
    EXPECT_EQ(aeffect->flags, effFlagsCanReplacing | effFlagsIsSynth | effFlagsProgramChunks |
                                  effFlagsCanDoubleReplacing | effFlagsNoSoundInStop);
    // Clearing takes away just the two named bits; the synth, double and no-tail bits set above
    // must survive.
    effect->canProcessReplacing(false);
    effect->programsAreChunks(false);
    EXPECT_EQ(aeffect->flags, effFlagsIsSynth | effFlagsCanDoubleReplacing | effFlagsNoSoundInStop);
    // The effect takes over the editor, so nothing is deleted here. Attaching it is also what sets
    // the editor flag; there is no separate setter call.
    effect->attachEditor(new AEffEditor(effect));
    EXPECT_NE(aeffect->flags & effFlagsHasEditor, 0);
}

TEST_F(VstBaseTest, EffCloseAnswersOneAndDeletesTheObject)
{
    ProbeEffect* effect = make();
    effect->attachEditor(new AEffEditor(effect)); // deleted with the effect (ASan checks)
    EXPECT_EQ(effect->dispatcher(effClose, 0, 0, nullptr, 0), 0); // the object only closes
    EXPECT_EQ(effect->log, "close");
    EXPECT_FALSE(destroyed);
    // Kept in a local so that aeffect can be cleared before the call. The object is gone once
    // effClose returns, and TearDown() must not find it.
    AEffect* record = aeffect;
    aeffect = nullptr;
    EXPECT_EQ(dispatch(record, effClose), 1);
    EXPECT_TRUE(destroyed);
}

TEST_F(VstBaseTest, ExceptionsNeverReachTheHost)
{
    // make() builds a plain ProbeEffect, so this test has to fill in aeffect itself for
    // TearDown().
    auto* effect = new ThrowingEffect(&ScriptedHost::callback, &destroyed);
    aeffect = effect->getAeffect();
    // An exception leaving the dispatcher turns into the answer 0.
    EXPECT_EQ(dispatch(aeffect, effOpen), 0);

    effect->throwInProcess = true;
    // Filled with ones so that zeros afterwards prove the buffers were silenced, not just left
    // alone.
    float l[4] = {1, 1, 1, 1};
    float r[4] = {1, 1, 1, 1};
    float* outputs[2] = {l, r};
    aeffect->processReplacing(aeffect, nullptr, outputs, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l[i], 0.0f);
        EXPECT_EQ(r[i], 0.0f);
    }

    AEffect* record = aeffect;
    aeffect = nullptr;
    EXPECT_EQ(dispatch(record, effClose), 1); // close throws; the object still goes
    EXPECT_TRUE(destroyed);
}

// What the record's functions keep from the host is counted (on any thread) and reported once
// through the message sink on the host's main thread, never on an audio thread.
TEST_F(VstBaseTest, KeptExceptionsAreCountedAndReportedOnTheMainThread)
{
    // Created before the effect so that every message the effect reports is caught.
    KrvTest::MessageCapture messages;
    ProbeEffect* effect = make();
    EXPECT_EQ(dispatch(aeffect, effOpen), 0);
    effect->throwInProcess = true;
    effect->throwInSetParameter = true;

    float l[4] = {1, 1, 1, 1};
    float r[4] = {1, 1, 1, 1};
    float* outputs[2] = {l, r};
    std::thread audio([&] {
        // The mark is what makes reportKeptExceptions() hold back below. It is removed before the
        // thread ends.
        Sunfold::MainThread::markAudioThread();
        aeffect->setParameter(aeffect, 1, 0.5f);
        aeffect->processReplacing(aeffect, nullptr, outputs, 4);
        // Reported later, on the main thread: not here.
        effect->reportKeptExceptions();
        Sunfold::MainThread::clearAudioThreadMark();
    });
    // Joining first makes the buffers and the message list free to read here without a data race.
    audio.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l[i], 0.0f);
        EXPECT_EQ(r[i], 0.0f);
    }
    // One from setParameter() and one from processReplacing(). The report attempted on the audio
    // thread neither showed a message nor lowered the count.
    EXPECT_EQ(effect->getKeptExceptionCount(), 2u);
    EXPECT_TRUE(messages.messages().empty());

    // The host is unharmed: the effect still answers, and the count shows once on an idle call.
    EXPECT_FLOAT_EQ(aeffect->getParameter(aeffect, 1), 1.25f);
    // The first idle call reports both exceptions and the second finds nothing new, hence one
    // message. No editor is attached, so reporting cannot depend on one.
    dispatch(aeffect, effEditIdle);
    dispatch(aeffect, effEditIdle);
    const auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("2 internal errors"), std::string::npos) << shown[0].text;

    // A later one is reported at effClose at the latest.
    aeffect->setParameter(aeffect, 0, 0.5f);
    AEffect* record = aeffect;
    aeffect = nullptr;
    EXPECT_EQ(dispatch(record, effClose), 1);
    ASSERT_EQ(messages.messages().size(), 2u);
    // Only what came after the first report is told: one, although three were kept in all.
    EXPECT_NE(messages.messages()[1].text.find("1 internal error"), std::string::npos);
}

TEST_F(VstBaseTest, ParameterCallsOutsideTheCountNeverReachTheEffect)
{
    ProbeEffect* effect = make();
    // Just below the range, just past it, far past it, and the smallest 32-bit value. The last is
    // written as a subtraction because 2147483648 does not fit an int before the minus sign is
    // applied.
    for (VstInt32 index : {-1, 4, 1000, -2147483647 - 1}) {
        effect->log.clear();
        aeffect->setParameter(aeffect, index, 0.5f);
        EXPECT_EQ(effect->log, "") << index;
        EXPECT_EQ(aeffect->getParameter(aeffect, index), 0.0f) << index;
        // Starts with text so that an empty string afterwards proves the dispatcher wrote a
        // terminator for the refused index.
        char text[kHostParamTextSize] = "unchanged";
        dispatch(aeffect, effGetParamName, index, 0, text);
        EXPECT_STREQ(text, "") << index;
        EXPECT_EQ(effect->log, "") << index;
    }
    // The last valid index, to show that the check does not cut off one too many.
    aeffect->setParameter(aeffect, 3, 0.5f);
    EXPECT_EQ(effect->log, "setParameter 3 0.500000");
    EXPECT_EQ(aeffect->getParameter(aeffect, 3), 3.25f);
}

// ---- Dispatcher tables -------------------------------------------------------------------------

struct DispatchCase {
    // Becomes part of the test's name, so it must be unique within its table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* what;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
    bool withPointer;
    VstIntPtr result;
    // What ProbeEffect must have logged; empty when the call must not reach a logging override.
    const char* log;
};

class DispatchTable : public VstBaseTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTable, OpcodeReachesItsOperation)
{
    const DispatchCase& c = GetParam();
    ProbeEffect* effect = make();
    // Serves as whatever the opcode expects, even as the event list for effProcessEvents. That
    // works because the probe only checks that pointer for null.
    char buffer[64] = {};
    void* ptr = c.withPointer ? buffer : nullptr;
    EXPECT_EQ(dispatch(aeffect, c.opcode, c.index, c.value, ptr, c.opt), c.result);
    EXPECT_EQ(effect->log, c.log);
}

// With two programs, setProgram 1 gets through while 2 and -1 are dropped without a log entry. For
// chunks the index selects the kind, 1 for a preset and 0 for the bank, and the value carries the
// size, 10 in the setChunk row. The prefix AudioEffect keeps these names apart from those of the
// second table, which runs the same test body.
INSTANTIATE_TEST_SUITE_P(
    AudioEffect, DispatchTable,
    ::testing::Values(
        DispatchCase{"open", effOpen, 0, 0, 0, false, 0, "open"},
        DispatchCase{"setProgram", effSetProgram, 0, 1, 0, false, 0, "setProgram 1"},
        DispatchCase{"setProgramTooHigh", effSetProgram, 0, 2, 0, false, 0, ""},
        DispatchCase{"setProgramNegative", effSetProgram, 0, -1, 0, false, 0, ""},
        DispatchCase{"getParamName", effGetParamName, 2, 0, 0, true, 0, "getParameterName 2"},
        DispatchCase{"getParamNameNoBuffer", effGetParamName, 2, 0, 0, false, 0, ""},
        DispatchCase{"sampleRate", effSetSampleRate, 0, 0, 48000.0f, false, 0, "setSampleRate 48000"},
        DispatchCase{"blockSize", effSetBlockSize, 0, 256, 0, false, 0, "setBlockSize 256"},
        DispatchCase{"suspend", effMainsChanged, 0, 0, 0, false, 0, "suspend"},
        DispatchCase{"resume", effMainsChanged, 0, 1, 0, false, 0, "resume"},
        DispatchCase{"editOpenWithoutEditor", effEditOpen, 0, 0, 0, true, 0, ""},
        DispatchCase{"identify", effIdentify, 0, 0, 0, false, vstFourCC('N', 'v', 'E', 'f'), ""},
        DispatchCase{"getChunkPreset", effGetChunk, 1, 0, 0, true, 7, "getChunk preset"},
        DispatchCase{"getChunkBank", effGetChunk, 0, 0, 0, true, 7, "getChunk bank"},
        DispatchCase{"setChunk", effSetChunk, 0, 10, 0, true, 1, "setChunk 10 bank"},
        DispatchCase{"deprecatedGetVu", effGetVu, 0, 0, 0, false, 0, ""},
        DispatchCase{"unknown", 200, 0, 0, 0, false, 0, ""}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.what); });

// Rows with an empty log rest on the result alone, such as the 77 that effSetTotalSampleToProcess
// hands straight back. In the vendorSpecific row index 3 and value 9 arrive as the two integer
// arguments, and the 5 is the probe's own answer.
INSTANTIATE_TEST_SUITE_P(
    AudioEffectX, DispatchTable,
    ::testing::Values(
        DispatchCase{"processEvents", effProcessEvents, 0, 0, 0, true, 1, "processEvents"},
        DispatchCase{"canBeAutomated", effCanBeAutomated, 1, 0, 0, false, 1, ""},
        DispatchCase{"string2parameter", effString2Parameter, 1, 0, 0, true, 0, ""},
        DispatchCase{"plugCategory", effGetPlugCategory, 0, 0, 0, false, kPlugCategUnknown, ""},
        DispatchCase{"bypass", effSetBypass, 0, 1, 0, false, 1, "setBypass on"},
        DispatchCase{"vendorSpecific", effVendorSpecific, 3, 9, 0, true, 5, "vendorSpecific 3 9"},
        DispatchCase{"canDoUnknown", effCanDo, 0, 0, 0, true, 0, ""},
        DispatchCase{"canDoWithoutText", effCanDo, 0, 0, 0, false, 0, ""},
        DispatchCase{"vstVersion", effGetVstVersion, 0, 0, 0, false, 2400, ""},
        DispatchCase{"tailSize", effGetTailSize, 0, 0, 0, false, 0, ""},
        DispatchCase{"keyDownWithoutEditor", effEditKeyDown, 65, 1, 2, false, 0, ""},
        DispatchCase{"currentMidiProgram", effGetCurrentMidiProgram, 0, 0, 0, true, -1, ""},
        DispatchCase{"totalSamples", effSetTotalSampleToProcess, 0, 77, 0, false, 77, ""},
        DispatchCase{"midiInputs", effGetNumMidiInputChannels, 0, 0, 0, false, 0, ""},
        DispatchCase{"speakerArrangement", effGetSpeakerArrangement, 0, 0, 0, false, 0, ""}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.what); });

TEST_F(VstBaseTest, GetProgramAnswersTheCurrentProgram)
{
    make();
    dispatch(aeffect, effSetProgram, 0, 1);
    EXPECT_EQ(dispatch(aeffect, effGetProgram), 1);
}

TEST_F(VstBaseTest, EditorOpcodesReachTheEditor)
{
    ProbeEffect* effect = make();
    auto* editor = new ProbeEditor(effect);
    effect->attachEditor(editor);
    // Only its address matters: it stands for the parent window that a host would pass.
    int window = 0;
    EXPECT_EQ(dispatch(aeffect, effEditOpen, 0, 0, &window), 1);
    EXPECT_TRUE(editor->isOpen());
    // Starts as a non-null pointer that is never followed, so null afterwards shows that the
    // dispatcher wrote to it. The answer is 0 because this editor supplies no rectangle.
    ERect* rect = reinterpret_cast<ERect*>(&window);
    EXPECT_EQ(dispatch(aeffect, effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    // The index becomes the character, the value the virtual key and the option the modifier, so
    // 'a', 7 and 2.0 arrive as 'a', 7 and 2.
    EXPECT_EQ(dispatch(aeffect, effEditKeyDown, 'a', 7, nullptr, 2.0f), 1);
    EXPECT_EQ(editor->lastKey.character, 'a');
    EXPECT_EQ(editor->lastKey.virt, 7);
    EXPECT_EQ(editor->lastKey.modifier, 2);
    dispatch(aeffect, effEditClose);
    EXPECT_FALSE(editor->isOpen());
}

TEST_F(VstBaseTest, SynthsAreInstrumentsAndAskForEventsOnResume)
{
    ProbeEffect* effect = make();
    // Neither a synth nor a MIDI receiver yet, so resuming must not call the host at all.
    dispatch(aeffect, effMainsChanged, 0, 1);
    EXPECT_TRUE(ScriptedHost::calls.empty());

    effect->canDoMidi = 1; // an effect that takes MIDI asks too
    dispatch(aeffect, effMainsChanged, 0, 1);
    ASSERT_EQ(ScriptedHost::calls.size(), 1u);
    EXPECT_EQ(ScriptedHost::calls[0].opcode, audioMasterWantMidi);
    EXPECT_EQ(ScriptedHost::calls[0].value, 1);

    // Switched off again so that the synth flag alone accounts for the next request.
    effect->canDoMidi = 0;
    effect->isSynth();
    ScriptedHost::reset();
    dispatch(aeffect, effMainsChanged, 0, 1);
    ASSERT_EQ(ScriptedHost::calls.size(), 1u);
    EXPECT_EQ(ScriptedHost::calls[0].opcode, audioMasterWantMidi);
    // The category follows from the synth flag as well; without it the dispatch table expects
    // kPlugCategUnknown.
    EXPECT_EQ(dispatch(aeffect, effGetPlugCategory), kPlugCategSynth);
}

TEST_F(VstBaseTest, NamesAreCutToTheirBufferAndTerminated)
{
    make();
    char name[64];
    // Filled so that the byte just past the allowed 32 can be checked for being untouched.
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(dispatch(aeffect, effGetEffectName, 0, 0, name), 1);
    EXPECT_EQ(std::strlen(name), kHostEffectNameSize - 1);
    EXPECT_EQ(name[kHostEffectNameSize], 'x'); // nothing written past the 32 bytes
}

// ---- Host queries ------------------------------------------------------------------------------

TEST_F(VstBaseTest, HostQueriesUseTheirOpcodesAndDefaults)
{
    ProbeEffect* effect = make();

    ScriptedHost::reset(0);
    EXPECT_EQ(effect->getMasterVersion(), 1); // a host answering 0 counts as version 1
    ScriptedHost::reset(2400);
    EXPECT_EQ(effect->getMasterVersion(), 2400);

    ScriptedHost::reset(-1);
    char text[] = "sizeWindow";
    EXPECT_EQ(effect->canHostDo(text), 1); // -1 counts as yes
    ScriptedHost::reset(0);
    EXPECT_EQ(effect->canHostDo(text), 0);
    EXPECT_TRUE(effect->isInputConnected(0)); // connected unless the host says otherwise
    EXPECT_EQ(ScriptedHost::calls.back().opcode, audioMasterPinConnected);
    // One opcode serves both directions: the value is 0 for an input pin and 1 for an output pin.
    EXPECT_EQ(ScriptedHost::calls.back().value, 0);
    EXPECT_TRUE(effect->isOutputConnected(1));
    EXPECT_EQ(ScriptedHost::calls.back().value, 1);

    ScriptedHost::reset(48000);
    EXPECT_EQ(effect->updateSampleRate(), 48000.0);
    // The host's answer is stored as well as returned, which is why the next query can fall back
    // on it.
    EXPECT_EQ(effect->storedSampleRate(), 48000.0f);
    ScriptedHost::reset(0);
    EXPECT_EQ(effect->updateSampleRate(), 48000.0); // no answer keeps the stored rate
    ScriptedHost::reset(256);
    EXPECT_EQ(effect->updateBlockSize(), 256);

    // Clears the earlier queries, so that exactly one call is expected from the automation below.
    ScriptedHost::reset(0);
    effect->setParameterAutomated(2, 0.75f);
    // The effect's own parameter is set as well as the host told, so a caller need not do both.
    EXPECT_EQ(effect->log, "setParameter 2 0.750000");
    ASSERT_EQ(ScriptedHost::calls.size(), 1u);
    EXPECT_EQ(ScriptedHost::calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(ScriptedHost::calls[0].index, 2);
    EXPECT_EQ(ScriptedHost::calls[0].opt, 0.75f);

    ScriptedHost::reset(0);
    // Only the request is checked: the filter must travel as the value. The returned pointer is
    // ignored.
    effect->getTimeInfo(kVstTempoValid);
    ASSERT_EQ(ScriptedHost::calls.size(), 1u);
    EXPECT_EQ(ScriptedHost::calls[0].opcode, audioMasterGetTime);
    EXPECT_EQ(ScriptedHost::calls[0].value, kVstTempoValid);
}

// Uses no fixture, so there is no TearDown() to release the effect: it must be closed by hand at
// the end. The null callback means that each answer comes from the base class's own default.
TEST(VstBaseWithoutHost, EveryQueryAnswersItsDefault)
{
    bool destroyed = false;
    auto* effect = new ProbeEffect(nullptr, &destroyed);
    EXPECT_EQ(effect->getMasterVersion(), 1);
    EXPECT_EQ(effect->getCurrentUniqueId(), 0);
    EXPECT_TRUE(effect->isInputConnected(0));
    EXPECT_EQ(effect->getTimeInfo(0), nullptr);
    EXPECT_FALSE(effect->updateDisplay());
    EXPECT_EQ(effect->updateSampleRate(), 44100.0);
    // Starts non-empty so that the empty string afterwards shows the buffer was cleared even
    // though the query failed.
    char text[64] = "x";
    EXPECT_FALSE(effect->getHostVendorString(text));
    EXPECT_STREQ(text, "");
    effect->setParameterAutomated(0, 1.0f); // no callback to call: nothing happens
    AEffect* record = effect->getAeffect();
    EXPECT_EQ(record->dispatcher(record, effClose, 0, 0, nullptr, 0), 1);
    EXPECT_TRUE(destroyed);
}

// ---- Speaker arrangements ----------------------------------------------------------------------

TEST_F(VstBaseTest, ArrangementsCopyEverySpeakerAndBoundTheirNames)
{
    ProbeEffect* effect = make();
    VstSpeakerArrangement* source = nullptr;
    ASSERT_TRUE(effect->allocateArrangement(&source, 10)); // more than the eight the record declares
    EXPECT_EQ(source->numChannels, 10);
    source->type = kSpeakerArrUserDefined;
    // The speakers beyond the declared eight lie behind the record in the same allocation. They
    // are reached by a pointer computed from the start of the block, since indexing the declared
    // array past its end is undefined.
    auto* sourceSpeakers = reinterpret_cast<VstSpeakerProperties*>(reinterpret_cast<char*>(source) +
                                                                   offsetof(VstSpeakerArrangement, speakers));
    for (int i = 0; i < 10; ++i) {
        // Each speaker gets its own letter, so a copy that mixed up or repeated entries would
        // show.
        std::memset(sourceSpeakers[i].name, 'a' + i, sizeof(sourceSpeakers[i].name)); // unterminated
        sourceSpeakers[i].azimuth = static_cast<float>(i);
        sourceSpeakers[i].type = i;
    }
    VstSpeakerArrangement* copy = nullptr;
    // Allocates the copy itself, so both arrangements have to be released separately at the end.
    ASSERT_TRUE(effect->matchArrangement(&copy, source));
    EXPECT_EQ(copy->numChannels, 10);
    EXPECT_EQ(copy->type, kSpeakerArrUserDefined);
    auto* copySpeakers = reinterpret_cast<VstSpeakerProperties*>(reinterpret_cast<char*>(copy) +
                                                                 offsetof(VstSpeakerArrangement, speakers));
    for (int i = 0; i < 10; ++i) {
        // The source has no terminator, so the copy must give up the last byte for one and keep 63
        // letters. Without it, building the std::string would read on into the next fields.
        EXPECT_EQ(std::string(copySpeakers[i].name), std::string(63, static_cast<char>('a' + i)));
        EXPECT_EQ(copySpeakers[i].azimuth, static_cast<float>(i));
        EXPECT_EQ(copySpeakers[i].type, i);
    }
    EXPECT_TRUE(effect->deallocateArrangement(&copy));
    EXPECT_EQ(copy, nullptr);
    effect->deallocateArrangement(&source);
}

// ---- Value-to-text helpers ---------------------------------------------------------------------

enum class Helper { dB, Hz, ms, Float, Int };

struct TextCase {
    // Selects the function under test; the value is converted to the argument type that function
    // takes.
    Helper helper;
    // A double holds both the float inputs and every 32-bit integer exactly.
    double value;
    // Counts characters without the terminator. It may be at most 30 here, because the test looks
    // at text[maxLen + 1] in a buffer of 32.
    VstInt32 maxLen;
    const char* text;
};

class TextHelpers : public VstBaseTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextHelpers, WriteTheExpectedText)
{
    const TextCase& c = GetParam();
    ProbeEffect* effect = make();
    char text[32];
    // The filler shows where writing stopped.
    std::memset(text, '#', sizeof(text));
    const auto v = static_cast<float>(c.value);
    switch (c.helper) {
    case Helper::dB:
        // 10.0 gives 20 * log10(10) = 20, cut to eight characters as "20.00000". Zero and negative
        // values have no logarithm and give "-oo".
        effect->dB2string(v, text, c.maxLen);
        break;
    case Helper::Hz:
        // Turns a length in samples into a frequency at the default rate: 44100 / 441 = 100. Zero
        // samples give zero instead of a division by zero.
        effect->Hz2string(v, text, c.maxLen);
        break;
    case Helper::ms:
        // 441 samples at 44100 per second last 10 milliseconds.
        effect->ms2string(v, text, c.maxLen);
        break;
    case Helper::Float:
        // The text is cut to eight characters, so 1234567.5 ends in its bare point. A number whose
        // whole part does not fit, with its sign, becomes "Huge!": 12345678 fits, while 123456789
        // and -10000000 need nine.
        effect->float2string(v, text, c.maxLen);
        break;
    case Helper::Int:
        // Converts from the double and not from v: a float would round 99999999 up to 100000000
        // and turn the largest accepted number into "Huge!". The table expects -2147483648 in
        // full, so that limit does not apply to negative integers.
        effect->int2string(static_cast<VstInt32>(c.value), text, c.maxLen);
        break;
    }
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(text[c.maxLen + 1], '#'); // terminated at maxLen at the latest, nothing beyond
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextHelpers,
    ::testing::Values(TextCase{Helper::dB, 0.0, 16, "-oo"}, TextCase{Helper::dB, -1.0, 16, "-oo"},
                      TextCase{Helper::dB, 1.0, 16, "0.000000"}, TextCase{Helper::dB, 10.0, 16, "20.00000"},
                      TextCase{Helper::Float, 1.5, 16, "1.500000"}, TextCase{Helper::Float, -1.5, 16, "-1.50000"},
                      TextCase{Helper::Float, 0.0, 16, "0.000000"}, TextCase{Helper::Float, 1.0625, 16, "1.062500"},
                      TextCase{Helper::Float, 1234567.5, 16, "1234567."},
                      TextCase{Helper::Float, 12345678.0, 16, "12345678"},
                      TextCase{Helper::Float, -1234567.0, 16, "-1234567"},
                      TextCase{Helper::Float, 123456789.0, 16, "Huge!"},
                      TextCase{Helper::Float, -10000000.0, 16, "Huge!"}, TextCase{Helper::Float, 1.5, 3, "1.5"},
                      TextCase{Helper::Float, 1.5, 0, ""}, TextCase{Helper::Int, -42, 16, "-42"},
                      TextCase{Helper::Int, 0, 16, "0"}, TextCase{Helper::Int, 99999999, 16, "99999999"},
                      TextCase{Helper::Int, 100000000, 16, "Huge!"},
                      TextCase{Helper::Int, -2147483648.0, 16, "-2147483648"},
                      TextCase{Helper::Int, 12345, 2, "12"}, TextCase{Helper::Hz, 0.0, 16, "0.000000"},
                      TextCase{Helper::Hz, 441.0, 16, "100.0000"}, TextCase{Helper::ms, 441.0, 16, "10.00000"}));

TEST(HostText, CopiesAreBoundedAndTerminated)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    // The size includes the terminator, unlike maxLen in the helpers above: 5 leaves room for four
    // letters.
    copyHostText(buffer, "abcdefghij", 5);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], '#');
    copyHostText(buffer, "", 5);
    EXPECT_STREQ(buffer, "");
    copyHostText(buffer, "abc", 0); // no room: nothing written
    EXPECT_STREQ(buffer, "");

    // The limit alone ends the read, so a host's text needs no terminator within it. A null
    // pointer reads as empty text.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(readHostText(unterminated, 3), "abc");
    EXPECT_EQ(readHostText(nullptr, 3), "");
}

} // namespace
