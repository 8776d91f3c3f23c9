#include "modules/dsp/VariableDelay.h"

#include "framework/pool/SampleRecycling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Sunfold::Dsp {

// The chunks one growth added: whole chunks, so that every chunk of the table has kChunk samples.
// The samples may be a block an edit let go of (Sunfold::SampleRecycling), and go back to it.
struct VariableDelay::Growth::Block {
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { Sunfold::SampleRecycling::give(std::move(samples), size); }

    std::unique_ptr<float[]> samples;
    std::size_t size = 0;
    Block* next = nullptr;
};

VariableDelay::Growth::Growth() noexcept = default;

VariableDelay::Growth::~Growth()
{
    delete block_;
}

VariableDelay::Growth::Growth(Growth&& other) noexcept
    : from_(std::exchange(other.from_, nullptr)), samples_(std::exchange(other.samples_, 0)),
      table_(std::move(other.table_)), stamps_(std::move(other.stamps_)), block_(std::exchange(other.block_, nullptr))
{
}

VariableDelay::Growth& VariableDelay::Growth::operator=(Growth&& other) noexcept
{
    if (this != &other) {
        delete block_;
        from_ = std::exchange(other.from_, nullptr);
        samples_ = std::exchange(other.samples_, 0);
        table_ = std::move(other.table_);
        stamps_ = std::move(other.stamps_);
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

std::int32_t VariableDelay::samplesFor(double seconds, double sampleRate) noexcept
{
    const double samples = seconds * sampleRate;
    if (!(samples > 0.0))
        return 0;
    if (samples >= static_cast<double>(kMaxSamples))
        return kMaxSamples;
    return static_cast<std::int32_t>(samples);
}

VariableDelay::~VariableDelay()
{
    if (!isInline()) {
        delete[] chunks_;
        delete[] stamps_;
    }
    while (blocks_ != nullptr)
        delete std::exchange(blocks_, blocks_->next);
}

VariableDelay::Growth VariableDelay::prepareGrowth(std::int32_t samples) const
{
    samples = std::min(samples, kMaxSamples);
    Growth growth;
    if (samples <= reserved_)
        return growth;
    const std::int32_t chunks = chunksFor(samples);
    // The inline sample is no chunk of kChunk samples: the first growth makes every chunk anew.
    const std::int32_t kept = isInline() ? 0 : chunksFor(reserved_);
    auto block = std::make_unique<Growth::Block>();
    // Fresh room is zeroed and its pages touched here rather than when the audio thread first
    // writes them; room an edit let go of has been touched. Its contents never matter: grow
    // stamps the new chunks as wiped, and the write index zeroes a chunk as it enters it.
    block->samples = Sunfold::SampleRecycling::take(static_cast<std::size_t>(chunks - kept) * kChunk, block->size);
    // Except the first chunk of a line on its inline sample, which carries that sample's stamp.
    if (isInline())
        std::fill(block->samples.get(), block->samples.get() + kChunk, 0.0f);
    growth.table_ = std::make_unique<float*[]>(static_cast<std::size_t>(chunks));
    growth.stamps_ = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(chunks));
    // The chunks the line has stay where they are; their stamps are the audio thread's, copied
    // under the lock.
    std::copy(chunks_, chunks_ + kept, growth.table_.get());
    for (std::int32_t c = kept; c < chunks; ++c)
        growth.table_[static_cast<std::size_t>(c)] = block->samples.get() + static_cast<std::size_t>(c - kept) * kChunk;
    growth.from_ = chunks_;
    growth.samples_ = samples;
    growth.block_ = block.release();
    return growth;
}

bool VariableDelay::grow(Growth& growth) noexcept
{
    if (growth.empty() || growth.from_ != chunks_ || growth.samples_ <= reserved_)
        return false;
    const std::int32_t chunks = chunksFor(growth.samples_);
    std::uint32_t* stamps = growth.stamps_.get();
    if (isInline()) {
        // The one inline sample moves into the first chunk.
        growth.table_[0][0] = inline_;
        stamps[0] = inlineStamp_;
        std::fill(stamps + 1, stamps + chunks, 0u);
    } else {
        const std::int32_t kept = chunksFor(reserved_);
        std::copy(stamps_, stamps_ + kept, stamps);
        // Stamp 0 is never a generation: the new chunks read as wiped until they are written.
        std::fill(stamps + kept, stamps + chunks, 0u);
    }
    // The line keeps the new table; the growth keeps the old one, to be freed by its owner.
    float** oldTable = isInline() ? nullptr : chunks_;
    std::uint32_t* oldStamps = isInline() ? nullptr : stamps_;
    chunks_ = growth.table_.release();
    stamps_ = growth.stamps_.release();
    growth.table_.reset(oldTable);
    growth.stamps_.reset(oldStamps);
    growth.block_->next = blocks_;
    blocks_ = std::exchange(growth.block_, nullptr);
    const std::int32_t samples = std::exchange(growth.samples_, 0);
    growth.from_ = nullptr;
    reserved_ = samples;
    capacity_ = samples;
    // The write index's chunk may have moved (off the inline sample).
    writeChunk_ = chunks_[writeIndex_ >> kChunkShift];
    return true;
}

void VariableDelay::reserve(std::int32_t samples)
{
    Growth growth = prepareGrowth(samples);
    const std::int32_t capacity = capacity_;
    grow(growth);
    capacity_ = capacity;
}

// A new generation: every chunk reads as 0 until the write index enters it again.
void VariableDelay::wipe() noexcept
{
    if (++generation_ == 0) {
        // After 2^32 wipes a stamp could match again: zero everything once and start over.
        const std::int32_t chunks = chunksFor(reserved_);
        for (std::int32_t c = 0; c < chunks; ++c)
            std::memset(chunks_[c], 0, static_cast<std::size_t>(std::min(kChunk, reserved_)) * sizeof(float));
        std::fill(stamps_, stamps_ + chunks, 1u);
        generation_ = 1;
    }
}

// The chunk under the write index holds the current generation, and nextCheck_ marks where the
// write index leaves it (or the ring ends).
void VariableDelay::validateWriteChunk() noexcept
{
    const std::int32_t chunk = writeIndex_ >> kChunkShift;
    writeChunk_ = chunks_[chunk];
    if (stamps_[chunk] != generation_) {
        std::memset(writeChunk_, 0, static_cast<std::size_t>(std::min(kChunk, reserved_)) * sizeof(float));
        stamps_[chunk] = generation_;
    }
    nextCheck_ = std::min(length_, (chunk + 1) << kChunkShift);
}

void VariableDelay::enterWriteChunk() noexcept
{
    if (writeIndex_ >= length_)
        writeIndex_ = 0;
    validateWriteChunk();
}

void VariableDelay::resize(std::int32_t n) noexcept
{
    n = std::clamp(n, 1, reserved_);
    if (n != capacity_) {
        capacity_ = n;
        length_ = std::min(length_, n);
    }
    wipe();
    writeIndex_ = 0;
    // One slot ahead of the write index; the inline sample has no second slot.
    readIndex_ = capacity_ > 1 ? 1 : 0;
    validateWriteChunk();
}

void VariableDelay::setLength(std::int32_t n) noexcept
{
    n = std::clamp(n, 1, kMaxSamples);
    if (n == length_)
        return;
    if (capacity_ < n && capacity_ < reserved_) {
        const std::int64_t grown = static_cast<std::int64_t>(n) + (n >> 1);
        resize(static_cast<std::int32_t>(std::min<std::int64_t>(grown, reserved_)));
    }
    n = std::min(n, capacity_);
    if (n == length_)
        return;
    length_ = n;
    if (writeIndex_ >= n)
        writeIndex_ %= n;
    if (readIndex_ >= n)
        readIndex_ %= n;
    validateWriteChunk();
}

void VariableDelay::clear() noexcept
{
    wipe();
    validateWriteChunk();
}

} // namespace Sunfold::Dsp
