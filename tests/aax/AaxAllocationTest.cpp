// The render path allocates nothing once a thread has rendered its first block, whatever the
// events, pieces and bypass changes (with and without the effect's own bypass).
#include "aax/AdapterFixture.h"
#include "hosts/aax/VST2AAX_Parameters.h"
#include "support/AllocationCounter.h"

using namespace AaxTest;
namespace Counter = KrvTest::AllocationCounter;

namespace {

using AaxAllocation = AdapterFixture;

TEST_F(AaxAllocation, NoAllocationAfterTheFirstBlock)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = 32;
    e.midiData[0] = static_cast<char>(0x90);
    stubConfig().midiOut = {e, e};
    stubConfig().canBypass = true;
    auto& i = instance();
    stubConfig().record = false;
    std::vector<AAX_CMidiPacket> packets;
    for (uint32_t n = 0; n < 5000; ++n) // more than one piece holds, all at its start
        packets.push_back(packet(n < 4500 ? 0 : n % 4096, 0x90, 60, 100));
    i.midiIn().setPackets(packets);
    i.midiOut().posted.reserve(100000);
    VST2AAX_Context* contexts[] = {i.context()};
    int32_t frames = 4096;
    i.context()->bufferLength = &frames;
    i.renderProc()(contexts, contexts + 1); // the thread's first block

    Counter::reset();
    Counter::setCounting(true);
    i.transport().playing = true;
    for (int block = 0; block < 8; ++block) {
        if (block == 3) {
            Counter::setCounting(false);
            i.parameters()->UpdateParameterNormalizedValue("MasterBypassID", 1.0, 0);
            Counter::setCounting(true);
        }
        frames = block % 2 == 0 ? 4096 : 100;
        i.renderProc()(contexts, contexts + 1);
    }
    Counter::setCounting(false);
    EXPECT_EQ(Counter::allocations(), 0);
    auto* adapter = dynamic_cast<VST2AAX_Parameters*>(i.parameters());
    ASSERT_NE(adapter, nullptr);
    EXPECT_GT(adapter->Renderer().droppedInputEvents(), 0u); // counted, not grown
    EXPECT_EQ(adapter->Renderer().eventCapacity(), 4096);

    // An effect without a bypass of its own: while bypassed the renderer keeps what ends notes and
    // the controllers' last values of every block, in place.
    stubConfig().canBypass = false;
    auto& j = instance();
    VST2AAX_Context* others[] = {j.context()};
    j.context()->bufferLength = &frames;
    std::vector<AAX_CMidiPacket> wheels;
    for (uint32_t n = 0; n < 5000; ++n)
        wheels.push_back(packet(n % 4096, n % 3 == 0 ? 0x80 : 0xB0, uint8_t(n % 128), uint8_t(n % 100)));
    j.midiIn().setPackets(wheels);
    j.midiOut().posted.reserve(100000);
    frames = 4096;
    j.renderProc()(others, others + 1); // the thread's first block with this instance
    Counter::reset();
    Counter::setCounting(true);
    for (int block = 0; block < 6; ++block) {
        if (block == 1 || block == 4) {
            Counter::setCounting(false);
            j.parameters()->UpdateParameterNormalizedValue("MasterBypassID", block == 1 ? 1.0 : 0.0, 0);
            Counter::setCounting(true);
        }
        j.renderProc()(others, others + 1);
    }
    Counter::setCounting(false);
    EXPECT_EQ(Counter::allocations(), 0);
}

} // namespace
