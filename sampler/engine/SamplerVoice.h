#pragma once
// The region player: one region of a sounding note. It plays one sample source from a ring that
// starts with the region's preloaded head and is refilled by the streaming worker, with linear
// interpolation at a pitch-dependent increment, an optional beat-sliced mode that follows the
// host tempo, and the choke fade. Players come from the process-wide SamplerVoicePool (each with
// its ring made once) and are given back exactly once: at once by the audio thread when nothing
// of theirs is in flight, else by the worker through the completion call.
//
// Threads: assigned, started, rendered and finished on the audio thread of the note's module; the
// completion call comes from the worker after finish.
#include "sampler/engine/PlayerReaders.h"
#include "sampler/stream/SamplePreloader.h"
#include "sampler/stream/SampleStreamer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Krv {

class RawDataSource;

namespace Sampler {
class Engine;
class RegionSnapshot;
} // namespace Sampler

class SamplerVoice : public SampleStreamer::CompletionCallback {
public:
    // Slices a player follows; a sample with more plays the rest with its last slice.
    static constexpr uint32_t kMaxSlices = 512;
    static constexpr uint32_t kHeadFrames = SamplePreloader::kHeadFrames;
    // Frames of the first refill after the head.
    static constexpr uint64_t kFirstRequestFrames = 16384;

    // A player fed by the process-wide streaming worker (as the pool makes them).
    SamplerVoice();
    ~SamplerVoice() override;
    SamplerVoice(const SamplerVoice&) = delete;
    SamplerVoice& operator=(const SamplerVoice&) = delete;

    // ---- audio thread ----
    // What the region gives the player before it starts: the snapshot it belongs to (one use is
    // taken here and dropped at give-back), the region's index there, the set-up source, the head
    // of the direction it plays (may be null: it then streams from nothing), the region's root
    // frequency, gains and choke group.
    void assign(Sampler::RegionSnapshot* snapshot, uint32_t region, RawDataSource* source,
                const SamplePreloader::PreloadedData* head, double rootFrequency, float leftGain, float rightGain,
                int32_t chokeGroup) noexcept;
    // Starts playing: the increment from the frequency to play and the ratios, the head into the
    // ring, the first refill request, the slices. inverseHostTempo is 1 / the host's tempo.
    void start(int32_t outputRate, double frequency, double pitchRatio, double glideRatio, double layerPitchRatio,
               double pitchShiftRatio, float inverseHostTempo) noexcept;
    // Adds up to frames frames to both outputs; whether the player still sounds. With a host that
    // renders offline a read short of data waits for the refill under way, as long as the host
    // lets it (SampleStreamer::waitFor); else it never waits and plays what the ring holds.
    bool render(float* left, float* right, uint32_t frames, const Sunfold::IHostPlugin* offlineHost = nullptr) noexcept;
    // The player stopped sounding: it is given back now, or by the worker when something of it
    // is still in flight. The player must not be touched afterwards.
    void finish() noexcept;
    // Any of the four ratios changed; the increment follows.
    void setRatios(double pitchRatio, double pitchShiftRatio, double glideRatio, double layerPitchRatio) noexcept;
    // Fades out over ten frames and ends.
    void choke() noexcept { reader_.fadeStep = 0.1f; }

    int32_t chokeGroup() const noexcept { return chokeGroup_; }
    double rootFrequency() const noexcept { return rootFrequency_; }
    double increment() const noexcept { return reader_.increment; }
    float fadeGain() const noexcept { return reader_.fadeGain; }
    bool isFinished() const noexcept { return finished_; }
    const SampleStreamer& streamer() const noexcept { return streamer_; }

    // ---- worker ----
    void streamingCompleted() noexcept override { release(); }

private:
    enum SliceState : int32_t { Unsliced = 0, Plain = 1, Decaying = 2, Gap = 3 };

    // Gives the source and the player back to their pools.
    void release() noexcept;
    void updateIncrement() noexcept;
    // Reads m frames (with the decay or not); whether the player still sounds.
    bool readChunk(float* left, float* right, uint32_t m, bool decay) noexcept;
    // Sets up slice k (0 after the last); false when nothing is left to play.
    bool setupSlice(uint64_t k) noexcept;
    // Moves the ring to the end of the current slice when less of it was read.
    void skipRestOfSlice() noexcept;
    // The head into the ring when it is this source's, the source placed where the head ends,
    // the first refill asked for; the origin of play.
    int32_t placeHeadAndStream() noexcept;
    void setupSlices(int32_t outputRate) noexcept;

    // ---- fixed from construction ----
    SampleStreamer streamer_;
    std::unique_ptr<uint32_t[]> sliceLengths_;

    // ---- audio thread while taken ----
    Sampler::RegionSnapshot* snapshot_ = nullptr;
    std::atomic<uint32_t>* positionReport_ = nullptr;
    RawDataSource* source_ = nullptr;
    const SamplePreloader::PreloadedData* head_ = nullptr;
    bool finished_ = false;
    bool reversed_ = false;
    const Sunfold::IHostPlugin* offlineHost_ = nullptr;
    double inverseRootFrequency_ = 1.0;
    double rootFrequency_ = 1.0;
    double baseIncrement_ = 0.0;
    double pitchRatio_ = 1.0;
    double pitchShiftRatio_ = 1.0;
    double glideRatio_ = 1.0;
    double layerPitchRatio_ = 1.0;
    Sampler::ReaderState reader_;
    int32_t chokeGroup_ = 0;
    uint32_t end_ = 0;
    uint32_t sliceCount_ = 0;
    uint32_t sliceLength_ = 0;
    uint32_t plainLeft_ = 0;
    uint32_t decayPart_ = 0;
    uint32_t decayLeft_ = 0;
    uint32_t gap_ = 0;
    uint32_t gapLeft_ = 0;
    uint64_t sliceStart_ = 0;
    uint64_t sliceIndex_ = 0;
    int32_t sliceState_ = Unsliced;
    float tempo_ = 120.0f;
    float inverseHostTempo_ = 1.0f / 120.0f;
};

} // namespace Krv
