#pragma once
// The uid registry of the modules of one instrument: a map from uid texts to modules whose lookups
// never wait, so that the audio thread may look up a host parameter's targets while the main thread
// registers a module it builds outside the instrument's lock.
//
// Writers (adding, removing, walking) take a mutex among themselves and publish, at each change, a
// new sorted copy of the entries through an atomic pointer. A lookup counts itself as a reader,
// reads the copy published last and searches it: no lock, no allocation, a bounded number of steps.
// A copy that a change replaced is freed by a later change (or the destructor) that finds no
// reader counted: a reader that could still see it counted itself before the change took it away.
// The copies are small (a pointer and a short text an entry; an instrument has tens to hundreds of
// modules).
//
// An entry belongs to the item stored in it: when two objects claim the same key the first keeps
// it, and the second object's removal (remove(key, item)) leaves the first object's entry alone.
//
// Threads: lookups (find, contains, size) from any thread, the audio thread included; writers and
// walks on the main thread, or on any thread as long as the items outlive what they are given.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Sunfold {

template <class T>
class UidRegistry {
public:
    UidRegistry() : current_(new Entries()) {}
    UidRegistry(const UidRegistry&) = delete;
    UidRegistry& operator=(const UidRegistry&) = delete;
    virtual ~UidRegistry() { delete current_.load(std::memory_order_relaxed); }

    // ---- Writers (under the writers' mutex) ----
    // Stores the item under the key; an existing entry stays as it is and the call answers false.
    bool add(const std::string& key, T* item)
    {
        std::lock_guard<std::mutex> lock(writers_);
        const Entries& now = *current_.load(std::memory_order_relaxed);
        const auto at = lowerBound(now, key);
        if (at != now.end() && at->first == key)
            return false;
        auto next = std::make_unique<Entries>();
        next->reserve(now.size() + 1);
        next->insert(next->end(), now.begin(), at);
        next->emplace_back(key, item);
        next->insert(next->end(), at, now.end());
        publish(std::move(next));
        return true;
    }

    // Erases the key's entry, whoever stored it; true when one was there.
    bool remove(const std::string& key) { return erase(key, nullptr); }

    // Erases the key's entry when it holds this item, and no other; true when it did. This is
    // what an object uses to leave the registry.
    bool remove(const std::string& key, T* item) { return item != nullptr && erase(key, item); }

    // Calls f(key, item) for every entry in key order, with the writers kept out: f may look up,
    // but must not add or remove.
    template <class F>
    void forEach(F&& f) const
    {
        std::lock_guard<std::mutex> lock(writers_);
        for (const auto& [key, item] : *current_.load(std::memory_order_relaxed))
            f(key, item);
    }

    // ---- Lookups: any thread, never wait ----
    // The item stored under the key, or null.
    T* find(const std::string& key) const noexcept
    {
        const Reader reader(*this);
        const auto at = lowerBound(reader.entries, key);
        return at != reader.entries.end() && at->first == key ? at->second : nullptr;
    }

    bool contains(const std::string& key) const noexcept { return find(key) != nullptr; }

    std::size_t size() const noexcept
    {
        const Reader reader(*this);
        return reader.entries.size();
    }

    bool empty() const noexcept { return size() == 0; }

private:
    using Entries = std::vector<std::pair<std::string, T*>>;

    // Counted while it reads the entries published last.
    struct Reader {
        explicit Reader(const UidRegistry& registry) noexcept
            : readers(registry.readers_), entries(enter(registry.readers_, registry.current_))
        {
        }
        ~Reader() { readers.fetch_sub(1, std::memory_order_seq_cst); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        static const Entries& enter(std::atomic<int>& readers, const std::atomic<Entries*>& current) noexcept
        {
            readers.fetch_add(1, std::memory_order_seq_cst);
            return *current.load(std::memory_order_seq_cst);
        }

        std::atomic<int>& readers;
        const Entries& entries;
    };

    static typename Entries::const_iterator lowerBound(const Entries& entries, const std::string& key) noexcept
    {
        return std::lower_bound(
            entries.begin(), entries.end(), key, [](const std::pair<std::string, T*>& entry, const std::string& k) {
                return entry.first < k;
            });
    }

    bool erase(const std::string& key, T* item)
    {
        std::lock_guard<std::mutex> lock(writers_);
        const Entries& now = *current_.load(std::memory_order_relaxed);
        const auto at = lowerBound(now, key);
        if (at == now.end() || at->first != key || (item != nullptr && at->second != item))
            return false;
        auto next = std::make_unique<Entries>();
        next->reserve(now.size() - 1);
        next->insert(next->end(), now.begin(), at);
        next->insert(next->end(), at + 1, now.end());
        publish(std::move(next));
        return true;
    }

    // Writers' mutex held.
    void publish(std::unique_ptr<Entries> next)
    {
        retired_.reserve(retired_.size() + 1);
        retired_.emplace_back(current_.exchange(next.release(), std::memory_order_seq_cst));
        // Every reader that may still see a retired copy counted itself before the exchange that
        // retired it, so while none is counted now, none can.
        if (readers_.load(std::memory_order_seq_cst) == 0)
            retired_.clear();
    }

    // ---- Any thread ----
    mutable std::atomic<int> readers_{0};
    std::atomic<Entries*> current_;

    // ---- Writers ----
    mutable std::mutex writers_;
    std::vector<std::unique_ptr<Entries>> retired_;
};

} // namespace Sunfold
