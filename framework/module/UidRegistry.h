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
// Builds. An item enters the registry when it is made (a module registers itself in its base's
// constructor), but another thread may reach it only once it is whole: a module made with its
// voices while blocks go on, and linked in under the instrument's lock, is not yet whole while its
// derived parts are constructed, attached and given their voices. The thread that makes items
// outside that lock opens a Build for the edit: what it adds meanwhile is pending, found by that
// thread alone (its own edit goes on as before), and published to every thread when the outermost
// Build ends, once the edit has put its items in place. Removal goes as always: an item leaves the
// registry before it is destroyed.
//
// Threads: lookups (find, contains, size) from any thread, the audio thread included; writers,
// builds and walks on the main thread, or on any thread as long as the items outlive what they are
// given. One thread builds at a time.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

    // The building thread's items are pending from the first Build it opens until the outermost
    // one ends (a null registry builds nothing). Builds of the thread nest; a Build another thread
    // opens meanwhile builds nothing.
    class Build {
    public:
        explicit Build(UidRegistry* registry) : registry_(registry && registry->openBuild() ? registry : nullptr) {}
        ~Build()
        {
            if (registry_)
                registry_->closeBuild();
        }
        Build(const Build&) = delete;
        Build& operator=(const Build&) = delete;

    private:
        UidRegistry* registry_;
    };

    // ---- Writers (under the writers' mutex) ----
    // Stores the item under the key; an existing entry stays as it is and the call answers false.
    bool add(const std::string& key, T* item)
    {
        std::lock_guard<std::mutex> lock(writers_);
        const Entries& now = *current_.load(std::memory_order_relaxed);
        const auto at = lowerBound(now, key);
        if (at != now.end() && at->key == key)
            return false;
        auto next = std::make_unique<Entries>();
        next->reserve(now.size() + 1);
        next->insert(next->end(), now.begin(), at);
        const bool pending = buildDepth_ > 0 && builder_ == std::this_thread::get_id();
        next->push_back({key, item, pending ? builder_ : std::thread::id()});
        next->insert(next->end(), at, now.end());
        publish(std::move(next));
        return true;
    }

    // Erases the key's entry, whoever stored it; true when one was there.
    bool remove(const std::string& key) { return erase(key, nullptr); }

    // Erases the key's entry when it holds this item, and no other; true when it did. This is
    // what an object uses to leave the registry.
    bool remove(const std::string& key, T* item) { return item != nullptr && erase(key, item); }

    // Calls f(key, item) for every entry in key order, pending ones included, with the writers
    // kept out: f may look up, but must not add or remove.
    template <class F>
    void forEach(F&& f) const
    {
        std::lock_guard<std::mutex> lock(writers_);
        for (const Entry& entry : *current_.load(std::memory_order_relaxed))
            f(entry.key, entry.item);
    }

    // ---- Lookups: any thread, never wait ----
    // The item stored under the key, or null; a pending item only on the thread building it.
    T* find(const std::string& key) const noexcept
    {
        const Reader reader(*this);
        const auto at = lowerBound(reader.entries, key);
        if (at == reader.entries.end() || at->key != key)
            return nullptr;
        return at->builder == std::thread::id() || at->builder == std::this_thread::get_id() ? at->item : nullptr;
    }

    bool contains(const std::string& key) const noexcept { return find(key) != nullptr; }

    std::size_t size() const noexcept
    {
        const Reader reader(*this);
        return reader.entries.size();
    }

    bool empty() const noexcept { return size() == 0; }

private:
    struct Entry {
        std::string key;
        T* item;
        // The thread whose Build made the entry while it is pending; no thread once published.
        std::thread::id builder;
    };
    using Entries = std::vector<Entry>;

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
        return std::lower_bound(entries.begin(), entries.end(), key, [](const Entry& entry, const std::string& k) {
            return entry.key < k;
        });
    }

    bool erase(const std::string& key, T* item)
    {
        std::lock_guard<std::mutex> lock(writers_);
        const Entries& now = *current_.load(std::memory_order_relaxed);
        const auto at = lowerBound(now, key);
        if (at == now.end() || at->key != key || (item != nullptr && at->item != item))
            return false;
        auto next = std::make_unique<Entries>();
        next->reserve(now.size() - 1);
        next->insert(next->end(), now.begin(), at);
        next->insert(next->end(), at + 1, now.end());
        publish(std::move(next));
        return true;
    }

    bool openBuild()
    {
        std::lock_guard<std::mutex> lock(writers_);
        if (buildDepth_ > 0 && builder_ != std::this_thread::get_id())
            return false;
        if (buildDepth_++ == 0)
            builder_ = std::this_thread::get_id();
        return true;
    }

    // The outermost end publishes what the build left pending (its items are in place, or gone).
    void closeBuild() noexcept
    {
        std::lock_guard<std::mutex> lock(writers_);
        if (buildDepth_ == 0 || --buildDepth_ > 0)
            return;
        const std::thread::id builder = std::exchange(builder_, std::thread::id());
        const Entries& now = *current_.load(std::memory_order_relaxed);
        if (std::none_of(now.begin(), now.end(), [&builder](const Entry& e) { return e.builder == builder; }))
            return;
        try {
            auto next = std::make_unique<Entries>(now);
            for (Entry& entry : *next)
                entry.builder = std::thread::id();
            publish(std::move(next));
        } catch (...) {
            // Without memory for the copy the items stay found by their builder alone.
        }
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
    // The thread of the open builds, and how deeply they nest.
    std::thread::id builder_;
    int buildDepth_ = 0;
};

} // namespace Sunfold
