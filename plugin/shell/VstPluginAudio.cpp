// The shell's audio block: the host's events for the next block, the block cut into pieces no
// longer than the buffers, each piece rendered by the active instrument (oversampled and decimated
// when asked) with the tail instruments mixed in, the level meters, and the host's pins. Audio
// thread, except the pin questions (main thread).
#include "plugin/shell/VstPlugin.h"

#include "framework/buffer/BlockSizeBuffers.h"
#include "framework/dsp/DenormalGuard.h"
#include "framework/host/PluginDescription.h"
#include "framework/meter/VuMeterProvider.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/module/InternalPlugin.h"
#include "plugin/shell/HalfBandDecimator.h"
#include "plugin/vst/HostText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Sunfold {
namespace {

// A host pin: its name, active, and the first of a stereo pair at an even index.
void describePin(VstPinProperties& properties, VstInt32 index, const std::string& name)
{
    copyHostText(properties.label, name, sizeof properties.label);
    properties.flags = kVstPinIsActive | (index % 2 == 0 ? kVstPinIsStereo : 0);
}

} // namespace

VstInt32 VstPlugin::processEvents(VstEvents* events) noexcept
{
    if (events != nullptr && events->numEvents > 0)
        midiReceived_.store(true, std::memory_order_relaxed);
    if (aggregator_.getNumSources() > 0)
        hostEvents_.store(events, std::memory_order_release);
    return 0;
}

void VstPlugin::judgeBlock(VstInt32 sampleFrames) noexcept
{
    // Asked first: the host may take its time answering, which is its own, not the block's.
    const RenderPace::HostSays says = processLevelSays(getCurrentProcessLevel());
    // Left out of the pace: the time in which any instance waited offline, on any thread, for it
    // delays the host's next call of every instance (a host's cycle waits for its slowest track).
    const std::int64_t waited = OfflineWait::waitedNanos();
    pace_.blockBegins(says,
                      sampleFrames,
                      static_cast<double>(hostRate_.load(std::memory_order_relaxed)),
                      RenderPace::steadyNanos(),
                      waited);
}

bool VstPlugin::offlineWaitMayGoOn() const noexcept
{
    return pace_.mayWaitAt(RenderPace::steadyNanos()) && !isClosing();
}

bool VstPlugin::mainThreadWaitMayGoOn() const noexcept
{
    // A block on the main thread would wait for itself; a close waits for the block.
    return pace_.mayWaitForMainThreadAt(RenderPace::steadyNanos()) && !isClosing() && !MainThread::isMainThread();
}

bool VstPlugin::blockMayWait() const noexcept
{
    // A main-thread path that waits for a lock the block holds, or for room in the ring the block
    // drains, would wait for the block.
    return mainThreadWaitMayGoOn() && lockWaiters_.load(std::memory_order_acquire) == 0 &&
           audioThreadQueue_.size() + 1 < audioThreadQueue_.capacity();
}

bool VstPlugin::awaitRebuild() noexcept
{
    // Holds no lock meanwhile: the rebuild takes what it needs.
    return rebuildWait_.until([this] { return !isDisabled() && !isRebuildingForHost(); },
                              [this] {
                                  return (rebuilding_.load(std::memory_order_acquire) || isRebuildingForHost()) &&
                                         mainThreadWaitMayGoOn();
                              });
}

void VstPlugin::giveWayToTheMainThread() noexcept
{
    // A mutex lets the thread that just released it take it again before a waiting one wakes: an
    // offline block after block would keep the waiting path out (and each would give up its own
    // waits meanwhile).
    lockWait_.until([this] { return lockWaiters_.load(std::memory_order_acquire) == 0; },
                    [this] { return mainThreadWaitMayGoOn(); });
}

void VstPlugin::silenceOutputs(float** outputs, VstInt32 sampleFrames) const noexcept
{
    if (outputs == nullptr || sampleFrames <= 0)
        return;
    for (int ch = 0; ch < numOutputs_; ++ch)
        if (outputs[ch] != nullptr)
            std::memset(outputs[ch], 0, sizeof(float) * static_cast<std::size_t>(sampleFrames));
}

int VstPlugin::maxPieceFrames() const
{
    const int factor = oversamplingFactorInt_.load(std::memory_order_relaxed);
    int limit = tailBuffers_->getSize() / factor;
    if (oversampledBuffers_)
        limit = std::min(limit, oversampledBuffers_->getSize() / factor);
    if (inputBuffers_)
        limit = std::min(limit, inputBuffers_->getSize() / factor);
    return limit;
}

void VstPlugin::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    // Counted first: a close that begins now waits for this block, or this block sees the close
    // (both sides are sequentially consistent) and leaves. The count is the last thing the block
    // touches.
    struct Inside {
        std::atomic<int>& count;
        explicit Inside(std::atomic<int>& c) : count(c) { count.fetch_add(1, std::memory_order_seq_cst); }
        ~Inside() { count.fetch_sub(1, std::memory_order_seq_cst); }
    } inside(blocksInside_);
    if (isClosing()) {
        silenceOutputs(outputs, sampleFrames);
        return;
    }
    try {
        renderBlock(inputs, outputs, sampleFrames);
    } catch (...) {
        countKeptException();
        silenceOutputs(outputs, sampleFrames);
    }
}

void VstPlugin::renderBlock(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    auto silence = [&] {
        // The events of a block that cannot render are kept for the next one that does (not by
        // one that leaves a closing plug-in).
        if (!isClosing())
            holdEvents(hostEvents_.exchange(nullptr, std::memory_order_acq_rel), false);
        silenceOutputs(outputs, sampleFrames);
    };
    if (!(hostRate_.load(std::memory_order_relaxed) >= kMinimumSampleRate) || outputs == nullptr || sampleFrames <= 0) {
        silence();
        return;
    }
    // The host's level for this block, before anything decides whether it may wait: a host may
    // call a block in real time right after offline ones (a bounce, then play), and a real-time
    // block never waits.
    judgeBlock(sampleFrames);
    // The host may have held the block in that call while another of its threads closes.
    if (isClosing()) {
        silenceOutputs(outputs, sampleFrames);
        return;
    }
    // Offline, what the main thread answers to the host's values before this block plays first.
    awaitMainThreadAnswers();
    // The main thread holds the processing lock only briefly: while it rebuilds the patch (a change
    // of oversampling, or of the host's rate or block size) the blocks stand aside instead, in real
    // time with silence and offline waiting for the rebuild.
    std::unique_lock<std::recursive_mutex> lock(processingLock_, std::defer_lock);
    for (;;) {
        if ((isDisabled() || isRebuildingForHost()) && !awaitRebuild()) {
            silence();
            return;
        }
        giveWayToTheMainThread();
        lock.lock();
        // A rebuild may have started while this block waited for the lock.
        if (!isDisabled() && !isRebuildingForHost())
            break;
        lock.unlock();
    }
    Dsp::DenormalGuard denormals;
    if (!MainThread::isMainThread())
        MainThread::markAudioThread();

    const int exponent = getOversamplingExponent();
    bool nullOutput = false;
    for (int ch = 0; ch < numOutputs_; ++ch)
        nullOutput = nullOutput || outputs[ch] == nullptr;
    bool inPlace = false;
    if (inputs != nullptr) {
        inPlace = inputs == outputs;
        for (int i = 0; i < numInputs_ && !inPlace; ++i)
            for (int o = 0; o < numOutputs_ && !inPlace; ++o)
                inPlace = inputs[i] != nullptr && inputs[i] == outputs[o];
    }
    const bool needsRenderBuffers = exponent > 0 || nullOutput;
    // The render reads its inputs from the copy buffers when they are also the outputs, or when it
    // runs at the oversampled rate.
    const bool copyInputs = inputs != nullptr && numInputs_ > 0 && (inPlace || exponent > 0);
    int maxPiece = maxPieceFrames();
    if ((needsRenderBuffers && !oversampledBuffers_) || (copyInputs && !inputBuffers_))
        maxPiece = 0;
    if (maxPiece <= 0) {
        lock.unlock();
        silence();
        return;
    }

    if (hostSendsTimeInfo_) {
        const VstTimeInfo* info = getTimeInfo(kVstTempoValid);
        if (info != nullptr && (info->flags & kVstTempoValid))
            setTempo(static_cast<float>(info->tempo));
    }
    audioThreadQueue_.runAll();
    beforeBlock();

    const int sources = aggregator_.getNumSources();
    if (internalGenerator_) {
        VstEvents* list = internalGenerator_->swapEvents();
        if (sources >= 2)
            aggregator_.getSource(1).set(list);
    }
    if (midiOutGenerator_) {
        VstEvents* list = midiOutGenerator_->swapEvents();
        if (list != nullptr && list->numEvents > 0)
            callHost(audioMasterProcessEvents, 0, 0, list);
        if (sources >= 3)
            aggregator_.getSource(2).set(list);
    }

    // Read before the exchange: a block without new events leaves the slot's line unwritten.
    VstEvents* hostList = hostEvents_.load(std::memory_order_relaxed) != nullptr
                              ? hostEvents_.exchange(nullptr, std::memory_order_acq_rel)
                              : nullptr;
    // While an instrument swap is under way the note events also wait for the instrument that
    // plays on; the held events are handed over once it has taken over.
    if (holdingNotes_)
        holdEvents(hostList, true);
    prepareBlockEvents(hostList, sampleFrames, sampleFrames > maxPiece);
    for (int start = 0; start < sampleFrames;) {
        const int frames = std::min(maxPiece, sampleFrames - start);
        setHostEventsForPiece(start, frames, sampleFrames, start == 0 && !holdingNotes_);
        for (int ch = 0; ch < numInputs_; ++ch)
            pieceInputs_[static_cast<std::size_t>(ch)] =
                inputs != nullptr && inputs[ch] != nullptr ? inputs[ch] + start : nullptr;
        for (int ch = 0; ch < numOutputs_; ++ch)
            pieceOutputs_[static_cast<std::size_t>(ch)] = outputs[ch] != nullptr ? outputs[ch] + start : nullptr;
        renderPiece(inputs != nullptr ? pieceInputs_.data() : nullptr,
                    pieceOutputs_.data(),
                    frames,
                    copyInputs,
                    needsRenderBuffers);
        if (start == 0) {
            // The generators' events were all at the start of the block.
            for (int s = 1; s < sources && s < 3; ++s)
                aggregator_.getSource(s).clear();
        }
        start += frames;
    }
    if (sources > 0)
        aggregator_.getSource(0).clear();
}

void VstPlugin::holdEvents(const VstEvents* list, bool notesOnly) noexcept
{
    if (list == nullptr || !heldEvents_)
        return;
    const std::uint64_t dropped = heldEvents_->dropped();
    for (VstInt32 i = 0; i < list->numEvents; ++i) {
        const VstEvent* event = vstEventAt(list, i);
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const int status = static_cast<std::uint8_t>(midi->midiData[0]) & 0xF0;
        if (notesOnly && status != 0x80 && status != 0x90)
            continue;
        VstMidiEvent copy;
        std::memcpy(&copy, midi, sizeof copy);
        copy.deltaFrames = 0;
        heldEvents_->add(copy);
    }
    droppedHostEvents_.fetch_add(heldEvents_->dropped() - dropped, std::memory_order_relaxed);
}

namespace {

// The block's frame an event plays at: offsets outside the block are taken as its first or last
// frame, so every event plays once.
int blockOffset(const VstEvent& event, int blockFrames)
{
    return std::clamp(event.deltaFrames, 0, blockFrames - 1);
}

std::uint32_t frameOf(const VstEvent* event)
{
    return static_cast<std::uint32_t>(std::max(event->deltaFrames, 0));
}

bool isMidi(const VstEvent* event)
{
    return event != nullptr && event->type == kVstMidiType;
}

// Points `pointers` at the events at(0) .. at(count - 1) in the order of their keys (whole numbers
// from 0 up), those of one key in the order they came: a radix sort on the key, eleven bits a pass
// (one pass for keys up to 2047), the first pass reading the events through `at`, the others
// through `room` for as many pointers.
template <class At, class Key>
void orderByKey(At&& at, int count, Key&& key, VstEvent** pointers, VstEvent** room) noexcept
{
    constexpr int kBits = 11;
    constexpr std::uint32_t kDigits = 1u << kBits;
    std::uint32_t starts[kDigits];
    const auto countsToStarts = [&starts] {
        std::uint32_t start = 0;
        for (std::uint32_t& s : starts)
            start += std::exchange(s, start);
    };
    std::fill(std::begin(starts), std::end(starts), 0u);
    std::uint32_t last = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t k = key(at(i));
        last = std::max(last, k);
        ++starts[k & (kDigits - 1)];
    }
    // The passes go back and forth between the two tables and end in `pointers`.
    const int passes = 1 + (last >> kBits != 0 ? 1 : 0) + (last >> (2 * kBits) != 0 ? 1 : 0);
    VstEvent** to = passes % 2 == 1 ? pointers : room;
    countsToStarts();
    for (int i = 0; i < count; ++i) {
        VstEvent* event = at(i);
        to[starts[key(event) & (kDigits - 1)]++] = event;
    }
    for (int pass = 1; pass < passes; ++pass) {
        VstEvent** from = to;
        to = from == pointers ? room : pointers;
        const int shift = pass * kBits;
        std::fill(std::begin(starts), std::end(starts), 0u);
        for (int i = 0; i < count; ++i)
            ++starts[(key(from[i]) >> shift) & (kDigits - 1)];
        countsToStarts();
        for (int i = 0; i < count; ++i)
            to[starts[(key(from[i]) >> shift) & (kDigits - 1)]++] = from[i];
    }
}

} // namespace

template <class F>
void VstPlugin::PieceEvents::forEach(bool newestFirst, F&& f) const
{
    for (int n = 0; n < last - first; ++n) {
        const VstEvent* event = events[newestFirst ? last - 1 - n : first + n];
        if (!isMidi(event))
            continue;
        const int offset = blockOffset(*event, blockFrames);
        if (offset >= start && offset < end)
            f(*reinterpret_cast<const VstMidiEvent*>(event), offset - start);
    }
}

void VstPlugin::prepareBlockEvents(VstEvents* list, int blockFrames, bool inPieces) noexcept
{
    blockEvents_ = nullptr;
    blockEventCount_ = 0;
    blockEventNext_ = 0;
    blockEventsInOrder_ = true;
    if (list == nullptr || list->numEvents <= 0)
        return;
    VstEvent* const* events =
        reinterpret_cast<VstEvent* const*>(reinterpret_cast<const char*>(list) + offsetof(VstEvents, events));
    if (!inPieces) {
        // One piece looks through the list once, and puts what it takes in order itself.
        blockEvents_ = events;
        blockEventCount_ = list->numEvents;
        blockEventsInOrder_ = false;
        return;
    }
    int midi = 0;
    int last = 0;
    bool inOrder = true;
    for (VstInt32 i = 0; i < list->numEvents; ++i) {
        if (!isMidi(events[i]))
            continue;
        const int offset = blockOffset(*events[i], blockFrames);
        inOrder = inOrder && offset >= last;
        last = offset;
        ++midi;
    }
    if (inOrder) {
        blockEvents_ = events;
        blockEventCount_ = list->numEvents;
        return;
    }
    if (midi > kMaxBlockEvents) {
        // No room to put them in order: each piece looks through the whole list.
        blockEvents_ = events;
        blockEventCount_ = list->numEvents;
        blockEventsInOrder_ = false;
        return;
    }
    // Hosts should give a list in frame order; this makes it so, once for the block.
    VstEvent** gathered = pieceEventPointers_.get();
    for (VstInt32 i = 0; i < list->numEvents; ++i)
        if (isMidi(events[i]))
            *gathered++ = events[i];
    orderByKey(
        [this](int i) { return pieceEventPointers_[static_cast<std::size_t>(i)]; },
        midi,
        [blockFrames](const VstEvent* event) { return static_cast<std::uint32_t>(blockOffset(*event, blockFrames)); },
        blockEventOrder_.get(),
        pieceEventOrder_.get());
    blockEvents_ = blockEventOrder_.get();
    blockEventCount_ = midi;
}

void VstPlugin::setHostEventsForPiece(int pieceStart, int pieceFrames, int blockFrames, bool withHeld)
{
    if (aggregator_.getNumSources() < 1)
        return;
    MidiEventsSource& source = aggregator_.getSource(0);
    const int held = withHeld && heldEvents_ ? heldEvents_->size() : 0;
    // The piece's share of the block's events: in a block whose events are in order, those from
    // where the last piece stopped up to the first beyond this piece; else the whole list.
    PieceEvents piece{blockEvents_, 0, blockEventCount_, pieceStart, pieceStart + pieceFrames, blockFrames};
    int inPiece = 0;
    if (blockEventsInOrder_) {
        piece.first = blockEventNext_;
        for (piece.last = piece.first; piece.last < blockEventCount_; ++piece.last) {
            const VstEvent* event = blockEvents_[piece.last];
            if (!isMidi(event))
                continue;
            if (blockOffset(*event, blockFrames) >= piece.end)
                break;
            ++inPiece;
        }
        blockEventNext_ = piece.last;
    } else {
        piece.forEach(false, [&inPiece](const VstMidiEvent&, int) { ++inPiece; });
    }
    if (inPiece + held == 0) {
        source.clear();
        return;
    }
    const int factor = oversamplingFactorInt_.load(std::memory_order_relaxed);
    int count = 0;
    if (held + inPiece > kMaxBlockEvents) {
        count = choosePieceEvents(piece, withHeld);
    } else {
        for (int i = 0; i < held; ++i, ++count) {
            pieceEvents_[static_cast<std::size_t>(count)] = (*heldEvents_)[i];
            pieceEventPointers_[static_cast<std::size_t>(count)] =
                reinterpret_cast<VstEvent*>(&pieceEvents_[static_cast<std::size_t>(count)]);
        }
        piece.forEach(false, [&](const VstMidiEvent& event, int offset) {
            VstMidiEvent& copy = pieceEvents_[static_cast<std::size_t>(count)];
            std::memcpy(&copy, &event, sizeof copy);
            copy.deltaFrames = offset * factor;
            pieceEventPointers_[static_cast<std::size_t>(count)] = reinterpret_cast<VstEvent*>(&copy);
            ++count;
        });
    }
    if (withHeld && heldEvents_)
        heldEvents_->clear();
    // The block driver takes a list in time order. The pointers point at the copies in turn, which
    // lie in the order the events came: in frame order unless the block's list was out of order
    // and too long to be put in order once for the block.
    VstEvent** pointers = pieceEventPointers_.get();
    const auto earlier = [](const VstEvent* a, const VstEvent* b) { return a->deltaFrames < b->deltaFrames; };
    if (!std::is_sorted(pointers, pointers + count, earlier)) {
        auto* copies = reinterpret_cast<VstMidiEvent*>(pointers[0]);
        orderByKey([copies](int i) { return reinterpret_cast<VstEvent*>(&copies[i]); },
                   count,
                   [](const VstEvent* event) { return frameOf(event); },
                   pointers,
                   pieceEventOrder_.get());
    }
    source.set(pointers, count, false);
}

int VstPlugin::choosePieceEvents(const PieceEvents& piece, bool withHeld)
{
    // The piece's events, newest first: the host's from the last, then the held ones (which play
    // before them, at the start).
    const int held = withHeld && heldEvents_ ? heldEvents_->size() : 0;
    auto forEachNewestFirst = [&](auto&& f) {
        piece.forEach(true, f);
        for (int i = held - 1; i >= 0; --i)
            f((*heldEvents_)[i], 0);
    };
    pieceRule_.startCounting();
    int total = 0;
    forEachNewestFirst([&](const VstMidiEvent& event, int) {
        pieceRule_.count(event);
        ++total;
    });
    pieceRule_.startKeeping(kMaxBlockEvents, kMaxBlockEvents);
    // Kept events fill the copies from the end, so that they end up in order.
    const int factor = oversamplingFactorInt_.load(std::memory_order_relaxed);
    int write = kMaxBlockEvents;
    forEachNewestFirst([&](const VstMidiEvent& event, int offset) {
        if (!pieceRule_.keep(event))
            return;
        VstMidiEvent& copy = pieceEvents_[static_cast<std::size_t>(--write)];
        std::memcpy(&copy, &event, sizeof copy);
        copy.deltaFrames = offset * factor;
    });
    const int count = kMaxBlockEvents - write;
    for (int i = 0; i < count; ++i)
        pieceEventPointers_[static_cast<std::size_t>(i)] =
            reinterpret_cast<VstEvent*>(&pieceEvents_[static_cast<std::size_t>(write + i)]);
    droppedHostEvents_.fetch_add(static_cast<std::uint64_t>(total - count), std::memory_order_relaxed);
    return count;
}

void VstPlugin::renderPiece(float** inputs, float** outputs, int frames, bool copyInputs, bool renderBuffers)
{
    feedInputVuMeter(inputs, frames);

    const int exponent = getOversamplingExponent();
    const int renderFrames = frames << exponent;
    float** renderInputs = inputs;
    if (copyInputs) {
        // At the oversampled rate each input sample is held for the factor's number of frames, so
        // the render finds as many input frames as it renders.
        const int factor = 1 << exponent;
        for (int ch = 0; ch < numInputs_; ++ch) {
            float* copy = inputBuffers_->getChannel(ch);
            const float* in = inputs[ch];
            if (in == nullptr)
                std::memset(copy, 0, sizeof(float) * static_cast<std::size_t>(renderFrames));
            else if (factor == 1)
                std::memcpy(copy, in, sizeof(float) * static_cast<std::size_t>(frames));
            else
                for (int i = 0; i < frames; ++i)
                    std::fill_n(copy + static_cast<std::ptrdiff_t>(i) * factor, factor, in[i]);
        }
        renderInputs = inputBuffers_->getBuffers();
    }

    float** render = renderBuffers ? oversampledBuffers_->getBuffers() : outputs;
    for (int ch = 0; ch < numOutputs_; ++ch)
        if (render[ch] != nullptr)
            std::memset(render[ch], 0, sizeof(float) * static_cast<std::size_t>(renderFrames));

    if (InternalPlugin* instrument = getActiveInstrument()) {
        if (float** channels = instrumentChannels(instrumentOutputs_, render, numOutputs_, renderFrames, *instrument))
            instrument->processWithEvents(&aggregator_, renderInputs, channels, renderFrames);
    }
    mixTails(renderInputs, render, renderFrames);

    if (renderBuffers) {
        for (int ch = 0; ch < numOutputs_; ++ch) {
            if (outputs[ch] == nullptr)
                continue;
            if (exponent > 0)
                HalfBandDecimator::decimate(decimators_.get() + static_cast<std::size_t>(ch * exponent) *
                                                                    HalfBandDecimator::kRecordSize,
                                            exponent,
                                            render[ch],
                                            outputs[ch],
                                            frames);
            else
                std::memcpy(outputs[ch], render[ch], sizeof(float) * static_cast<std::size_t>(frames));
        }
    }

    const float gain = outputLevel_ * (exponent > 0 ? kOversampledOutputGain : 1.0f);
    if (gain != 1.0f) {
        for (int ch = 0; ch < numOutputs_; ++ch) {
            if (float* out = outputs[ch]) {
                for (int i = 0; i < frames; ++i)
                    out[i] *= gain;
            }
        }
    }
    feedOutputVuMeter(outputs, frames);
}

void VstPlugin::mixTails(float** inputs, float** render, int frames)
{
    std::lock_guard<std::mutex> tail(tailLock_);
    if (numTailInstruments_ == 0)
        return;
    const int channels = tailBuffers_->getNumChannels();
    const int mixed = std::min(2, numOutputs_);
    for (int i = 0; i < numTailInstruments_;) {
        InternalPlugin* instrument = tailInstruments_[i];
        for (int ch = 0; ch < channels; ++ch)
            tailBuffers_->ensureClean(ch, frames);
        if (float** tail =
                instrumentChannels(tailOutputs_, tailBuffers_->getBuffers(), channels - 1, frames, *instrument))
            instrument->processAddingWithEvents(&aggregator_, inputs, tail, frames);
        tailBuffers_->clearCounts(channels);
        if (instrument->isIdle()) {
            // Its last render is dropped; the last entry moves here and is visited next.
            tailInstruments_[i] = tailInstruments_[--numTailInstruments_];
            tailInstruments_[numTailInstruments_] = nullptr;
            instrumentPool_->giveBack(instrument);
            continue;
        }
        for (int ch = 0; ch < mixed; ++ch) {
            float* out = render[ch];
            if (out == nullptr)
                continue;
            const float* scratch = tailBuffers_->getChannel(ch);
            for (int f = 0; f < frames; ++f)
                out[f] += scratch[f];
        }
        ++i;
    }
}

float** VstPlugin::instrumentChannels(std::vector<float*>& table, float** channels, int numChannels, int frames,
                                      InternalPlugin& instrument) noexcept
{
    const int outputs = instrument.getNumOutputs();
    if (outputs > static_cast<int>(table.size()))
        return nullptr;
    if (outputs <= numChannels)
        return channels;
    float* discard = tailBuffers_->getChannel(tailBuffers_->getNumChannels() - 1);
    std::memset(discard, 0, sizeof(float) * static_cast<std::size_t>(frames));
    for (int ch = 0; ch < outputs; ++ch)
        table[static_cast<std::size_t>(ch)] = ch < numChannels ? channels[ch] : discard;
    return table.data();
}

void VstPlugin::feedOutputVuMeter(float** channels, VstInt32 frames)
{
    if (outputMeter_ && channels != nullptr)
        outputMeter_->process(channels, 0, frames);
}

void VstPlugin::feedInputVuMeter(float** channels, VstInt32 frames)
{
    if (inputMeter_ && channels != nullptr)
        inputMeter_->process(channels, 0, frames);
}

VstInt32 VstPlugin::getNumMidiOutputChannels()
{
    return description_->hasMidiOut() ? 16 : 0;
}

bool VstPlugin::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= numInputs_ || properties == nullptr)
        return false;
    describePin(*properties, index, description_->getInputPinName(index));
    return true;
}

bool VstPlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= numOutputs_ || properties == nullptr)
        return false;
    describePin(*properties, index, description_->getOutputPinName(index));
    return true;
}

} // namespace Sunfold
