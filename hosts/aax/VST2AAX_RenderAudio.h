#pragma once
// The native render procedure of every component, and the per-instance render state it uses.
//
// For each instance: the host's transport into the VST 2 time record, the host's MIDI packets into
// VST 2 MIDI events, the master bypass, the effect's block, and the effect's MIDI back to the host.
// A block longer than the block size announced to the effect (1024) is rendered in pieces of at
// most that size; events go to their piece and the time record advances to each piece.
// Nothing here allocates, locks or waits.
#include "framework/midi/BoundedMidiEvents.h"
#include "hosts/aax/AaxTypes.h"
#include "plugin/vst/VstInterface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class VST2AAX_Parameters;

// The procedure registered with every component: a run of algorithm contexts, one per instance.
void VST2AAX_RenderAudio(VST2AAX_Context* const instancesBegin[], const void* instancesEnd);
// The same for the mono component, whose host buffers hold one channel each way: the effect's
// further channels render into the instance's own scratch buffers.
void VST2AAX_RenderAudioMono(VST2AAX_Context* const instancesBegin[], const void* instancesEnd);

class VST2AAX_Renderer {
public:
    // The block size announced to the effect; longer host blocks go in pieces of this size.
    static constexpr int32_t kMaxPiece = 1024;
    // Events held per piece each way; more are dropped and counted. Into the effect, the keep rule
    // chooses what goes (never a note-off: framework/midi/MidiKeepRule.h).
    static constexpr int32_t kEventCapacity = 4096;

    // Sizes everything the render needs for an effect of these channel counts (main thread).
    VST2AAX_Renderer(int32_t numInputs, int32_t numOutputs, bool takesMidi);

    // Audio thread: one instance's block. `hostChannels`: the channels of the host's buffers each
    // way, or -1 when the host has as many as the effect.
    void render(VST2AAX_Parameters& instance, const VST2AAX_Context& context, int32_t hostChannels = -1) noexcept;

    // Audio thread, from the effect's host callback during its process call.
    void appendMidiOut(const VstEvents* events) noexcept;

    // Any thread: what did not fit.
    uint32_t droppedInputEvents() const { return droppedIn_.load(std::memory_order_relaxed); }
    uint32_t droppedOutputEvents() const { return droppedOut_.load(std::memory_order_relaxed); }
    int32_t eventCapacity() const { return capacity_; }
    const VstEvents* eventBlock() const { return events_; }

private:
    void readTransport(VST2AAX_Parameters& instance, const VST2AAX_Context& context) noexcept;
    // The piece's packets as one event list for the effect. While bypassed (the effect does not
    // render) what ends notes and the controllers' latest values are kept for the first piece it
    // renders; note-ons and system messages are dropped.
    void deliverPiece(AEffect* effect, const AAX_CMidiStream* stream, int32_t blockLength, int32_t pieceStart,
                      int32_t pieceEnd, bool bypassed) noexcept;
    void postMidiOut(AAX_IMIDINode* node) noexcept;
    static void silence(const VST2AAX_Context& context, int32_t numOutputs, int32_t frames) noexcept;
    // The piece's channel pointers: the host's buffers where it has them, scratch beyond.
    void pointPiece(const VST2AAX_Context& context, int32_t hostIn, int32_t hostOut, int32_t start) noexcept;

    // ---- Audio thread only (sized at creation, never resized) ----
    // The VstEvents block of `capacity_` events: header, pointers from byte 16, events from 32 + 8n.
    std::unique_ptr<uint64_t[]> eventStorage_;
    VstEvents* events_ = nullptr;
    VstMidiEvent* eventArray_ = nullptr;
    int32_t capacity_ = 0;
    // The events of the block in order, over eventArray_: those kept from pieces rendered while
    // bypassed first, then the piece's own.
    std::unique_ptr<Sunfold::BoundedMidiEvents> pending_;
    std::unique_ptr<VstMidiEvent[]> midiOut_;
    int32_t midiOutCount_ = 0;
    int32_t pieceStart_ = 0; // added to the deltas of the effect's MIDI out
    std::vector<float*> pieceInputs_;
    std::vector<float*> pieceOutputs_;
    // One piece per effect channel, for channels the host's buffers lack (inputs stay silent).
    std::vector<float> scratchInputs_;
    std::vector<float> scratchOutputs_;
    // The time record at the block's start, advanced to each piece.
    double blockSamplePos_ = 0.0;
    double blockPpqPos_ = 0.0;

    // ---- Written on the audio thread, read anywhere ----
    std::atomic<uint32_t> droppedIn_{0};
    std::atomic<uint32_t> droppedOut_{0};
};

static_assert(offsetof(VstEvents, events) == 16 && sizeof(VstMidiEvent) == 32,
              "the event block of n events takes 40 n + 32 bytes");
