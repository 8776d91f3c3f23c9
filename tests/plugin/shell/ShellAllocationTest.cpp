// The shell's audio block allocates and frees nothing, whatever it does on the way: host events
// (also bursts beyond what a piece carries, and notes held for an instrument swap), tempo changes
// from the host's time info, MIDI to the host, parameter sets from the audio thread, deferred
// calls, a tail instrument, oversampling and a host block longer than the buffers. Counted on the
// audio thread.
#include "tests/plugin/shell/ShellTestSupport.h"

#include "support/AllocationCounter.h"

#include <atomic>
#include <cstring>

namespace ShellTest {
namespace {

// A host that answers without allocating: the time info, and a count of the MIDI it receives.
VstTimeInfo leanTime{};
std::atomic<int> leanMidiOut{0};

VstIntPtr leanHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterCanDo:
        return std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 ? 1 : 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&leanTime);
    case audioMasterProcessEvents:
        leanMidiOut += static_cast<const VstEvents*>(ptr)->numEvents;
        return 1;
    default:
        return 0;
    }
}

struct Deferred {
    bool call(void*&)
    {
        ++calls;
        return true;
    }
    std::atomic<int> calls{0};
};

using ShellAllocation = ShellFixture;

TEST_F(ShellAllocation, AudioBlockAllocatesNothing)
{
    audio_->run([] {
        static int* volatile sink; // keeps the compiler from leaving the pair out
        KrvTest::AllocationCounter::setCounting(true);
        sink = new int(1);
        delete sink;
        KrvTest::AllocationCounter::setCounting(false);
    });
    ASSERT_EQ(KrvTest::AllocationCounter::allocations(), 1) << "the counter sees the audio thread";
    KrvTest::AllocationCounter::reset();

    leanTime.tempo = 120.0;
    leanTime.flags = kVstTempoValid;
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":1,
        "hasOutputVu":true,"hasInputVu":true,"numInputs":2})",
                           kParametersJson, 2, &leanHost);
    start(effect, 48000.0f, 256);
    TestShell* shell = shellOf(effect);
    auto* spare = static_cast<Sunfold::InternalPlugin*>(shell->takeSpareInstrument());
    ASSERT_NE(spare, nullptr);
    ASSERT_TRUE(shell->swapActiveInstrument(spare)); // the first instrument fades from the tail
    for (int i = 0; i < 2; ++i)
        shell->instrument(i)->reserveLogs(40000);
    Deferred deferred;
    Sunfold::Delegate<Deferred> deferredDelegate(&deferred, &Deferred::call);

    std::vector<float> in(1000, 0.1f);
    float* inputs[2] = {in.data(), in.data()};
    std::vector<float> left(1000), right(1000);
    float* outputs[2] = {left.data(), right.data()};
    for (int block = 0; block < 40; ++block) {
        leanTime.tempo = 100.0 + block;
        shell->getEvents()->playNote.notify(nullptr, Sunfold::LocalEvents::MidiBytes(60, 100, 255));
        {
            Sunfold::MainThread::Lock mainThread;
            shell->getEvents()->runOnAudioThread(&deferredDelegate, nullptr, nullptr);
        }
        events_.clear();
        midi(3, 0x90, 62, 90);
        if (block == 10 || block == 20) {
            // A controller chase (the keep rule chooses the piece's events), then during a swap a
            // burst of notes (the held store makes room too).
            for (int i = 0; i < 5000; ++i)
                midi(100,
                     block == 10 ? 0xB0 : (i % 2 == 0 ? 0x90 : 0x80),
                     std::uint8_t(i % 4),
                     std::uint8_t(1 + i % 100));
        }
        if (block == 30) {
            // A host list out of frame order, put in order for the instrument.
            for (int i = 0; i < 1000; ++i)
                midi(255 - i % 256, 0xB0, 1, std::uint8_t(i & 0x7F));
        }
        midi(200, 0x80, 62, 0);
        if (block == 20)
            shell->beginHoldingNotes();
        if (block == 21)
            shell->endHoldingNotes();
        VstEvents* events = events_.get();
        const int frames = block % 5 == 4 ? 1000 : 256; // now and then longer than the buffers
        audio_->run([&] {
            KrvTest::AllocationCounter::setCounting(true);
            effect->dispatcher(effect, effProcessEvents, 0, 0, events, 0.0f);
            effect->processReplacing(effect, inputs, outputs, frames);
            effect->setParameter(effect, 0, 0.01f * block);
            KrvTest::AllocationCounter::setCounting(false);
        });
        pump();
    }
    EXPECT_EQ(KrvTest::AllocationCounter::allocations(), 0);
    EXPECT_EQ(KrvTest::AllocationCounter::deallocations(), 0);
    EXPECT_EQ(deferred.calls, 40);
    EXPECT_EQ(leanMidiOut, 40);
    EXPECT_EQ(shell->getTempo(), 139.0f);
    EXPECT_EQ(shell->getNumTailInstruments(), 1);
    EXPECT_GT(shell->getDroppedHostEventCount(), 0u) << "the bursts went beyond the bound";
}

} // namespace
} // namespace ShellTest
