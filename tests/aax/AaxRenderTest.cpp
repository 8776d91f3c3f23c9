// The render procedure over the stub effect: transport, MIDI both ways, bypass, long blocks, and
// several instances in one call.
#include "aax/AdapterFixture.h"
#include "hosts/aax/AAX_CChunkDataParser.h"
#include "hosts/aax/AAX_CHostServices.h"
#include "hosts/aax/AaxIds.h"
#include "hosts/aax/VST2AAX_Parameters.h"

#include <functional>

using namespace AaxTest;

namespace {

using AaxRender = AdapterFixture;

// The stub effect keeps the time info of each piece it renders, so the test renders one block with
// the transport at rest and one with every field changed, then compares the two records.
TEST_F(AaxRender, TransportFlagsAndPositions)
{
    auto& i = instance();
    auto& t = i.transport();
    i.render(64);
    ASSERT_EQ(stub().timeInfos.size(), 1u);
    EXPECT_EQ(stub().timeInfos[0].flags, 0x3700);
    t.playing = true;
    t.looping = true;
    // Positions are given in ticks of 960000 to the quarter note and reach the effect in quarters:
    // 480000 becomes 0.5, the loop start 1.0 and the loop end 4.0.
    t.ticks = 480000;
    t.loopStart = 960000;
    t.loopEnd = 4 * 960000;
    t.tempo = 90.0;
    t.numerator = 3;
    t.denominator = 8;
    t.sampleLocation = 12345;
    i.render(64);
    const VstTimeInfo& time = stub().timeInfos[1];
    // Playing and looping add the bits 0x0002 and 0x0004 to the 0x3700 that were already set while
    // the transport stood still.
    EXPECT_EQ(time.flags, 0x3706);
    EXPECT_EQ(time.ppqPos, 0.5);
    EXPECT_EQ(time.cycleStartPos, 1.0);
    EXPECT_EQ(time.cycleEndPos, 4.0);
    EXPECT_EQ(time.tempo, 90.0);
    EXPECT_EQ(time.timeSigNumerator, 3);
    EXPECT_EQ(time.timeSigDenominator, 8);
    EXPECT_EQ(time.samplePos, 12345.0);
    EXPECT_EQ(time.sampleRate, 48000.0);
    EXPECT_EQ(time.nanoSeconds, 64.0); // the clock after the first block
}

TEST_F(AaxRender, SixHundredPacketsAllArrive)
{
    auto& i = instance();
    std::vector<AAX_CMidiPacket> packets;
    // The timestamps wrap at the block length, so packets 512 to 599 lie on frames 0 to 87 again
    // and the list is not in time order.
    for (uint32_t n = 0; n < 600; ++n)
        packets.push_back(packet(n % 512, 0x90, static_cast<uint8_t>(n % 128), 100));
    packets[7].mLength = 9; // more than the data field holds
    // Only this packet is not immediate, which is why event 7 has no flags below while its
    // neighbour carries the realtime flag.
    packets[7].mIsImmediate = false;
    i.render(512, packets);
    ASSERT_EQ(stub().receivedEvents.size(), 1u);
    const auto& events = stub().receivedEvents[0];
    ASSERT_EQ(events.size(), 600u);
    // The events keep the order of the packets. Sorted by frame, index 7 would hold an event of
    // frame 3, because the wrapped packets would move in between.
    EXPECT_EQ(events[7].deltaFrames, 7);
    EXPECT_EQ(events[7].flags, 0);
    EXPECT_EQ(events[8].flags, kVstMidiEventIsRealtime);
    // The size of the VST 2 event structure, not the length of the MIDI message in it.
    EXPECT_EQ(events[8].byteSize, 32);
    EXPECT_EQ(static_cast<uint8_t>(events[8].midiData[1]), 8);
}

TEST_F(AaxRender, LongBlockRendersInPiecesWithEventsAtTheirOffsets)
{
    auto& i = instance();
    i.transport().playing = true;
    i.transport().tempo = 120.0;
    // The effect gets at most 1024 frames at once, so each timestamp becomes an offset in its
    // piece: 1500 - 1024 = 476 and 3000 - 2048 = 952. The last packet lies past the block and is
    // moved to frame 4095, which is 1023 in the fourth piece.
    i.render(4096, {packet(0, 0x90, 60, 1), packet(1500, 0x90, 61, 1), packet(3000, 0x90, 62, 1),
                    packet(4095, 0x90, 63, 1), packet(5000, 0x90, 64, 1)});
    EXPECT_EQ(stub().processLengths, (std::vector<VstInt32>{1024, 1024, 1024, 1024}));
    ASSERT_EQ(stub().receivedEvents.size(), 4u);
    EXPECT_EQ(stub().receivedEvents[0][0].deltaFrames, 0);
    EXPECT_EQ(stub().receivedEvents[1][0].deltaFrames, 476);
    EXPECT_EQ(stub().receivedEvents[2][0].deltaFrames, 952);
    ASSERT_EQ(stub().receivedEvents[3].size(), 2u); // the late packet plays on the last frame, once
    EXPECT_EQ(stub().receivedEvents[3][0].deltaFrames, 1023);
    EXPECT_EQ(stub().receivedEvents[3][1].deltaFrames, 1023);
    ASSERT_EQ(stub().timeInfos.size(), 4u);
    // The position has to move on with each piece, although the host gives it once per block. The
    // third piece starts 2048 frames in, and at 120 BPM there are two quarters to the second,
    // giving about 0.085 quarters.
    EXPECT_EQ(stub().timeInfos[2].samplePos, 2048.0);
    EXPECT_DOUBLE_EQ(stub().timeInfos[2].ppqPos, 2048.0 / 48000.0 * 2.0);
    // The last frame of the host's buffer shows that the fourth piece was written at its own
    // offset and not over the first.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(i.output(c)[4095], 0.5f);
}

TEST_F(AaxRender, EffectMidiIsPostedWithLengthThreeAtItsPieceOffset)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = 32;
    e.deltaFrames = 5;
    e.flags = kVstMidiEventIsRealtime;
    // It is still posted with length 3, as the expectation below shows; the effect's event does
    // not say how long its message is.
    e.midiData[0] = static_cast<char>(0xC0); // a two-byte message
    e.midiData[1] = 9;
    stubConfig().midiOut = {e};
    auto& i = instance();
    // Two pieces, and the stub sends its event in each. The second one gets the start of its piece
    // added: 1024 + 5 = 1029.
    i.render(2048);
    ASSERT_EQ(i.midiOut().posted.size(), 2u);
    EXPECT_EQ(i.midiOut().posted[0].mLength, 3u);
    EXPECT_EQ(i.midiOut().posted[0].mTimestamp, 5u);
    EXPECT_EQ(i.midiOut().posted[1].mTimestamp, 1029u);
    EXPECT_EQ(i.midiOut().posted[0].mData[0], 0xC0);
    EXPECT_TRUE(i.midiOut().posted[0].mIsImmediate);
    // One more piece adds one more event. A list that kept its old entries would post them again
    // and give a higher count.
    i.render(64);
    EXPECT_EQ(i.midiOut().posted.size(), 3u); // the list was emptied
}

TEST_F(AaxRender, BypassWithoutSupportRendersSilenceWithoutTheEffect)
{
    stubConfig().canBypass = false;
    // With no inputs there is nothing to pass through, so the bypass has to produce silence.
    stubConfig().numInputs = 0;
    auto& i = instance();
    // Sets the value on the effect's parameters directly, without the request and echo through the
    // host that the product tests go through.
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
    // Leaves something in both output channels, so the zeros below can only come from the render
    // writing them.
    i.output(0)[0] = i.output(1)[100] = 1.0f;
    i.render(256);
    EXPECT_TRUE(stub().processLengths.empty());
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < 256; ++f)
            ASSERT_EQ(i.output(c)[f], 0.0f);
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 0.0, 0);
    i.render(256);
    // Exactly one piece: the effect renders again after the bypass, and the bypassed block is not
    // made up for.
    EXPECT_EQ(stub().processLengths.size(), 1u);
}

// While bypassed without the effect's own bypass the effect renders nothing, so it is handed no
// list (it would play it after the bypass): note-ons given meanwhile are dropped, and what ends
// notes or changes controllers reaches it at the start of the first piece it renders.
TEST_F(AaxRender, BypassWithoutSupportDropsNoteOnsAndKeepsTheRestForTheFirstRenderedPiece)
{
    stubConfig().canBypass = false;
    stubConfig().numInputs = 0;
    auto& i = instance();
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
    // The note-on for key 60 is to be dropped, while the note-off for key 48 has to wait for the
    // effect.
    i.render(256, {packet(10, 0x90, 60, 100), packet(20, 0x80, 48, 0)});
    // A note-on with velocity 0 is a note-off in MIDI, so the one for key 62 is kept. The one for
    // key 61 has a real velocity and is dropped, on the second channel as on the first.
    i.render(256, {packet(5, 0xB0, 64, 0), packet(6, 0x90, 62, 0), packet(7, 0x91, 61, 90)});
    // A bypassed block without events, which must not lose what is already waiting.
    i.render(256);
    EXPECT_TRUE(stub().receivedEvents.empty()) << "nothing handed over while bypassed";
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 0.0, 0);
    // This block brings a note of its own, which has to share a list with the waiting events and
    // come after them.
    i.render(256, {packet(100, 0x90, 64, 90)});
    // Nothing is left to hand over here. The single list expected below shows that the waiting
    // events were delivered once and that an empty block gives no list.
    i.render(256);
    ASSERT_EQ(stub().receivedEvents.size(), 1u);
    const auto& events = stub().receivedEvents[0];
    const std::vector<std::array<int, 3>> expected = {{0x80, 48, 0}, {0xB0, 64, 0}, {0x90, 62, 0}, {0x90, 64, 90}};
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(static_cast<uint8_t>(events[n].midiData[b]), expected[n][static_cast<std::size_t>(b)]) << n;
        // The three kept events move to frame 0, whatever their old timestamps were. The fourth
        // belongs to the rendered block and keeps its frame 100.
        EXPECT_EQ(events[n].deltaFrames, n + 1 < expected.size() ? 0 : 100) << n;
    }
}

// A long bypass with wheel movement: what waits for the effect is only what it needs when it
// renders again, in order: the note-off given meanwhile and the last value of each controller and
// of the bend, however many came.
TEST_F(AaxRender, BypassWithoutSupportKeepsEveryNoteOffAndTheLastValuesOfAnyNumberOfEvents)
{
    stubConfig().canBypass = false;
    stubConfig().numInputs = 0;
    auto& i = instance();
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
    std::vector<AAX_CMidiPacket> wheels;
    // Even turns move controller 1, odd turns the pitch bend. The last bend is turn 4999 with
    // value 7, and the controller ends at 6 in this block.
    for (int n = 0; n < 5000; ++n)
        wheels.push_back(n % 2 == 0 ? packet(0, 0xB0, 1, n & 0x7F) : packet(0, 0xE0, 0, n & 0x7F));
    // The note-off stands behind 5000 events, more than the adapter takes at once, and still may
    // not be lost.
    wheels.push_back(packet(200, 0x80, 60, 0));
    i.render(256, wheels);
    std::vector<AAX_CMidiPacket> more;
    // More movement of the same controller, so its value from the first block is out of date. The
    // last one is 1999 & 0x7F = 79.
    for (int n = 0; n < 2000; ++n)
        more.push_back(packet(n % 256, 0xB0, 1, n & 0x7F));
    i.render(256, more);
    EXPECT_TRUE(stub().receivedEvents.empty());
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 0.0, 0);
    i.render(256);
    ASSERT_EQ(stub().receivedEvents.size(), 1u);
    const auto& events = stub().receivedEvents[0];
    // The order follows the last time each entry changed. The bend and the note-off come from the
    // first block; the controller moved again in the second, so it goes to the end.
    const std::vector<std::array<int, 3>> expected = {{0xE0, 0, 4999 & 0x7F}, {0x80, 60, 0}, {0xB0, 1, 1999 & 0x7F}};
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n)
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(static_cast<uint8_t>(events[n].midiData[b]), expected[n][static_cast<std::size_t>(b)]) << n;
    // The count of dropped events belongs to the adapter's renderer and is not part of the host's
    // interface, hence the cast to the concrete class.
    auto* adapter = dynamic_cast<VST2AAX_Parameters*>(i.parameters());
    ASSERT_NE(adapter, nullptr);
    // Without this check the test could pass with the limit unreached, and would then say nothing
    // about a block that is too full.
    EXPECT_GT(adapter->Renderer().droppedInputEvents(), 0u) << "the first block held more than fits at once";
}

TEST_F(AaxRender, BypassWithoutSupportPassesInputsThrough)
{
    stubConfig().canBypass = false;
    // One input against two outputs covers both paths: output 0 gets a copy of the input, and
    // output 1, which has no partner, is silent.
    stubConfig().numInputs = 1;
    auto& i = instance();
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
    for (int f = 0; f < 32; ++f)
        i.input(0)[f] = static_cast<float>(f);
    i.render(32);
    EXPECT_EQ(i.output(0)[31], 31.0f);
    EXPECT_EQ(i.output(1)[31], 0.0f);
}

// An effect with a bypass of its own is told when the state changes and goes on rendering, in
// contrast to the tests above where the adapter stands in for it.
TEST_F(AaxRender, EffectThatCanBypassHearsOnlyTheChanges)
{
    stubConfig().canBypass = true;
    auto& i = instance();
    i.render(64);
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
    i.render(64);
    i.render(64);
    i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 0.0, 0);
    i.render(64);
    // Four blocks give two calls: none for the first, as the bypass starts off, one for on, none
    // for the block that repeats it and one for off.
    const auto calls = stub().callsOf(effSetBypass);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, 1);
    EXPECT_EQ(calls[1].value, 0);
    EXPECT_EQ(stub().processLengths.size(), 4u);
}

TEST_F(AaxRender, TwoInstancesInOneCall)
{
    auto& a = instance();
    // stub() gives the effect made last, so the reference to the first has to be taken before the
    // second instance exists.
    StubEffect& stubA = stub();
    auto& b = instance();
    StubEffect& stubB = stub();
    ASSERT_NE(&stubA, &stubB);
    // Both contexts go into a single call of the render procedure. Each effect must be processed
    // exactly once and write to the buffers of its own instance.
    AaxTestHost::AaxInstance::renderTogether({&a, &b}, 128);
    EXPECT_EQ(stubA.processLengths, (std::vector<VstInt32>{128}));
    EXPECT_EQ(stubB.processLengths, (std::vector<VstInt32>{128}));
    EXPECT_EQ(a.output(0)[127], 0.5f);
    EXPECT_EQ(b.output(1)[127], 0.5f);
}

TEST_F(AaxRender, MonoComponentOfAStereoEffectWritesOnlyTheHostsChannel)
{
    stubConfig().mono = true; // two outputs, and a mono component besides the stereo one
    ASSERT_EQ(effect().components.size(), 2u);
    // Component 0 is the mono one when the flag is set. The length of 2048 makes the render take
    // two pieces, so the scratch channel is needed more than once.
    instances_.push_back(std::make_unique<AaxTestHost::AaxInstance>(effect(), 0, 48000.0f, 2048));
    auto& mono = *instances_.back();
    ASSERT_EQ(mono.numOutputs(), 1);
    mono.render(2048); // the effect's second channel goes to scratch, not past the host's array
    EXPECT_EQ(stub().processLengths, (std::vector<VstInt32>{1024, 1024}));
    EXPECT_EQ(mono.output(0)[2047], 0.5f);
    // The silence of the bypass takes another path through the renderer and has to respect the
    // single host channel as well.
    mono.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
    mono.render(64);
    EXPECT_EQ(mono.output(0)[0], 0.0f);
}

TEST_F(AaxRender, ContextWithoutInstanceIsSkipped)
{
    auto& i = instance();
    // Three ways to have no instance: a context whose fields are all null, one whose parameters
    // field points to a null pointer, and a context pointer that is itself null.
    VST2AAX_Context empty{};
    void* nothing = nullptr;
    VST2AAX_Context nullInstance = *i.context();
    nullInstance.parameters = &nothing;
    VST2AAX_Context* contexts[] = {&empty, &nullInstance, nullptr};
    // The procedure takes a range of context pointers, with the second argument one past the last.
    // All three have to be stepped over for the call to return normally.
    i.renderProc()(contexts, contexts + 3);
    EXPECT_TRUE(stub().processLengths.empty());
}

// ---- Registration --------------------------------------------------------------------------------

using AaxRegistration = AdapterFixture;

TEST_F(AaxRegistration, DescribesOneEffectWithItsIdsAndNodes)
{
    ASSERT_EQ(registration(), AAX_SUCCESS);
    const auto& e = effect();
    // The id is put together from the maker and the product name, with a fixed prefix and suffix.
    EXPECT_EQ(e.id, "com.Maker.Stub.vst2aax");
    EXPECT_EQ(e.names, (std::vector<std::string>{"Stub"}));
    EXPECT_EQ(e.categories, (std::vector<uint32_t>{2048}));
    ASSERT_EQ(e.components.size(), 1u);
    const auto& c = e.components[0];
    EXPECT_EQ(c.property(AAX_eProperty_ManufacturerID), 0x56737450);
    EXPECT_EQ(c.property(AAX_eProperty_ProductID), stubConfig().uniqueId);
    EXPECT_EQ(c.property(AAX_eProperty_InputStemFormat), AAX_eStemFormat_Stereo);
    EXPECT_EQ(c.property(AAX_eProperty_PlugInID_Native), 0x52545354);
    EXPECT_EQ(c.property(AAX_eProperty_CanBypass), 1);
    EXPECT_FALSE(c.hasProperty(AAX_eProperty_NoEditor));
    // Fatal when missing, since the next lines read through the pointer. Fields 5, 6 and 7 are
    // MIDI in, MIDI out and the transport.
    ASSERT_NE(c.midiNode(5), nullptr);
    EXPECT_EQ(c.midiNode(5)->name, "Stub MIDI In");
    // One bit for each of the 16 MIDI channels.
    EXPECT_EQ(c.midiNode(5)->channelMask, 0xFFFFu);
    EXPECT_EQ(c.midiNode(6)->name, "Stub MIDI Out");
    EXPECT_EQ(c.midiNode(7)->type, AAX_eMIDINodeType_Transport);
    // The parameters and the editor. An effect without an editor registers one less, which the
    // table below checks.
    EXPECT_EQ(e.procs.size(), 2u);
    EXPECT_EQ(e.resources, (std::vector<std::pair<int32_t, std::string>>{{1, "PageTable.xml"}}));
    const auto* collection = library().collection();
    EXPECT_EQ(collection->manufacturer, "Maker");
    EXPECT_EQ(collection->packageNames, (std::vector<std::string>{"Stub"}));
    EXPECT_EQ(collection->packageVersion, 7u);
    // The temporary effect was never opened and is gone.
    EXPECT_TRUE(stubEffects().empty());
}

TEST_F(AaxRegistration, ComponentTable)
{
    // One row changes the stub's settings, registers it and looks at the resulting record. A
    // failed ASSERT inside check leaves only that function, so the later rows still run.
    struct Case {
        const char* name;
        std::function<void(StubConfig&)> configure;
        std::function<void(const AaxTestHost::EffectRecord&)> check;
    };
    const Case cases[] = {
        {"mono flag and two outputs: mono, then stereo", [](StubConfig& c) { c.mono = true; },
         [](const AaxTestHost::EffectRecord& e) {
             ASSERT_EQ(e.components.size(), 2u);
             EXPECT_EQ(e.components[0].property(AAX_eProperty_OutputStemFormat), AAX_eStemFormat_Mono);
             // The mono and the stereo component carry different native ids, so a host can tell
             // them apart.
             EXPECT_EQ(e.components[0].property(AAX_eProperty_PlugInID_Native), 0x52544D4E);
             EXPECT_EQ(e.components[1].property(AAX_eProperty_OutputStemFormat), AAX_eStemFormat_Stereo);
         }},
        {"six outputs: two aux stems", [](StubConfig& c) { c.numOutputs = 6; },
         [](const AaxTestHost::EffectRecord& e) {
             // Outputs 1 and 2 are the main stem, and the other four make two stereo pairs. With
             // three outputs the one left over makes no pair, so the next row expects no aux stem.
             ASSERT_EQ(e.components.size(), 1u);
             EXPECT_EQ(e.components[0].auxOutputStems, (std::vector<std::string>{"Aux Output 1", "Aux Output 2"}));
         }},
        {"three outputs: no aux stem", [](StubConfig& c) { c.numOutputs = 3; },
         [](const AaxTestHost::EffectRecord& e) { EXPECT_TRUE(e.components.at(0).auxOutputStems.empty()); }},
        {"no MIDI input: field 5 private", [](StubConfig& c) { c.receivesEvents = false; },
         [](const AaxTestHost::EffectRecord& e) {
             const auto& c = e.components.at(0);
             EXPECT_EQ(c.midiNode(5), nullptr);
             // Field 5 is still described, as private data in place of the MIDI node, and the
             // fields after it keep their numbers.
             EXPECT_EQ(c.privateData, (std::vector<std::pair<AAX_CFieldIndex, int32_t>>{{5, 8}, {8, 8}}));
             EXPECT_NE(c.midiNode(6), nullptr);
             EXPECT_NE(c.midiNode(7), nullptr);
         }},
        {"no editor: property 151 and no GUI procedure", [](StubConfig& c) { c.hasEditor = false; },
         [](const AaxTestHost::EffectRecord& e) {
             EXPECT_EQ(e.components.at(0).property(AAX_eProperty_NoEditor), 1);
             EXPECT_EQ(e.procs.count(kAaxProcEffectGUI), 0u);
             EXPECT_EQ(e.procs.count(kAaxProcEffectParameters), 1u);
         }},
        {"empty product: VST MIDI In", [](StubConfig& c) { c.product.clear(); },
         [](const AaxTestHost::EffectRecord& e) {
             // With no product name to build on, the node names start with VST.
             EXPECT_EQ(e.components.at(0).midiNode(5)->name, "VST MIDI In");
             EXPECT_EQ(e.components.at(0).midiNode(6)->name, "VST MIDI Out");
         }},
        {"not a synth: category 0", [](StubConfig& c) { c.synth = false; },
         [](const AaxTestHost::EffectRecord& e) { EXPECT_EQ(e.categories, (std::vector<uint32_t>{0})); }},
        {"no outputs: no component", [](StubConfig& c) { c.numOutputs = 0; },
         [](const AaxTestHost::EffectRecord& e) { EXPECT_TRUE(e.components.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from fresh settings, so no change leaks into the next. The test
        // framework also runs SetUp before the first row and TearDown after the last, so both have
        // to bear being called twice in a row.
        SetUp();
        c.configure(stubConfig());
        ASSERT_EQ(registration(), AAX_SUCCESS);
        c.check(effect());
        TearDown();
    }
}

TEST_F(AaxRegistration, FailuresBecomeResultCodes)
{
    uint64_t version = 0;
    EXPECT_EQ(ACFGetSDKVersion(&version), 0);
    EXPECT_EQ(version, 0x00000201007756BFull);
    // An address that is not null, so the null expected afterwards must have been written by the
    // call. The other output pointers in this test are prepared in the same way.
    IACFUnknown* out = reinterpret_cast<IACFUnknown*>(1);
    EXPECT_EQ(ACFRegisterComponent(nullptr, 0, &out), 0);
    EXPECT_EQ(out, nullptr);
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(ACFGetClassFactory(nullptr, AaxIds::IID_IACFUnknown, AaxIds::IID_IACFUnknown, &factory), -20009);
    EXPECT_EQ(factory, nullptr);

    stubConfig().throwOnCreate = true;
    // An exception must not travel into the host, so it is caught and becomes a result code. The
    // cast is needed because the literal does not fit a signed 32-bit value.
    EXPECT_EQ(registration(), static_cast<ACFRESULT>(0x8000FFFF));
    // Takes the fixture down and sets it up again, so the throwing setting does not reach the next
    // case.
    TearDown();
    SetUp();
    stubConfig().createNothing = true;
    EXPECT_EQ(registration(), AAX_ERROR_NULL_OBJECT);
    // A failed registration leaves nothing half done in the collection: no effect and no maker's
    // name.
    EXPECT_TRUE(library().collection()->effects.empty());
    EXPECT_EQ(library().collection()->manufacturer, "");
    out = reinterpret_cast<IACFUnknown*>(1);
    EXPECT_EQ(ACFRegisterPlugin(nullptr, &out), AAX_ERROR_NULL_OBJECT); // a host without a factory
    EXPECT_EQ(out, nullptr);
}

TEST_F(AaxRegistration, StartupKeepsTheTraceTarget)
{
    // Called for its effect: it loads and starts the library, and only then are there host
    // services to ask for.
    library();
    auto* services = library().host().lastHostServices();
    ASSERT_NE(services, nullptr);
    AAX_CHostServices::Trace(5, "hello %d", 42);
    EXPECT_EQ(services->traces().back(), (std::pair<int32_t, std::string>{5, "hello 42"}));
    // 600 characters go in and 511 arrive: a long message is cut, not refused.
    const std::string longText(600, 'z');
    AAX_CHostServices::Trace(1, "%s", longText.c_str());
    EXPECT_EQ(services->traces().back().second.size(), 511u);
    EXPECT_EQ(ACFStartup(nullptr), 0); // a null host ends the services
    EXPECT_EQ(AAX_CHostServices::Trace(1, "gone"), 0);
    // Still the two messages from before, so the one sent after the services ended did not reach
    // the host.
    EXPECT_EQ(services->traces().size(), 2u);
}

} // namespace
