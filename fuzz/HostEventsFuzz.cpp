// The host's event list of a block, as the shell takes it (effProcessEvents, then the block): the
// instrument gets the events in frame order, each at its frame in the block (one before the block
// at its first frame, one beyond it at its last). A list a piece carries whole arrives whole, the
// events of one frame in the order the host gave them; of a longer one the instrument gets no more
// than a piece carries, still a part of that order.
//
// Input: the block's length (1 + the first byte), how many times the events repeat (1 + the second
// byte modulo 8, so that lists beyond what a piece carries are reached), then four bytes an event:
// its frame (the byte less 16), its status and two data bytes.
#include "FuzzShell.h"

#include "tests/plugin/shell/TestShell.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

const char* const kPluginJson = R"({"vstid":"KrvE","name":"Fuzz Events","vendorName":"Wrenfield",
    "productName":"Fuzz Events","numInputs":0,"numOutputs":2,"isSynth":true})";
const char* const kParametersJson = R"([{"n":"Level"},{"n":"Pass inputs"},{"n":"Spare"}])";
// The buffers' length: longer blocks render in pieces of it.
constexpr int kBufferFrames = 64;
constexpr int kMaxBlock = 256;

using Received = std::tuple<std::int64_t, int, int, int>;

struct Shell {
    Shell()
    {
        KrvFuzz::setUpShellHost();
        {
            Sunfold::MainThread::Lock lock;
            shell = new ShellTest::TestShell(&KrvFuzz::fuzzHost, kPluginJson, kParametersJson);
        }
        effect = shell->getAeffect();
        KrvFuzz::start(effect, kBufferFrames);
    }

    ShellTest::TestShell* shell = nullptr;
    AEffect* effect = nullptr;
    std::int64_t rendered = 0; // frames the instrument rendered before this input
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Shell s;
    if (size < 2)
        return 0;
    const int frames = 1 + data[0] % kMaxBlock;
    const int repeats = 1 + data[1] % 8;
    std::vector<VstMidiEvent> events;
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t p = 2; p + 4 <= size; p += 4) {
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.deltaFrames = int(data[p]) - 16;
            e.midiData[0] = static_cast<char>(data[p + 1]);
            e.midiData[1] = static_cast<char>(data[p + 2]);
            e.midiData[2] = static_cast<char>(data[p + 3]);
            events.push_back(e);
        }
    }
    std::vector<std::uint64_t> storage(2 + events.size() + 1, 0);
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = static_cast<VstInt32>(events.size());
    VstEvent** slots = list->events; // room for every event
    for (std::size_t i = 0; i < events.size(); ++i)
        slots[i] = reinterpret_cast<VstEvent*>(&events[i]);

    // What a list carried whole gives: the events by their frame in the block, in the host's order
    // within a frame.
    std::vector<Received> expected;
    for (const VstMidiEvent& e : events)
        expected.emplace_back(std::clamp(e.deltaFrames, 0, frames - 1),
                              static_cast<std::uint8_t>(e.midiData[0]),
                              static_cast<std::uint8_t>(e.midiData[1]),
                              static_cast<std::uint8_t>(e.midiData[2]));
    std::stable_sort(expected.begin(), expected.end(), [](const Received& a, const Received& b) {
        return std::get<0>(a) < std::get<0>(b);
    });

    ShellTest::TestInstrument* instrument = s.shell->active();
    instrument->clearLogs();
    float left[kMaxBlock] = {};
    float right[kMaxBlock] = {};
    float* outputs[2] = {left, right};
    KrvFuzz::dispatch(s.effect, effProcessEvents, 0, 0, list);
    s.effect->processReplacing(s.effect, nullptr, outputs, frames);
    std::vector<Received> got;
    for (const ShellTest::ReceivedMidi& m : instrument->received())
        got.emplace_back(m.frame - s.rendered, m.status, m.data1, m.data2);
    s.rendered += frames;

    for (std::size_t i = 0; i < got.size(); ++i) {
        KRV_FUZZ_CHECK(std::get<0>(got[i]) >= 0 && std::get<0>(got[i]) < frames, "an event outside its block");
        KRV_FUZZ_CHECK(i == 0 || std::get<0>(got[i - 1]) <= std::get<0>(got[i]), "events out of frame order");
    }
    if (events.size() <= static_cast<std::size_t>(Sunfold::VstPlugin::kMaxBlockEvents)) {
        KRV_FUZZ_CHECK(got == expected, "a list a piece carries whole did not arrive whole, in frame order");
        return 0;
    }
    const int pieces = (frames + kBufferFrames - 1) / kBufferFrames;
    KRV_FUZZ_CHECK(got.size() <= static_cast<std::size_t>(pieces) * Sunfold::VstPlugin::kMaxBlockEvents,
                   "more events than the pieces carry");
    auto next = expected.begin();
    for (const Received& r : got) {
        next = std::find(next, expected.end(), r);
        KRV_FUZZ_CHECK(next != expected.end(), "an event the host did not send, or out of the host's order");
        ++next;
    }
    return 0;
}
