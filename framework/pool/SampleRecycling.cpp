/*
 * Reuses float blocks within a scope on one thread. The outermost scope registers itself in a
 * thread-local pointer, through which the static give and take reach its list. give pushes a block
 * at the head, with the link written over its first samples; take searches the whole list for the
 * best fit and unlinks it, or makes a zeroed block. Blocks left over are deleted with the
 * outermost scope.
 */
#include "framework/pool/SampleRecycling.h"

#include "framework/pool/FirstTouch.h"

#include <cstring>
#include <limits>
#include <utility>

namespace Sunfold {

thread_local SampleRecycling* SampleRecycling::current_ = nullptr;

SampleRecycling::SampleRecycling() noexcept
{
    if (current_ == nullptr) {
        current_ = this;
        outermost_ = true;
    }
}

SampleRecycling::~SampleRecycling()
{
    if (!outermost_)
        return;
    current_ = nullptr;
    while (kept_ != nullptr) {
        float* block = kept_;
        // The link lies inside the block, so it is read before the block is deleted.
        kept_ = linkOf(block).next;
        delete[] block;
    }
}

SampleRecycling::Link SampleRecycling::linkOf(const float* block) noexcept
{
    Link link;
    // Copied bytewise, because the storage is an array of floats and holds no Link object.
    std::memcpy(&link, block, sizeof link);
    return link;
}

void SampleRecycling::setLink(float* block, const Link& link) noexcept
{
    std::memcpy(block, &link, sizeof link);
}

std::size_t SampleRecycling::keptBlocks() const
{
    std::size_t blocks = 0;
    for (const float* block = kept_; block != nullptr; block = linkOf(block).next)
        ++blocks;
    return blocks;
}

std::size_t SampleRecycling::keptFloats() const
{
    std::size_t floats = 0;
    for (const float* block = kept_; block != nullptr; block = linkOf(block).next)
        floats += linkOf(block).size;
    return floats;
}

std::unique_ptr<float[]> SampleRecycling::take(std::size_t count, std::size_t& size)
{
    if (SampleRecycling* scope = current_) {
        // The smallest kept block that holds the count, and the block listed before it.
        float* best = nullptr;
        float* beforeBest = nullptr;
        std::size_t bestSize = std::numeric_limits<std::size_t>::max();
        float* before = nullptr;
        for (float* block = scope->kept_; block != nullptr;) {
            const Link link = linkOf(block);
            // With blocks of 4000, 1200 and 900 floats kept, a request for 1000 takes the 1200.
            // Among equal sizes the first listed wins, which is the one given last.
            if (link.size >= count && link.size < bestSize) {
                best = block;
                beforeBest = before;
                bestSize = link.size;
            }
            before = block;
            block = link.next;
        }
        if (best != nullptr) {
            float* const next = linkOf(best).next;
            if (beforeBest != nullptr)
                setLink(beforeBest, {next, linkOf(beforeBest).size});
            else
                scope->kept_ = next;
            // The full size is reported, not the count asked for: handed back to give later, it
            // keeps the block's whole length usable.
            size = bestSize;
            return std::unique_ptr<float[]>(best);
        }
    }
    // Zero, and every page touched now rather than where the block is played: by a thread of its
    // own for a large block, so that the first touch is not the caller's processor time.
    std::unique_ptr<float[]> block(new float[count]);
    FirstTouch::zero(block.get(), count * sizeof(float));
    size = count;
    return block;
}

void SampleRecycling::give(std::unique_ptr<float[]> block, std::size_t size) noexcept
{
    SampleRecycling* scope = current_;
    // A block refused here is freed as the parameter goes out of scope. With 8-byte pointers and
    // sizes a Link takes 16 bytes, so blocks under 4 floats are not kept.
    if (scope == nullptr || !block || size * sizeof(float) < sizeof(Link))
        return;
    float* kept = block.release();
    setLink(kept, {scope->kept_, size});
    scope->kept_ = kept;
}

} // namespace Sunfold
