/*
 * Runs a whole render through a plug-in in blocks of one size. Event times are first turned into
 * frames and sorted, and the busiest block decides how much room the reused event block gets. The
 * loop then gathers the events due, restarts the plug-in if asked, sets the transport position,
 * processes, and passes the audio to the sink before reporting progress. The output buffers are
 * overwritten by the next block, so a sink has to use or copy them during its call.
 */
#include "hosts/minihost/OfflineRenderer.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace Minihost {

namespace {

// The pointer borrows from the sequence's event vector, which must stay unchanged until the render
// ends.
struct ScheduledEvent {
    int64_t frame;
    const TimedMidiEvent* event;
};

// A VstEvents record with room for `capacity` event pointers (the record declares two and hosts
// allocate as many as they need).
class EventBlock {
public:
    // The storage is counted in pointer-sized units: the header before the pointer array, then one
    // unit for each event. On a 64-bit build the header takes two, so a capacity of 5 needs seven.
    explicit EventBlock(size_t capacity)
        : storage_(offsetof(VstEvents, events) / sizeof(VstIntPtr) + std::max<size_t>(capacity, 2)),
          midi_(std::max<size_t>(capacity, 1))
    {
    }

    void clear() { count_ = 0; }

    // There is no bounds check: the caller must not add more events than the capacity between two
    // clears. midi_ is never resized, so the pointers stored in the slots stay valid.
    void add(const TimedMidiEvent& e, int deltaFrames)
    {
        VstMidiEvent& m = midi_[count_];
        // Wipes what an earlier block left, so a two-byte message doesn't carry an old third byte.
        m = VstMidiEvent{};
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = deltaFrames;
        m.flags = kVstMidiEventIsRealtime;
        for (int b = 0; b < e.size; ++b)
            m.midiData[b] = static_cast<char>(e.data[b]);
        slots()[count_] = reinterpret_cast<VstEvent*>(&m);
        ++count_;
    }

    // Null when the block holds no event.
    VstEvents* events()
    {
        if (count_ == 0)
            return nullptr;
        auto* header = reinterpret_cast<VstEvents*>(storage_.data());
        header->numEvents = static_cast<VstInt32>(count_);
        header->reserved = 0;
        return header;
    }

private:
    VstEvent** slots()
    {
        return reinterpret_cast<VstEvent**>(reinterpret_cast<char*>(storage_.data()) +
                                            offsetof(VstEvents, events));
    }

    std::vector<VstIntPtr> storage_; // pointer-aligned room for the header and the pointers
    std::vector<VstMidiEvent> midi_;
    size_t count_ = 0;
};

} // namespace

int64_t OfflineRenderer::totalFrames(const MidiSequence& sequence, const RenderSettings& settings, double sampleRate)
{
    // A set length replaces both the input's end and the tail. Without one, an end at 3 s and a
    // tail of 2 s give 240000 frames at 48000 Hz.
    const double seconds = settings.length ? *settings.length : sequence.endSeconds + settings.tail;
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > kMaxRenderSeconds)
        throw Poco::InvalidArgumentException("the render would last longer than one day");
    return frameAt(seconds, sampleRate);
}

void OfflineRenderer::render(PluginInstance& plugin, const MidiSequence& sequence, const RenderSettings& settings,
                             const Sink& sink, const Progress& progress)
{
    plugin.host().beginRender();
    const VstHost::Settings& host = plugin.host().settings();
    // Copied once, because the event capacity, the output buffers and the block starts all depend
    // on this one value.
    const int blockSize = host.blockSize;
    const int64_t total = totalFrames(sequence, settings, host.sampleRate);

    std::vector<ScheduledEvent> schedule;
    schedule.reserve(sequence.events.size());
    for (const TimedMidiEvent& e : sequence.events) {
        const int64_t frame = frameAt(e.seconds, host.sampleRate);
        if (frame >= 0 && frame < total)
            schedule.push_back({frame, &e});
    }
    // Different times can round to one frame; the stable sort keeps such messages in sequence
    // order, so a note-off stays ahead of the note-on that follows it.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.frame < b.frame; });

    // Blocks start at multiples of blockSize, so the division gives an event's block number. With
    // blocks of 512, frames 0, 100, 511 and 512 fall in blocks 0, 0, 0 and 1, and the result is 3.
    size_t mostInOneBlock = 0;
    for (size_t i = 0; i < schedule.size();) {
        const int64_t block = schedule[i].frame / blockSize;
        size_t j = i;
        while (j < schedule.size() && schedule[j].frame / blockSize == block)
            ++j;
        mostInOneBlock = std::max(mostInOneBlock, j - i);
        i = j;
    }
    EventBlock events(mostInOneBlock);

    const int channels = plugin.numOutputs();
    std::vector<std::vector<float>> buffers(static_cast<size_t>(channels),
                                            std::vector<float>(static_cast<size_t>(blockSize)));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());

    plugin.resume();
    for (const auto& [index, value] : settings.parameters)
        plugin.setParameter(index, value);
    size_t next = 0;
    for (int64_t start = 0; start < total; start += blockSize) {
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
        const int frames = static_cast<int>(std::min<int64_t>(blockSize, total - start));
        events.clear();
        // next only moves forward, which works because the schedule is sorted. Frame 600 in the
        // block starting at 512 gets the offset 88.
        while (next < schedule.size() && schedule[next].frame < start + frames) {
            events.add(*schedule[next].event, static_cast<int>(schedule[next].frame - start));
            ++next;
        }
        // The events gathered above reach the plug-in only in process below, so the restart
        // doesn't come between them and their block.
        if (plugin.host().takeResetRequest()) {
            // The mini host's configuration was applied: its audio engine restarts.
            plugin.suspend();
            plugin.resume();
        }
        plugin.host().setPosition(start, sequence.tempo);
        plugin.process(events.events(), outputs.data(), frames);
        sink(outputs.data(), channels, frames);
        if (progress)
            progress(start + frames, total);
    }
    // If the sink or progress call throws, this is skipped, and PluginInstance suspends a running
    // plug-in when it is unloaded.
    plugin.suspend();
}

} // namespace Minihost
