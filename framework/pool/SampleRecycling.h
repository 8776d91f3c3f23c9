#pragma once
// Sample memory handed on within one edit: while a SampleRecycling lives on a thread, the sample
// blocks of delay lines let go of there (the modules the edit took out, destroyed once it lets the
// instrument's lock go) are kept, and the lines made there next (the modules it builds) take them
// instead of fresh memory. Memory the process has touched costs nothing to take again; fresh
// memory costs a page fault for every page on first touch, which the lines pay where they are
// made, never on the audio thread. A layer that reads its state again with a per-voice delay lets
// go of as many lines as it makes (96 voices' lines of seconds each: 184 MB at 48 kHz and
// 120 bpm).
//
// A taker gets the smallest kept block that holds what it asks for. A kept block comes back with
// what it held: its taker treats its contents as unknown. What no line took is freed as the
// outermost scope of the thread ends; an inner scope adds nothing to it. Keeping allocates
// nothing: the kept blocks are listed in their own first bytes (a block too small for that is
// freed).
//
// Threads: each thread has its own (a block is given back and taken on the same thread); without
// a scope, blocks are freed and made as usual.

#include <cstddef>
#include <memory>

namespace Sunfold {

class SampleRecycling {
public:
    SampleRecycling() noexcept;
    ~SampleRecycling();
    SampleRecycling(const SampleRecycling&) = delete;
    SampleRecycling& operator=(const SampleRecycling&) = delete;

    // A block of at least `count` floats and its size: a kept one of the thread's scope (its
    // contents unknown), else a new one, zeroed (its pages touched now, a large one's by a thread
    // of its own: FirstTouch). Throws std::bad_alloc.
    static std::unique_ptr<float[]> take(std::size_t count, std::size_t& size);
    // Kept by the thread's scope, or freed when there is none.
    static void give(std::unique_ptr<float[]> block, std::size_t size) noexcept;

    // The blocks kept now, and their floats (tests).
    std::size_t keptBlocks() const;
    std::size_t keptFloats() const;

private:
    // What a kept block holds in its first bytes.
    struct Link {
        float* next;
        std::size_t size;
    };
    static Link linkOf(const float* block) noexcept;
    static void setLink(float* block, const Link& link) noexcept;

    // The outermost scope of the thread, or null.
    static thread_local SampleRecycling* current_;
    bool outermost_ = false;
    // The first kept block (owned), or null.
    float* kept_ = nullptr;
};

} // namespace Sunfold
