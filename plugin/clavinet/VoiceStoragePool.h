#pragma once
// The process-wide pool of the clavinet's voice storage.
//
// A clavinet's voice storage (every voice's string ring and its render rows) is several megabytes.
// Making and touching it costs tens of milliseconds, and every preset load or state restore makes
// a new clavinet; so a block, once made and touched, stays resident for the life of the library:
// a clavinet takes one from the pool and gives it back only when it is destroyed. A clavinet still
// fading out after a load keeps its own block to the end, so a new clavinet never renders into
// storage that is still playing (it takes another block, or makes one).
//
// Blocks are keyed by their size in floats (the storage a rate needs). A block taken from the pool
// holds whatever its last owner left in it: the voices never read what they did not write.
//
// Where memory is short the free blocks go: a block that cannot be mapped is asked for again once
// they are unmapped (those of the rate an oversampling left are no use at the new one), and they
// are memory a refusal can get back (framework/pool/MemoryHeadroom.h).
//
// Main thread (and any thread that makes or destroys a clavinet); never the audio thread.

#include <cstddef>

class VoiceStoragePool {
public:
    // A block of storage on loan from the pool; it goes back when the handle is reset or dies.
    class Block {
    public:
        Block() = default;
        ~Block() { reset(); }
        Block(Block&& other) noexcept : data_(other.data_), floats_(other.floats_)
        {
            other.data_ = nullptr;
            other.floats_ = 0;
        }
        Block& operator=(Block&& other) noexcept;
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        float* get() const { return data_; }
        std::size_t size() const { return floats_; }
        explicit operator bool() const { return data_ != nullptr; }
        // Gives the block back to the pool.
        void reset() noexcept;

    private:
        friend class VoiceStoragePool;
        Block(float* data, std::size_t floats) : data_(data), floats_(floats) {}
        float* data_ = nullptr;
        std::size_t floats_ = 0;
    };

    // Free blocks the pool keeps; one given back beyond that is freed.
    static constexpr int kMaxFree = 16;

    // A block of exactly `floats` floats (on a page boundary): a free one of that size, else a new
    // one, zeroed and made resident here before any audio thread touches it (its pages first
    // touched on a thread of its own while the caller waits, so that a machine busy elsewhere does
    // not stretch the caller's processor time); where that is refused, the free blocks are unmapped
    // and it is asked for once more. Throws std::bad_alloc.
    static Block take(std::size_t floats);

    // Statistics, for tests and benchmarks: blocks made since the library was loaded, and free
    // blocks of a size in the pool now.
    static std::size_t blocksMade();
    static int freeBlocks(std::size_t floats);
};
