#pragma once
// A delay line of float samples: a ring whose active length can change at any block without
// touching memory, inside a capacity that grows only when a longer length is asked for (then to
// half again the length asked).
//
// Memory never moves on the audio thread. The storage is reserved on the main thread; resize and
// setLength only work inside it: a capacity the reservation cannot hold is held at the
// reservation, and so is a length beyond it, until the main thread reserves more. Within the
// reservation the line behaves exactly as if the capacity had been allocated there and then.
//
// The ring is kept in chunks of 256 samples, found through a table of chunk pointers. Growing the
// reservation leaves every chunk where it is: new chunks are made (zeroed, or taken from the lines
// an edit let go of: Sunfold::SampleRecycling) and listed in a longer table where allocating is
// allowed and without the owner's lock (prepareGrowth), and the line only takes the new table
// under the lock (grow): a pointer swap and a copy of one stamp per chunk. The samples the line
// holds stay in place, so a line that grows while it sounds plays on.
//
// Wiping (resize, clear) costs the same for any length: each chunk is stamped with the generation
// of the line it was last zeroed in. A wipe starts a new generation; a chunk of an older generation
// reads as 0 and is zeroed when the write index enters it. Reads therefore see exactly what zeroing
// every sample would leave, while a reset at note-on touches one chunk instead of megabytes.
//
// Threads: a line belongs to one voice. prepareGrowth runs on the main thread while the audio
// thread may play the line (it reads only what grow changes, and grow runs on the main thread);
// grow and reserve run on the main thread while the owner keeps the audio thread away from the
// line (the instrument lock, or a voice no block reaches yet); everything else runs on the thread
// that renders the voice and never allocates.

#include <cstdint>
#include <memory>

namespace Sunfold::Dsp {

class VariableDelay {
public:
    // The longest line (samples): about 23 minutes at 48 kHz. Lengths and reservations are held
    // below it, so no size computed from outside input overflows.
    static constexpr std::int32_t kMaxSamples = 1 << 26;

    // The whole samples in `seconds` at `sampleRate`: truncated, in double precision, held within
    // 0..kMaxSamples (0 for a negative or not-a-number product).
    static std::int32_t samplesFor(double seconds, double sampleRate) noexcept;

    // Room for a longer reservation, made for one line where allocating is allowed: the chunks
    // the line lacks (zeroed) and the longer chunk table. Empty when the line needs no more room.
    // grow hands it what the line lets go of (the shorter table and its stamps), which go with
    // the Growth wherever it is destroyed: off the audio thread, and after the lock.
    class Growth {
    public:
        Growth() noexcept;
        ~Growth();
        Growth(Growth&& other) noexcept;
        Growth& operator=(Growth&& other) noexcept;
        Growth(const Growth&) = delete;
        Growth& operator=(const Growth&) = delete;

        bool empty() const noexcept { return samples_ == 0; }

    private:
        friend class VariableDelay;
        struct Block;

        // The line's table it was made from: a line that changed since does not take it.
        float* const* from_ = nullptr;
        std::int32_t samples_ = 0;
        std::unique_ptr<float*[]> table_;
        std::unique_ptr<std::uint32_t[]> stamps_;
        Block* block_ = nullptr;
    };

    VariableDelay() noexcept = default;
    ~VariableDelay();
    VariableDelay(const VariableDelay&) = delete;
    VariableDelay& operator=(const VariableDelay&) = delete;

    // ---- Main thread ----

    // The room for `samples` samples (held at kMaxSamples) that the line lacks; an empty Growth
    // when it has it. Allocates and zeroes (or takes what an edit let go of); throws
    // std::bad_alloc. The audio thread may play the line meanwhile.
    Growth prepareGrowth(std::int32_t samples) const;
    // The audio thread kept away: takes the room. Length, indices, generation and every stored
    // sample stay; the capacity becomes the whole reservation, so a later length within it keeps
    // what the line holds. The growth keeps the old table for its owner to free. False (and
    // nothing changed) for an empty growth or one made for another state of the line.
    bool grow(Growth& growth) noexcept;
    // Both at once, for a line no block can reach (a voice being built). Unlike grow it leaves
    // the capacity where it was, as if the room had always been there.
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
        writeChunk_[writeIndex_ & kChunkMask] = x;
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
    static constexpr std::int32_t kChunkMask = kChunk - 1;

    // A slot as the ring holds it: 0 in a chunk wiped since it was last written.
    float slot(std::int32_t k) const noexcept
    {
        const std::int32_t chunk = k >> kChunkShift;
        return stamps_[chunk] == generation_ ? chunks_[chunk][k & kChunkMask] : 0.0f;
    }

    static std::int32_t chunksFor(std::int32_t samples) noexcept
    {
        return (samples + kChunk - 1) >> kChunkShift;
    }
    // The table and stamps of a line that lives on its inline sample.
    bool isInline() const noexcept { return chunks_ == &inlineChunk_; }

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
    float* inlineChunk_ = &inline_;
    // The chunk under the write index.
    float* writeChunk_ = &inline_;
    // Chunk c's kChunk samples (the inline sample alone before the first reservation), and the
    // generation each was last zeroed in.
    float** chunks_ = &inlineChunk_;
    std::uint32_t* stamps_ = &inlineStamp_;
    std::int32_t reserved_ = 1;
    // The blocks of chunks the line owns (each growth adds one), freed with the line.
    Growth::Block* blocks_ = nullptr;
};

} // namespace Sunfold::Dsp
