// The adapter over the stub effect: parameters, chunks, the host callback and its guard, the
// effect-parameters base, the GUI object with a fake container, and registration.
#include "aax/AdapterFixture.h"
#include "aax/AaxTestSupport.h"
#include "hosts/aax/AaxIds.h"
#include "hosts/aax/VST2AAX_GUI.h"
#include "hosts/aax/VST2AAX_Parameters.h"

#include <atomic>
#include <thread>

using namespace AaxTest;
using AaxTestHost::ViewContainer;

namespace {

// Drops the result code, so it suits only indexes known to exist; the check past the end calls the
// interface directly.
std::string idAt(AAX_IEffectParameters* p, int32_t index)
{
    AAX_CString id;
    p->GetParameterIDFromIndex(index, &id);
    return id.Get();
}

// ---- Parameters ----------------------------------------------------------------------------------

using AaxAdapter = AdapterFixture;

// The stub effect has three parameters, whose ids are built from their indexes; the bypass follows
// them at index 3, which makes four.
TEST_F(AaxAdapter, MirrorsEachVstParameterAndAddsTheMasterBypassLast)
{
    auto& i = instance();
    int32_t count = 0;
    i.parameters()->GetNumberOfParameters(&count);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(idAt(i.parameters(), 0), "ctl0000");
    EXPECT_EQ(idAt(i.parameters(), 1), "ctl0001");
    EXPECT_EQ(idAt(i.parameters(), 2), "ctl0002");
    EXPECT_EQ(idAt(i.parameters(), 3), "MasterBypassID");
    AAX_CString text;
    // Index 4 equals the count, so it is the first one past the end.
    EXPECT_EQ(i.parameters()->GetParameterIDFromIndex(4, &text), AAX_ERROR_INVALID_PARAMETER_ID);
    i.parameters()->GetMasterBypassParameter(&text);
    EXPECT_STREQ(text.Get(), "MasterBypassID");
    double value = 0;
    i.parameters()->GetParameterNormalizedValue("ctl0001", &value);
    // The value began as a float, and 0.2f widened to double is not the double 0.2, so the
    // comparison is made in float.
    EXPECT_FLOAT_EQ(static_cast<float>(value), 0.2f); // the effect's value after opening
    int32_t steps = 0;
    i.parameters()->GetParameterNumberOfSteps("ctl0000", &steps);
    EXPECT_EQ(steps, 1000);
    i.parameters()->GetParameterNumberOfSteps("MasterBypassID", &steps);
    EXPECT_EQ(steps, 2);
    // The effect was opened and turned on once, at the host's rate and a block of 1024.
    EXPECT_EQ(stub().callsOf(effOpen).size(), 1u);
    // Asserted rather than expected, because the next line indexes the recorded call.
    ASSERT_EQ(stub().callsOf(effSetBlockSize).size(), 1u);
    EXPECT_EQ(stub().callsOf(effSetBlockSize)[0].value, 1024);
    EXPECT_EQ(stub().callsOf(effSetSampleRate)[0].opt, 48000.0f);
    EXPECT_TRUE(stub().hostSaidAax);
}

TEST_F(AaxAdapter, HostValueUpdatesReachTheEffectButNeverTheBypass)
{
    auto& i = instance();
    i.parameters()->UpdateParameterNormalizedValue("ctl0002", 0.75, 0);
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
    // Two updates but one recorded call: the bypass value stayed in the adapter.
    ASSERT_EQ(stub().setParameterCalls.size(), 1u);
    EXPECT_EQ(stub().setParameterCalls[0], (std::pair<VstInt32, float>(2, 0.75f)));
    EXPECT_EQ(i.parameters()->UpdateParameterNormalizedValue("nope", 0.5, 0), AAX_ERROR_INVALID_PARAMETER_ID);
    int32_t changes = 0;
    i.parameters()->GetNumberOfChanges(&changes);
    // The bypass counts as a change although the effect did not hear of it; the refused id does
    // not count.
    EXPECT_EQ(changes, 2);
}

TEST_F(AaxAdapter, DisplayTextIsTheEffectsCurrentTextForAnyValue)
{
    auto& i = instance();
    AAX_CString text;
    // The text is that of the effect's current value 0.1, not of the 0.9 passed in.
    EXPECT_EQ(i.parameters()->GetParameterStringFromValue("ctl0000", 0.9, &text, 8), AAX_SUCCESS);
    EXPECT_STREQ(text.Get(), "0.100");
    double value = 0;
    // Even a well-formed number is refused, so text entry does not work for the effect's
    // parameters.
    EXPECT_EQ(i.parameters()->GetParameterValueFromString("ctl0000", &value, AAX_CString("0.5")),
              AAX_ERROR_INVALID_STRING_CONVERSION);
    // The bypass, by contrast, does convert the value it is given: it was not switched on here,
    // yet 1.0 reads "on".
    EXPECT_EQ(i.parameters()->GetParameterStringFromValue("MasterBypassID", 1.0, &text, 8), AAX_SUCCESS);
    EXPECT_STREQ(text.Get(), "on");
}

TEST_F(AaxAdapter, RelativeChangesClampAndWaitForTheHost)
{
    auto& i = instance();
    i.parameters()->UpdateParameterNormalizedValue("ctl0000", 0.9, 0);
    // 0.9 + 0.3 would be 1.2, which clamps to 1.0. The call just files a request with the host, so
    // the old value still reads back until idle() runs.
    EXPECT_EQ(i.parameters()->SetParameterNormalizedRelative("ctl0000", 0.3), AAX_SUCCESS);
    double value = 0;
    i.parameters()->GetParameterNormalizedValue("ctl0000", &value);
    EXPECT_FLOAT_EQ(static_cast<float>(value), 0.9f); // the host has not answered yet
    i.idle();
    i.parameters()->GetParameterNormalizedValue("ctl0000", &value);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(stub().params[0], 1.0f);
}

TEST_F(AaxAdapter, NameOfLengthPicksTheLongestLineThatFits)
{
    auto& i = instance();
    AAX_IParameter* p = nullptr;
    ASSERT_EQ(i.parameters()->GetParameter("ctl0001", &p), AAX_SUCCESS);
    p->SetName(AAX_CString("Long name\nShort"));
    struct Case {
        int32_t length;
        const char* name;
    };
    // At 20 the whole name of 15 characters fits and comes back with its line break. At 6 the
    // first line (9) is too long and the second (5) fits. At 3 neither fits, so the first line is
    // cut to "Lon", and at 0 nothing is left.
    for (const Case& c : {Case{20, "Long name\nShort"}, Case{6, "Short"}, Case{3, "Lon"}, Case{0, ""}}) {
        AAX_CString name;
        EXPECT_EQ(i.parameters()->GetParameterNameOfLength("ctl0001", &name, c.length), AAX_SUCCESS);
        // The length is printed on failure to show which case broke.
        EXPECT_STREQ(name.Get(), c.name) << c.length;
    }
    EXPECT_EQ(i.parameters()->GetParameterNameOfLength("ctl0001", nullptr, 4), AAX_ERROR_INVALID_STRING_CONVERSION);
}

TEST_F(AaxAdapter, ManagerRefusesNullAndDuplicateIds)
{
    AAX_CParameterManager manager;
    // Makes a fresh heap object for each call, because AddParameter takes ownership even when it
    // refuses.
    auto make = [](const char* id) {
        return new AAX_CParameter<bool>(id, AAX_CString("x"), false, AAX_CBinaryTaperDelegate<bool>(),
                                        AAX_CBinaryDisplayDelegate<bool>("no", "yes"), true);
    };
    EXPECT_TRUE(manager.AddParameter(make("a")));
    // Kept to show below that the refused duplicate did not replace the original.
    AAX_IParameter* first = manager.GetParameter(0);
    EXPECT_FALSE(manager.AddParameter(make("a"))); // deleted, not leaked (LSan)
    EXPECT_FALSE(manager.AddParameter(nullptr));
    EXPECT_EQ(manager.NumParameters(), 1);
    EXPECT_EQ(manager.GetParameterByID("a"), first);
    EXPECT_EQ(manager.GetParameterIndex("b"), -1);
    EXPECT_EQ(manager.GetParameterByID(nullptr), nullptr);
}

// ---- Object model --------------------------------------------------------------------------------

TEST_F(AaxAdapter, QueryAnswersOwnIdsThePrivateUnknownAndNothingElse)
{
    library();
    // Created directly rather than through an instance, so the test holds the first reference and
    // can check the final count itself.
    IACFUnknown* unknown = VST2AAX_Parameters::Create();
    ASSERT_NE(unknown, nullptr);
    // privateUnknown tells whether the answer must be the very pointer that Create() returned; the
    // other interfaces must answer with a different one.
    struct Case {
        acfUID iid;
        ACFRESULT result;
        bool privateUnknown;
    };
    const Case cases[] = {
        {AaxIds::IID_EffectParameters, ACF_OK, false},
        {AaxIds::IID_EffectParametersV2, ACF_OK, false},
        {AaxIds::IID_IACFUnknown, ACF_OK, true},
        {AaxIds::IID_EffectGUI, ACF_E_NOINTERFACE, false},
        {AaxIds::IID_Controller, ACF_E_NOINTERFACE, false},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value, so that a refusal can be seen to clear it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(unknown->QueryInterface(c.iid, &out), c.result);
        if (c.result != ACF_OK) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        if (c.privateUnknown)
            EXPECT_EQ(out, unknown);
        else
            EXPECT_NE(out, unknown);
        // Each successful query added a reference; without this release the last check could not
        // reach zero.
        static_cast<IACFUnknown*>(out)->Release();
    }
    EXPECT_EQ(unknown->Release(), 0u);
}

// The answer falls from 2 to 1 to 0 as the GUI and then the parameters object go away, and zero is
// what lets the library unload.
TEST_F(AaxAdapter, CanUnloadOnlyWhenEveryObjectIsGone)
{
    auto& i = instance();
    // The GUI has to exist at this point, or the count below would not be 2.
    ASSERT_NE(i.gui(), nullptr);
    EXPECT_EQ(ACFCanUnloadNow(nullptr), 2);
    i.releaseGui();
    EXPECT_EQ(ACFCanUnloadNow(nullptr), 1);
    // Gives up the parameters object, the last one alive.
    instances_.clear();
    EXPECT_EQ(ACFCanUnloadNow(nullptr), 0);
}

TEST_F(AaxAdapter, FactoryWithoutEffectOrThrowingGivesNoObject)
{
    library();
    stubConfig().createNothing = true;
    EXPECT_EQ(VST2AAX_Parameters::Create(), nullptr);
    // Switched off again so that the second null result can come only from the exception, which
    // must not reach the caller.
    stubConfig().createNothing = false;
    stubConfig().throwOnCreate = true;
    EXPECT_EQ(VST2AAX_Parameters::Create(), nullptr);
}

TEST_F(AaxAdapter, FieldDataGetsThePointerOnlyIntoEightBytes)
{
    auto& i = instance();
    alignas(8) unsigned char block[8];
    // A fill other than zero makes both cleared and untouched bytes visible.
    std::memset(block, 0xAB, sizeof block);
    // Four bytes cannot hold the pointer, so they are just cleared.
    i.parameters()->ResetFieldData(kFieldParameters, block, 4);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[4], 0xAB); // nothing past the size
    i.parameters()->ResetFieldData(kFieldParameters, block, 8);
    void* stored = nullptr;
    std::memcpy(&stored, block, 8);
    EXPECT_NE(stored, nullptr);
    // The block still holds the pointer from the call before, so reading null proves that this
    // field was cleared.
    i.parameters()->ResetFieldData(kFieldMidiIn, block, 8);
    std::memcpy(&stored, block, 8);
    EXPECT_EQ(stored, nullptr);
}

TEST_F(AaxAdapter, PreviewNotificationReadsItsFlagOnlyFromFourBytes)
{
    auto& i = instance();
    const uint32_t preview = aaxFourCC('A', 'S', 'P', 'v');
    // Two bytes long on purpose: reading a four-byte flag from it would run past the variable. The
    // second call claims four bytes but passes null, and both must be accepted.
    const uint16_t shortFlag = 1;
    EXPECT_EQ(i.parameters()->NotificationReceived(preview, &shortFlag, 2), AAX_SUCCESS);
    EXPECT_EQ(i.parameters()->NotificationReceived(preview, nullptr, 4), AAX_SUCCESS);
}

// ---- Chunks --------------------------------------------------------------------------------------

TEST_F(AaxAdapter, ChunkTableWithAndWithoutProgramChunks)
{
    for (bool chunks : {true, false}) {
        // Called by hand to give each round a fresh fixture, on top of the calls googletest makes
        // itself. The configuration has to be set after it and before instance() builds the
        // adapter.
        SetUp();
        stubConfig().programChunks = chunks;
        auto& i = instance();
        int32_t count = 0;
        i.parameters()->GetNumberOfChunks(&count);
        EXPECT_EQ(count, chunks ? 2 : 1);
        uint32_t id = 1;
        EXPECT_EQ(i.parameters()->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
        EXPECT_EQ(id, kAaxControlsChunkId);
        // The effect's chunk id is answered at index 1 even when the count is 1; without program
        // chunks it is GetChunkSize below that refuses it.
        EXPECT_EQ(i.parameters()->GetChunkIDFromIndex(1, &id), AAX_SUCCESS);
        EXPECT_EQ(id, static_cast<uint32_t>(stubConfig().uniqueId));
        EXPECT_EQ(i.parameters()->GetChunkIDFromIndex(2, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
        EXPECT_EQ(id, 0u);
        uint32_t size = 0;
        const uint32_t plugin = static_cast<uint32_t>(stubConfig().uniqueId);
        EXPECT_EQ(i.parameters()->GetChunkSize(plugin, &size), chunks ? AAX_SUCCESS : AAX_ERROR_INVALID_CHUNK_ID);
        EXPECT_EQ(i.parameters()->GetChunkSize(0x12345678, &size), AAX_ERROR_INVALID_CHUNK_ID);
        TearDown();
    }
}

TEST_F(AaxAdapter, PluginChunkCarriesTheEffectsStateBothWays)
{
    // One answer serves both the size request and the read, so the 7 bytes reported are the 7
    // bytes copied.
    stubConfig().chunkAnswers = {"state-1"};
    auto& i = instance();
    const uint32_t id = static_cast<uint32_t>(stubConfig().uniqueId);
    uint32_t size = 0;
    ASSERT_EQ(i.parameters()->GetChunkSize(id, &size), AAX_SUCCESS);
    EXPECT_EQ(size, 7u);
    ChunkBuffer chunk(size);
    ASSERT_EQ(i.parameters()->GetChunk(id, chunk.get()), AAX_SUCCESS);
    EXPECT_EQ(chunk.get()->fSize, 7);
    EXPECT_STREQ(chunk.get()->fName, "Plugin Chunk");
    EXPECT_EQ(std::string(chunk.get()->fData, 7), "state-1");
    ASSERT_EQ(i.parameters()->SetChunk(id, chunk.get()), AAX_SUCCESS);
    EXPECT_EQ(stub().restoredChunk, "state-1");
    // The record carries its own length, so a negative one must be refused before it is used for
    // the data.
    chunk.get()->fSize = -1;
    EXPECT_EQ(i.parameters()->SetChunk(id, chunk.get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
}

TEST_F(AaxAdapter, LongerSecondChunkAnswerWritesNothing)
{
    // The effect answers 5 bytes when asked for the size and 17 when asked for the data, as if its
    // state had grown in between.
    stubConfig().chunkAnswers = {"short", "much longer state"};
    auto& i = instance();
    const uint32_t id = static_cast<uint32_t>(stubConfig().uniqueId);
    uint32_t size = 0;
    ASSERT_EQ(i.parameters()->GetChunkSize(id, &size), AAX_SUCCESS);
    std::vector<unsigned char> record(kAaxChunkHeaderSize + size, 0xEE); // exactly the size reported
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
    EXPECT_EQ(i.parameters()->GetChunk(id, chunk), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    // The first data byte keeps its fill, so not even a shortened copy was written.
    EXPECT_EQ(record[kAaxChunkHeaderSize], 0xEE);
}

TEST_F(AaxAdapter, ControlsChunkRoundTripsAndLeavesOutTheBypass)
{
    auto& i = instance();
    i.parameters()->UpdateParameterNormalizedValue("ctl0000", 0.5, 0);
    // Switched on so that the bypass has a changed state to leave out of the chunk.
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
    uint32_t size = 0;
    ASSERT_EQ(i.parameters()->GetChunkSize(kAaxControlsChunkId, &size), AAX_SUCCESS);
    // Each entry takes 12 bytes of key and 8 of value; three of them and the 4 bytes in front make
    // 64.
    EXPECT_EQ(size, 4u + 3 * 20); // three doubles, keys of 12 bytes
    ChunkBuffer chunk(size);
    // CompareActiveChunk gets no id argument, so the record itself must carry it.
    chunk.get()->fChunkID = kAaxControlsChunkId;
    ASSERT_EQ(i.parameters()->GetChunk(kAaxControlsChunkId, chunk.get()), AAX_SUCCESS);
    EXPECT_STREQ(chunk.get()->fName, "Complete Controls State");
    EXPECT_EQ(chunk.get()->fVersion, -1);
    const auto bytes = chunk.bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("MasterBypassID"), std::string::npos);
    // The 'elck' of the 3-parameter stub, written by hand from the byte format.
    EXPECT_EQ(bytes, hexBytes("01010101"
                              "645f63746c303030 30000000 3FE0000000000000"
                              "645f63746c303030 31000000 3FC99999A0000000"
                              "645f63746c303030 32000000 3FD3333340000000"));

    // A new instance starts with ctl0000 at 0.1 while the chunk holds 0.5, so the two must differ
    // until the chunk is restored.
    auto& second = instance();
    bool equal = true;
    second.parameters()->CompareActiveChunk(chunk.get(), &equal);
    EXPECT_FALSE(equal);
    ASSERT_EQ(second.parameters()->SetChunk(kAaxControlsChunkId, chunk.get()), AAX_SUCCESS);
    second.idle(); // the host answers the set-value requests
    second.parameters()->CompareActiveChunk(chunk.get(), &equal);
    EXPECT_TRUE(equal);
    EXPECT_EQ(stub().params[0], 0.5f);
}

TEST_F(AaxAdapter, CompareActiveChunkCases)
{
    auto& i = instance();
    // The expected answers alternate from this false onwards, so a call that leaves the flag alone
    // fails its check.
    bool equal = false;
    // A chunk with an id the adapter does not know counts as equal.
    ChunkBuffer foreign = ChunkBuffer::withData(hexBytes("01010101"), 0x41424344);
    i.parameters()->CompareActiveChunk(foreign.get(), &equal);
    EXPECT_TRUE(equal);
    AAX_CChunkDataParser parser; // ctl0002 missing
    // Float literals on purpose: the adapter's values come from floats, and 0.1f widened to double
    // differs from 0.1.
    parser.AddDouble("ctl0000", 0.1f);
    parser.AddDouble("ctl0001", 0.2f);
    ChunkBuffer missing(static_cast<size_t>(parser.GetChunkDataSize()));
    parser.GetChunkData(missing.get());
    missing.get()->fChunkID = kAaxControlsChunkId;
    // The two values present both match, so it is the missing third that makes the chunk unequal.
    i.parameters()->CompareActiveChunk(missing.get(), &equal);
    EXPECT_FALSE(equal);
    parser.AddDouble("ctl0002", 0.3f);
    // Sized anew, because the added entry made the data longer.
    ChunkBuffer complete(static_cast<size_t>(parser.GetChunkDataSize()));
    parser.GetChunkData(complete.get());
    complete.get()->fChunkID = kAaxControlsChunkId;
    i.parameters()->CompareActiveChunk(complete.get(), &equal);
    EXPECT_TRUE(equal);
}

// ---- Host callback -------------------------------------------------------------------------------

TEST_F(AaxAdapter, CallbackAnswersWithoutAnInstance)
{
    struct Case {
        VstInt32 opcode;
        const char* text;
        VstIntPtr answer;
    };
    const Case cases[] = {
        {audioMasterVersion, nullptr, 2048},
        {audioMasterWantMidi, nullptr, 0},
        {audioMasterGetCurrentProcessLevel, nullptr, 0},
        {audioMasterCanDo, "sendVstEvents", 1},
        {audioMasterCanDo, "sendVstMidiEvent", 1},
        {audioMasterCanDo, "sendVstTimeInfo", 1},
        {audioMasterCanDo, "receiveVstEvents", 1},
        {audioMasterCanDo, "receiveVstMidiEvent", 1},
        {audioMasterCanDo, "acceptIOChanges", 1},
        {audioMasterCanDo, "reportConnectionChanges", 1},
        {audioMasterCanDo, "sizeWindow", 0},
        {audioMasterGetTime, nullptr, 0},
        {audioMasterAutomate, nullptr, 0},
        {audioMasterIdle, nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VST2AAX_HostCallback(nullptr, c.opcode, 0, 0, const_cast<char*>(c.text), 0), c.answer)
            << c.opcode << " " << (c.text ? c.text : "");
    char vendor[64] = {};
    EXPECT_EQ(VST2AAX_HostCallback(nullptr, audioMasterGetVendorString, 0, 0, vendor, 0), 1);
    EXPECT_STREQ(vendor, "VST2AAX");
}

TEST_F(AaxAdapter, EffectRequestsBecomeParameterCalls)
{
    auto& i = instance();
    auto& log = i.controller().automation();
    stub().host(audioMasterBeginEdit, 1);
    stub().host(audioMasterAutomate, 1, 0, nullptr, 0.25f);
    stub().host(audioMasterEndEdit, 1);
    // Neither index 3 nor -1 may log a line; if one did, the last five lines below would not
    // match.
    stub().host(audioMasterAutomate, 3, 0, nullptr, 1.0f); // the bypass is not the effect's
    stub().host(audioMasterAutomate, -1, 0, nullptr, 1.0f);
    const auto lines = log.log();
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    // Begin and end give one touch and one release; the automation between them brings its own
    // touch, set and release, so the touches nest.
    EXPECT_EQ(tail, (std::vector<std::string>{"touch ctl0001", "touch ctl0001", "set ctl0001 0.25",
                                               "release ctl0001", "release ctl0001"}));
    // With an instance behind the effect the time request gives a non-zero answer, where a null
    // effect gets 0.
    EXPECT_NE(stub().host(audioMasterGetTime), 0);
    stub().setInitialDelay(64);
    // The new delay reaches the controller once the effect says that its setup changed.
    stub().host(audioMasterIOChanged);
    EXPECT_EQ(i.controller().latency(), 64);
    // Changed behind the adapter's back; the display request makes it notice the new value and
    // pass it to the host.
    stub().params[2] = 0.9f;
    stub().host(audioMasterUpdateDisplay);
    EXPECT_EQ(log.log().back(), "release ctl0002");
    EXPECT_EQ(stub().host(audioMasterSizeWindow, 10, 20), 0); // no editor object: nothing
}

// The log hook runs in the middle of a request, which lets the test act while the guard is held.
// The other thread is joined inside the hook, so its request has to be dropped at once: if it
// waited for the guard, the test would hang.
TEST_F(AaxAdapter, GuardNestsOnItsThreadAndDropsOtherThreads)
{
    auto& i = instance();
    auto& delegate = i.controller().automation();
    std::atomic<bool> otherDone{false};
    StubEffect* effect = &stub();
    delegate.onLog = [&](const std::string& line) {
        // Also ends the recursion, since the nested request logs a line and so enters this hook
        // again.
        if (line != "touch ctl0000")
            return;
        // Inside a guarded request: a nested request on this thread passes...
        effect->host(audioMasterEndEdit, 2);
        // ...but the outer request still holds the guard against another thread.
        std::thread([&] {
            effect->host(audioMasterAutomate, 1, 0, nullptr, 0.7f);
            otherDone = true;
        }).join();
    };
    effect->host(audioMasterBeginEdit, 0);
    // Removed because it refers to locals of this test and is not wanted for the later request.
    delegate.onLog = nullptr;
    // Without proof that the other thread ran, the missing "set" line below would show nothing.
    ASSERT_TRUE(otherDone);
    const auto lines = delegate.log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "release ctl0002"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "set ctl0001 0.7"), lines.end()); // dropped
    EXPECT_EQ(stub().params[1], 0.2f);
    // Released at the outermost exit: another thread gets through now.
    std::thread([&] { effect->host(audioMasterEndEdit, 1); }).join();
    // The one earlier request for ctl0001 was dropped, so this line must come from the second
    // thread.
    const auto after = delegate.log();
    EXPECT_NE(std::find(after.begin(), after.end(), "release ctl0001"), after.end());
}

// ---- GUI with a fake container -------------------------------------------------------------------

class AaxGui : public AdapterFixture {
protected:
    AAX_IEffectGUI* gui()
    {
        auto& i = instance();
        return i.gui();
    }
    // Picks the open and close calls in the order they came, so tests can compare the sequence
    // without the other opcodes.
    std::vector<VstInt32> editorCalls()
    {
        std::vector<VstInt32> out;
        for (const StubCall& c : stub().calls)
            if (c.opcode == effEditOpen || c.opcode == effEditClose)
                out.push_back(c.opcode);
        return out;
    }
};

TEST_F(AaxGui, ViewSizeComesFromTheEditorRectangle)
{
    AAX_IEffectGUI* g = gui();
    ASSERT_NE(g, nullptr);
    AAX_Point size{};
    ASSERT_EQ(g->GetViewSize(&size), AAX_SUCCESS);
    // The vertical part is the height and the horizontal part the width.
    EXPECT_EQ(size.vert, 400.0f);
    EXPECT_EQ(size.horz, 600.0f);
    EXPECT_EQ(g->TimerWakeup(), AAX_SUCCESS);
    EXPECT_EQ(stub().callsOf(effEditIdle).size(), 1u);
    EXPECT_EQ(g->SetViewContainer(nullptr), AAX_SUCCESS); // none held: nothing to close
    EXPECT_TRUE(stub().callsOf(effEditClose).empty());
}

TEST_F(AaxGui, DrawTruncatesTheDirtyRectangle)
{
    AAX_IEffectGUI* g = gui();
    AAX_Rect rect{10.7f, 20.2f, 30.0f, 40.0f};
    g->Draw(&rect);
    ASSERT_EQ(stub().drawn.size(), 1u);
    const ERect& e = stub().drawn[0];
    // The rectangle holds top, left, width and height, so the bottom is 10.7 + 40 = 50.7 and the
    // right edge 20.2 + 30 = 50.2. Both are cut to 50, not rounded.
    EXPECT_EQ((std::vector<int>{e.top, e.left, e.bottom, e.right}), (std::vector<int>{10, 20, 50, 50}));
}

TEST_F(AaxGui, HighlightSendsTheColourAndIndex)
{
    AAX_IEffectGUI* g = gui();
    g->SetControlHighlightInfo("ctl0001", true, 2);
    g->SetControlHighlightInfo("ctl0001", false, 2);
    // An unknown id is still passed on, with -1 in place of the parameter index.
    g->SetControlHighlightInfo("unknown", true, 2);
    const auto calls = stub().callsOf(effVendorSpecific);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].index, VST2AAX_GUI::kVendorSpecificHighlight);
    EXPECT_EQ(calls[0].value, 1);
    // The colour is 2 in both calls; switching the highlight on adds 256, which gives 258.
    EXPECT_EQ(calls[0].opt, 258.0f);
    EXPECT_EQ(calls[1].opt, 2.0f);
    EXPECT_EQ(calls[2].value, -1);
}

TEST_F(AaxGui, ReplacedContainerClosesBeforeOpeningAndTypeZeroOpensNothing)
{
    AAX_IEffectGUI* g = gui();
    // The handles are made-up numbers; the stub needs no real window.
    auto* first = new ViewContainer(AAX_eViewContainer_Type_NativeWindow, reinterpret_cast<void*>(0x1234));
    auto* second = new ViewContainer(AAX_eViewContainer_Type_NativeWindow, reinterpret_cast<void*>(0x5678));
    auto* none = new ViewContainer(AAX_eViewContainer_Type_NULL, nullptr);
    g->SetViewContainer(first);
    g->SetViewContainer(second);
    // The old editor closes before the new one opens, so two are not open at once.
    EXPECT_EQ(editorCalls(), (std::vector<VstInt32>{effEditOpen, effEditClose, effEditOpen}));
    g->SetViewContainer(none);
    g->SetViewContainer(nullptr);
    // The type-0 container opened nothing; letting it go still closes, as any container does.
    EXPECT_EQ(editorCalls(),
              (std::vector<VstInt32>{effEditOpen, effEditClose, effEditOpen, effEditClose, effEditClose}));
    // Gives back the test's own references, once the GUI has let go of its containers.
    first->Release();
    second->Release();
    none->Release();
}

TEST_F(AaxGui, SizeRequestsAndParameterMouseReachTheContainer)
{
    AAX_IEffectGUI* g = gui();
    auto* container = new ViewContainer(AAX_eViewContainer_Type_NativeWindow, reinterpret_cast<void*>(0x1));
    g->SetViewContainer(container);
    EXPECT_EQ(stub().host(audioMasterSizeWindow, 300, 200), 0);
    ASSERT_EQ(container->sizes.size(), 1u);
    // The container is given the editor rectangle's height of 400, not a number from the request's
    // 300 and 200.
    EXPECT_EQ(container->sizes[0].vert, 400.0f);
    EXPECT_EQ(stub().host(audioMasterVendorSpecific, 1, vstFourCC('v', '2', 'a', 'x')), 1);
    // With the press unimplemented the adapter tries the release too, and that answer decides the
    // result. Hence the log holds one press for the first request, then a press and a release for
    // the second.
    container->mouseDownAnswer = AAX_ERROR_UNIMPLEMENTED;
    EXPECT_EQ(stub().host(audioMasterVendorSpecific, 1, vstFourCC('v', '2', 'a', 'x')), 1); // the up answers
    EXPECT_EQ(container->mouse, (std::vector<std::string>{"down ctl0001", "down ctl0001", "up ctl0001"}));
    g->SetViewContainer(nullptr);
    container->Release();
}

// Created without a parameters object, the GUI has no effect to reach. Initialize tells a null
// container from one that cannot supply the parameters, and later calls must fail with an error
// code rather than crash.
TEST_F(AaxGui, NoEffectParametersMeansNoInitialisation)
{
    library();
    IACFUnknown* unknown = VST2AAX_GUI::Create();
    void* out = nullptr;
    ASSERT_EQ(unknown->QueryInterface(AaxIds::IID_EffectGUI, &out), ACF_OK);
    auto* g = static_cast<AAX_IEffectGUI*>(out);
    EXPECT_EQ(g->Initialize(nullptr), AAX_ERROR_NULL_ARGUMENT);
    auto* container = new ViewContainer(AAX_eViewContainer_Type_NativeWindow, nullptr);
    EXPECT_EQ(g->Initialize(container), AAX_ERROR_NULL_OBJECT);
    AAX_Point size{};
    EXPECT_EQ(g->GetViewSize(&size), AAX_ERROR_NULL_OBJECT);
    container->Release();
    // Two references are held, one from QueryInterface and one from Create(), and both are given
    // back.
    g->Release();
    unknown->Release();
}

} // namespace
