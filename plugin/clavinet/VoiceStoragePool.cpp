#include "plugin/clavinet/VoiceStoragePool.h"

#include "framework/core/Immortal.h"
#include "framework/pool/FirstTouch.h"
#include "framework/pool/MemoryHeadroom.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace {

// Blocks are mapped in whole huge pages, on huge-page boundaries, so that a kernel that backs
// memory with huge pages of its own accord can do it here. They are not asked for: where the
// kernel has no free huge page at hand it compacts memory first, in the page fault of the thread
// that touches the block, which made a block for 16 times 48 kHz (108 MB, an oversampling switch)
// take 330 ms instead of 36 ms, and more on a machine whose memory is fragmented.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mappedBytes(std::size_t floats)
{
    return (floats * sizeof(float) + kHugePage - 1) / kHugePage * kHugePage;
}

// Zeroed and resident: every page has been written once.
float* mapBlock(std::size_t floats)
{
    const std::size_t bytes = mappedBytes(floats);
    void* mapped = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    // Keep the huge-page-aligned part, give the rest back.
    auto* base = static_cast<char*>(mapped);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(base);
    char* block = reinterpret_cast<char*>((address + kHugePage - 1) / kHugePage * kHugePage);
    if (block > base)
        munmap(base, static_cast<std::size_t>(block - base));
    const std::size_t tail = static_cast<std::size_t>(base + bytes + kHugePage - (block + bytes));
    if (tail > 0)
        munmap(block + bytes, tail);
    // Touched here, once: the audio thread must never be the first to touch a page.
    Sunfold::FirstTouch::touch(block, bytes);
    return reinterpret_cast<float*>(block);
}

void unmapBlock(float* data, std::size_t floats)
{
    munmap(data, mappedBytes(floats));
}

struct FreeBlock {
    float* data = nullptr;
    std::size_t floats = 0;
};

struct PoolState {
    std::mutex lock;
    FreeBlock free[VoiceStoragePool::kMaxFree];
    std::size_t made = 0;
    // Set when the library unloads: blocks given back after that are freed at once.
    bool closed = false;
};

// Never destroyed, so that a clavinet destroyed late in the process can still give its block back.
PoolState& pool()
{
    static Sunfold::Immortal<PoolState> state;
    return state.get();
}

// Unmaps the free blocks (caller holds the pool's lock).
void freeAll(PoolState& s) noexcept
{
    for (FreeBlock& f : s.free) {
        if (f.data != nullptr)
            unmapBlock(f.data, f.floats);
        f = FreeBlock{};
    }
}

// What a refusal of memory gets back (MemoryHeadroom): the free blocks no clavinet holds.
void releaseFreeBlocks() noexcept
{
    PoolState& s = pool();
    std::lock_guard<std::mutex> guard(s.lock);
    freeAll(s);
}

// Registers the pool's free blocks as memory kept for reuse; frees them when the library is
// unloaded or the process exits.
struct PoolLifetime {
    PoolLifetime() { Sunfold::MemoryHeadroom::addKeeper(&releaseFreeBlocks); }
    ~PoolLifetime()
    {
        PoolState& s = pool();
        std::lock_guard<std::mutex> guard(s.lock);
        s.closed = true;
        freeAll(s);
    }
} poolLifetime;

} // namespace

VoiceStoragePool::Block& VoiceStoragePool::Block::operator=(Block&& other) noexcept
{
    if (this != &other) {
        reset();
        data_ = other.data_;
        floats_ = other.floats_;
        other.data_ = nullptr;
        other.floats_ = 0;
    }
    return *this;
}

void VoiceStoragePool::Block::reset() noexcept
{
    if (data_ == nullptr)
        return;
    float* data = data_;
    const std::size_t floats = floats_;
    data_ = nullptr;
    floats_ = 0;
    PoolState& s = pool();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.closed) {
        for (FreeBlock& f : s.free) {
            if (f.data == nullptr) {
                f = FreeBlock{data, floats};
                return;
            }
        }
    }
    unmapBlock(data, floats);
}

VoiceStoragePool::Block VoiceStoragePool::take(std::size_t floats)
{
    PoolState& s = pool();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (FreeBlock& f : s.free) {
            if (f.data != nullptr && f.floats == floats) {
                Block block(f.data, f.floats);
                f = FreeBlock{};
                return block;
            }
        }
    }
    float* data = nullptr;
    try {
        data = mapBlock(floats);
    } catch (const std::bad_alloc&) {
        // Blocks of another rate kept free (the storage of an oversampling left, or of one refused)
        // are no use to anyone now: they go, and the block is asked for again.
        releaseFreeBlocks();
        data = mapBlock(floats);
    }
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.made;
    return Block(data, floats);
}

std::size_t VoiceStoragePool::blocksMade()
{
    PoolState& s = pool();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.made;
}

int VoiceStoragePool::freeBlocks(std::size_t floats)
{
    PoolState& s = pool();
    std::lock_guard<std::mutex> guard(s.lock);
    int n = 0;
    for (const FreeBlock& f : s.free)
        n += f.data != nullptr && f.floats == floats ? 1 : 0;
    return n;
}
