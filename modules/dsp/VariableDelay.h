#pragma once
// A delay line of float samples: a ring whose active length can change at any block without
// touching memory, inside a capacity that grows only when a longer length is asked for (then to
// half again the length asked).
//
// Memory never moves on the audio thread. The storage is reserved on the main thread (reserve);
// resize and setLength only work inside it: a capacity the reservation cannot hold is held at the
// reservation, and so is a length beyond it, until the main thread reserves more. Within the
// reservation the line behaves exactly as if the capacity had been allocated there and then.
//
// Wiping (resize, clear) costs the same for any length: the ring is kept in chunks of 256 samples,
// each stamped with the generation of the line it was last zeroed in. A wipe starts a new
// generation; a chunk of an older generation reads as 0 and is zeroed when the write index enters
// it. Reads therefore see exactly what zeroing every sample would leave, while a reset at note-on
// touches one chunk instead of megabytes.
//
// Threads: a line belongs to one voice. reserve runs on the main thread while the owner keeps the
// audio thread away from the line (the instrument lock); everything else runs on the thread that
// renders the voice and never allocates.

#include <cstdint>

namespace Sunfold::Dsp {

class VariableDelay {
public:
    // The longest line (samples): about 23 minutes at 48 kHz. Lengths and reservations are held
    // below it, so no size computed from outside input overflows.
    static constexpr std::int32_t kMaxSamples = 1 << 26;

    // The whole samples in `seconds` at `sampleRate`: truncated, in double precision, held within
    // 0..kMaxSamples (0 for a negative or not-a-number product).
    static std::int32_t samplesFor(double seconds, double sampleRate) noexcept;

    VariableDelay() noexcept = default;
    ~VariableDelay();
    VariableDelay(const VariableDelay&) = delete;
    VariableDelay& operator=(const VariableDelay&) = delete;

    // ---- Main thread (the audio thread kept away by the owner) ----

    // Makes room for `samples` samples (held at kMaxSamples). Keeps length, capacity, indices and
    // every stored sample, so a line in use plays on unchanged; only a later growth of the capacity
    // on the audio thread uses the new room. Allocates; throws std::bad_alloc.
    void reserve(std::int32_t samples);
    std::int32_t reserved() const noexcept { return reserved_; }

    // ---- Audio thread of the owning voice ----

    // A new or wiped ring of capacity n (held within 1..reserved()): the length is cut to the
    // capacity when it no longer fits; every sample 0, write index 0, read index one slot ahead.
    void resize(std::int32_t n) noexcept;
    // Sets the active length (at least 1). Within the capacity the stored samples and both indices
    // stay (an index past the new length wraps into it); beyond it the capacity grows to
    // n + n / 2 within the reservation, wiping the line, and the length is held at the capacity.
    void setLength(std::int32_t n) noexcept;
    // Every sample 0; length and indices stay.
    void clear() noexcept;

    // Stores one sample at the write index and advances it.
    void write(float x) noexcept
    {
        storage_[writeIndex_] = x;
        if (++writeIndex_ == nextCheck_) // the end of the ring or of the chunk
            enterWriteChunk();
    }

    // Takes the sample at the read index and advances it. Called before write with the read index
    // one slot ahead (as resize leaves it), it returns each sample length - 1 samples later.
    float readNext() noexcept
    {
        const float x = slot(readIndex_);
        // At length 1 a resize leaves the index at slot 1, outside the ring (it reads 0 there): the
        // compare brings it back instead of letting it run on.
        if (++readIndex_ >= length_)
            readIndex_ = 0;
        return x;
    }

    // A fractional tap `delay` samples behind the write index, linearly interpolated: after a
    // write, delay 1 is the sample just written; delay 0 is the oldest slot. Callers keep delay
    // within 0..length; a tap outside the ring (or not a number) reads the slot at index 0.
    float read(float delay) const noexcept
    {
        double p = static_cast<double>(writeIndex_) - static_cast<double>(delay);
        if (p < 0.0)
            p += length_;
        else if (p >= length_)
            p -= length_;
        if (!(p >= 0.0 && p < length_)) // rounding at the wrap, or a delay out of range
            p = 0.0;
        const auto i = static_cast<std::int32_t>(p);
        const auto frac = static_cast<float>(p - i);
        const std::int32_t j = i + 1 < length_ ? i + 1 : i + 1 - length_;
        const float a = slot(i);
        return (slot(j) - a) * frac + a;
    }

    std::int32_t length() const noexcept { return length_; }
    std::int32_t capacity() const noexcept { return capacity_; }
    std::int32_t writeIndex() const noexcept { return writeIndex_; }
    std::int32_t readIndex() const noexcept { return readIndex_; }

private:
    static constexpr int kChunkShift = 8;
    static constexpr std::int32_t kChunk = 1 << kChunkShift;

    // A slot as the ring holds it: 0 in a chunk wiped since it was last written.
    float slot(std::int32_t k) const noexcept
    {
        return stamps_[k >> kChunkShift] == generation_ ? storage_[k] : 0.0f;
    }

    static std::int32_t chunksFor(std::int32_t samples) noexcept
    {
        return (samples + kChunk - 1) >> kChunkShift;
    }

    void wipe() noexcept;
    void enterWriteChunk() noexcept;
    void validateWriteChunk() noexcept;

    std::int32_t length_ = 1;
    std::int32_t capacity_ = 1;
    std::int32_t writeIndex_ = 0;
    std::int32_t readIndex_ = 0;
    // The write index at which write next looks at the ring's end or a chunk boundary.
    std::int32_t nextCheck_ = 1;
    std::uint32_t generation_ = 1;
    // Until the first reservation the ring lives on one inline sample, so a voice that owns lines
    // allocates nothing when it is built.
    float inline_ = 0.0f;
    std::uint32_t inlineStamp_ = 1;
    float* storage_ = &inline_;
    std::uint32_t* stamps_ = &inlineStamp_; // one per chunk of the reservation
    std::int32_t reserved_ = 1;
};

} // namespace Sunfold::Dsp
