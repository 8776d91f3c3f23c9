/*
 * Renders each instance's block and carries MIDI and transport between AAX and VST 2. The two
 * entry points loop over the instances and call render, which reads the transport once, settles
 * the bypass, then cuts the block into pieces of at most kMaxPiece frames: for each, the time is
 * moved on, due MIDI is delivered and the effect processes. MIDI from the effect is queued by
 * appendMidiOut and posted once after the last piece. pieceStart_ turns its piece-relative stamps
 * into block-relative ones, so it must be set before the effect runs.
 */
#include "hosts/aax/VST2AAX_RenderAudio.h"

#include "framework/midi/MidiKeepRule.h"
#include "framework/thread/MainThread.h"
#include "hosts/aax/AaxHostInterfaces.h"
#include "hosts/aax/VST2AAX_Parameters.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double kTicksPerQuarter = 960000.0;
constexpr VstInt32 kTransportFlags = kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstCyclePosValid |
                                     kVstTimeSigValid; // 0x3700

} // namespace

VST2AAX_Renderer::VST2AAX_Renderer(int32_t numInputs, int32_t numOutputs, bool takesMidi)
    : midiOut_(new VstMidiEvent[kEventCapacity]),
      pieceInputs_(static_cast<size_t>(std::max(numInputs, 0))),
      pieceOutputs_(static_cast<size_t>(std::max(numOutputs, 0))),
      scratchInputs_(pieceInputs_.size() * kMaxPiece, 0.0f),
      scratchOutputs_(pieceOutputs_.size() * kMaxPiece, 0.0f)
{
    if (takesMidi) {
        capacity_ = kEventCapacity;
        // The block holds a 32-byte header, then for each event an 8-byte pointer and a 32-byte
        // VstMidiEvent: a capacity of 1024 would need 40 * 1024 + 32 = 40992 bytes, or 5124 words.
        // The uint64_t storage gives the alignment the pointers need.
        const size_t bytes = 40 * static_cast<size_t>(capacity_) + 32;
        eventStorage_.reset(new uint64_t[bytes / 8]());
        auto* base = reinterpret_cast<unsigned char*>(eventStorage_.get());
        events_ = reinterpret_cast<VstEvents*>(base);
        eventArray_ = reinterpret_cast<VstMidiEvent*>(base + 32 + 8 * static_cast<size_t>(capacity_));
        // Pointer i stays tied to event slot i, so a delivery need not rebuild the pointers.
        auto** pointers = reinterpret_cast<VstEvent**>(base + offsetof(VstEvents, events));
        for (int32_t i = 0; i < capacity_; ++i)
            pointers[i] = reinterpret_cast<VstEvent*>(&eventArray_[i]);
        pending_ = std::make_unique<Sunfold::BoundedMidiEvents>(eventArray_, capacity_);
    }
}

// Without a transport the previous tempo, positions and flags stay in place. Ticks become quarter
// notes, so 480000 ticks give a ppqPos of 0.5. The block positions are stored apart because render
// overwrites samplePos and ppqPos for each piece.
void VST2AAX_Renderer::readTransport(VST2AAX_Parameters& instance, const VST2AAX_Context& context) noexcept
{
    VstTimeInfo& time = instance.TimeInfo();
    if (context.sampleRate != nullptr)
        time.sampleRate = *context.sampleRate;
    if (context.clock != nullptr)
        time.nanoSeconds = static_cast<double>(*context.clock);
    AAX_ITransport* transport = context.transport != nullptr ? context.transport->GetTransport() : nullptr;
    if (transport != nullptr) {
        transport->GetCurrentTempo(&time.tempo);
        transport->GetCurrentMeter(&time.timeSigNumerator, &time.timeSigDenominator);
        bool playing = false, looping = false;
        int64_t loopStart = 0, loopEnd = 0, ticks = 0, location = 0;
        transport->IsTransportPlaying(&playing);
        transport->GetCurrentLoopPosition(&looping, &loopStart, &loopEnd);
        transport->GetCurrentTickPosition(&ticks);
        transport->GetCurrentNativeSampleLocation(&location);
        time.flags = kTransportFlags | (looping ? kVstTransportCycleActive : 0) | (playing ? kVstTransportPlaying : 0);
        time.ppqPos = static_cast<double>(ticks) / kTicksPerQuarter;
        time.cycleStartPos = static_cast<double>(loopStart) / kTicksPerQuarter;
        time.cycleEndPos = static_cast<double>(loopEnd) / kTicksPerQuarter;
        time.samplePos = static_cast<double>(location);
    }
    blockSamplePos_ = time.samplePos;
    blockPpqPos_ = time.ppqPos;
}

// Queues the packets due in this piece and hands them to the effect before it renders. Each call
// scans the whole stream and takes the stamps in [pieceStart, pieceEnd); as the pieces cover the
// block without overlap, no packet is taken twice. A packet at frame 1500, in a piece starting at
// 1024, gets a delta of 476. Without MIDI support there is no pending list and nothing to do.
void VST2AAX_Renderer::deliverPiece(AEffect* effect, const AAX_CMidiStream* stream, int32_t blockLength,
                                    int32_t pieceStart, int32_t pieceEnd, bool bypassed) noexcept
{
    if (!pending_)
        return;
    // The events kept from bypassed pieces come first, at the piece's start.
    const uint64_t dropped = pending_->dropped();
    if (stream != nullptr && stream->mBuffer != nullptr) {
        for (uint32_t i = 0; i < stream->mBufferSize; ++i) {
            const AAX_CMidiPacket& packet = stream->mBuffer[i];
            // A packet stamped beyond the block plays on its last frame.
            const int64_t at = std::min<int64_t>(packet.mTimestamp, blockLength - 1);
            if (at < pieceStart || at >= pieceEnd)
                continue;
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.deltaFrames = bypassed ? 0 : static_cast<VstInt32>(at - pieceStart);
            e.flags = packet.mIsImmediate ? kVstMidiEventIsRealtime : 0;
            const uint32_t length = std::min<uint32_t>(packet.mLength, 4);
            for (uint32_t b = 0; b < length; ++b)
                e.midiData[b] = static_cast<char>(packet.mData[b]);
            // While bypassed only what the effect needs when it renders again is kept: what ends
            // notes and the latest controller values. A note started meanwhile is never played;
            // a list that fills up keeps every note-off (the keep rule), so no note hangs.
            if (bypassed && Sunfold::MidiKeepRule::roleOf(e) == Sunfold::MidiKeepRule::Role::Other)
                continue;
            pending_->add(e);
        }
    }
    // The pending list keeps a running total, so only the drops made by this piece are added.
    droppedIn_.fetch_add(static_cast<uint32_t>(pending_->dropped() - dropped), std::memory_order_relaxed);
    // The effect keeps a list it is handed until its next block, so a bypassed piece hands none:
    // the effect would play it after the bypass. What waits is only what the effect needs then,
    // however long the bypass: earlier values of a controller a later one replaces go now.
    if (bypassed) {
        pending_->keepOnlyEndsAndValues();
        return;
    }
    if (pending_->empty())
        return;
    // The count must be taken before the clear; the effect then reaches the events through the
    // pointers set up in the constructor.
    events_->numEvents = pending_->size();
    events_->reserved = 0;
    pending_->clear();
    effect->dispatcher(effect, effProcessEvents, 0, 0, events_, 0.0f);
}

// Queues the MIDI the effect sends. Its stamps count from the piece, so pieceStart_ is added: a
// delta of 10 in a piece starting at 1024 becomes 1034. Events of other types are skipped, and
// once the queue is full the rest are counted as dropped.
void VST2AAX_Renderer::appendMidiOut(const VstEvents* events) noexcept
{
    if (events == nullptr)
        return;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* e = vstEventAt(events, i);
        if (e == nullptr || e->type != kVstMidiType)
            continue;
        if (midiOutCount_ == kEventCapacity) {
            droppedOut_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        VstMidiEvent& out = midiOut_[midiOutCount_++];
        std::memcpy(&out, e, sizeof out);
        out.deltaFrames += pieceStart_;
    }
}

void VST2AAX_Renderer::postMidiOut(AAX_IMIDINode* node) noexcept
{
    if (node != nullptr) {
        for (int32_t i = 0; i < midiOutCount_; ++i) {
            const VstMidiEvent& e = midiOut_[i];
            AAX_CMidiPacket packet{};
            packet.mTimestamp = static_cast<uint32_t>(e.deltaFrames);
            packet.mLength = 3;
            std::memcpy(packet.mData, e.midiData, 3);
            packet.mIsImmediate = (e.flags & kVstMidiEventIsRealtime) != 0;
            node->PostMIDIPacket(&packet);
        }
    }
    // Emptied even without a node, or old events would fill the queue and go out in a later block.
    midiOutCount_ = 0;
}

void VST2AAX_Renderer::silence(const VST2AAX_Context& context, int32_t numOutputs, int32_t frames) noexcept
{
    if (context.outputs == nullptr)
        return;
    for (int32_t c = 0; c < numOutputs; ++c)
        if (context.outputs[c] != nullptr)
            std::memset(context.outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

// Gives the effect a buffer for each of its channels, whatever the host supplies. Missing inputs
// point to scratch memory zeroed at construction; outputs beyond hostOut go to scratch and are not
// passed on, so a two-output effect in the mono component has its second channel discarded.
void VST2AAX_Renderer::pointPiece(const VST2AAX_Context& context, int32_t hostIn, int32_t hostOut,
                                  int32_t start) noexcept
{
    for (size_t c = 0; c < pieceInputs_.size(); ++c)
        pieceInputs_[c] = static_cast<int32_t>(c) < hostIn && context.inputs != nullptr && context.inputs[c] != nullptr
                              ? context.inputs[c] + start
                              : scratchInputs_.data() + c * kMaxPiece;
    for (size_t c = 0; c < pieceOutputs_.size(); ++c)
        pieceOutputs_[c] = static_cast<int32_t>(c) < hostOut ? context.outputs[c] + start
                                                             : scratchOutputs_.data() + c * kMaxPiece;
}

void VST2AAX_Renderer::render(VST2AAX_Parameters& instance, const VST2AAX_Context& context,
                              int32_t hostChannels) noexcept
{
    AEffect* effect = instance.Effect();
    // A missing or negative length counts as 0 frames: no piece is rendered, but a bypass change
    // is still passed on and queued MIDI still posted.
    const int32_t frames = context.bufferLength != nullptr ? std::max(*context.bufferLength, 0) : 0;
    const int32_t hostIn = hostChannels < 0 ? effect->numInputs : std::min(hostChannels, effect->numInputs);
    const int32_t hostOut = hostChannels < 0 ? effect->numOutputs : hostChannels;
    try {
        readTransport(instance, context);
        // Without MIDI support the midiIn field is plain private data, so the cast to a node must
        // not happen.
        const auto* stream = context.midiIn != nullptr && instance.TakesMidi()
                                 ? static_cast<AAX_IMIDINode*>(context.midiIn)->GetNodeBuffer()
                                 : nullptr;
        const bool bypass = instance.MasterBypass();
        bool process = true;
        // An effect that can bypass is told once per change and keeps processing. For another,
        // inputs are copied and outputs with no input are zeroed, so 0 inputs and 2 outputs give
        // silence.
        if (instance.CanBypass()) {
            if (bypass != instance.LastBypass()) {
                effect->dispatcher(effect, effSetBypass, 0, bypass ? 1 : 0, nullptr, 0.0f);
                instance.LastBypass() = bypass;
            }
        } else if (bypass) {
            process = false;
            const int32_t through = context.inputs != nullptr ? std::min(hostIn, hostOut) : 0;
            // Input and output may share one buffer, and memcpy must not run on overlapping
            // memory.
            for (int32_t c = 0; c < through; ++c)
                if (context.inputs[c] != context.outputs[c])
                    std::memcpy(context.outputs[c], context.inputs[c], sizeof(float) * static_cast<size_t>(frames));
            for (int32_t c = std::max(through, 0); c < hostOut; ++c)
                std::memset(context.outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
        }

        VstTimeInfo& time = instance.TimeInfo();
        const bool playing = (time.flags & kVstTransportPlaying) != 0;
        for (int32_t start = 0; start < frames; start += kMaxPiece) {
            const int32_t length = std::min(kMaxPiece, frames - start);
            pieceStart_ = start;
            time.samplePos = blockSamplePos_ + start;
            // The musical position moves within the block only while playing; at 48000 Hz and 120
            // BPM, 480 frames add 480 / 48000 * 120 / 60 = 0.02 quarters. The rate check avoids a
            // division by zero.
            if (playing && time.sampleRate > 0.0)
                time.ppqPos = blockPpqPos_ + start / time.sampleRate * time.tempo / 60.0;
            deliverPiece(effect, stream, frames, start, start + length, !process);
            if (!process)
                continue;
            pointPiece(context, hostIn, hostOut, start);
            effect->processReplacing(effect, pieceInputs_.data(), pieceOutputs_.data(), length);
        }
        pieceStart_ = 0;
        postMidiOut(context.midiOut);
    } catch (...) {
        // The function is noexcept, so an exception has to end here. Queued output is discarded
        // and the whole block silenced, since some pieces may already have been written.
        pieceStart_ = 0;
        midiOutCount_ = 0;
        silence(context, hostOut, frames);
    }
}

namespace {

void renderInstances(VST2AAX_Context* const instancesBegin[], const void* instancesEnd, int32_t hostChannels)
{
    // The effect's render calls must never wait for the main lock: they run as the audio thread.
    Sunfold::MainThread::markAudioThread();
    // The array is bounded by an end pointer, not a count, and a slot without a parameters object
    // is passed over.
    for (VST2AAX_Context* const* it = instancesBegin; it != instancesEnd; ++it) {
        const VST2AAX_Context* context = *it;
        if (context == nullptr || context->parameters == nullptr || *context->parameters == nullptr)
            continue;
        auto* instance = static_cast<VST2AAX_Parameters*>(*context->parameters);
        instance->Renderer().render(*instance, *context, hostChannels);
    }
}

} // namespace

void VST2AAX_RenderAudio(VST2AAX_Context* const instancesBegin[], const void* instancesEnd)
{
    // A negative count makes render use the effect's own channel counts.
    renderInstances(instancesBegin, instancesEnd, -1);
}

void VST2AAX_RenderAudioMono(VST2AAX_Context* const instancesBegin[], const void* instancesEnd)
{
    renderInstances(instancesBegin, instancesEnd, 1);
}
