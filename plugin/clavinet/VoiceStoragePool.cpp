#include "plugin/clavinet/VoiceStoragePool.h"

#include "framework/core/Immortal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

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

// Frees the free blocks when the library is unloaded or the process exits.
struct UnloadFreer {
    ~UnloadFreer()
    {
        PoolState& s = pool();
        std::lock_guard<std::mutex> guard(s.lock);
        s.closed = true;
        for (FreeBlock& f : s.free) {
            std::free(f.data);
            f = FreeBlock{};
        }
    }
} unloadFreer;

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
    std::free(data);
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
    const std::size_t bytes = (floats * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
    auto* data = static_cast<float*>(std::aligned_alloc(kAlignment, bytes));
    if (data == nullptr)
        throw std::bad_alloc();
    // Touched here, once: the audio thread must never be the first to touch a page.
    std::memset(data, 0, bytes);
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
