#pragma once

// Small keyed maps of borrowed pointers: configuration files, sample metadata, live
// plug-in instances, panel items. Every operation runs under the registry's mutex;
// registries used on one thread only take Poco::NullMutex. (The modules' uids have a
// registry of their own, whose lookups never wait: framework/module/UidRegistry.h.)
//
// An entry belongs to the item stored in it: when two objects claim the same key the
// first keeps it, and the second object's removal (remove(key, item)) leaves the
// first object's entry alone.

#include <Poco/Mutex.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Sunfold
{

template <class T, class Key = std::string, class Map = std::map<Key, T>, class Mutex = Poco::FastMutex>
class Registry
{
public:
    using KeyType = Key;
    using ItemType = T;
    using MapType = Map;

    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    virtual ~Registry() = default;

    // Stores the item under the key. With unique keys an existing entry stays as it
    // is and the call answers false; a registry with several items per key refuses
    // only the same item twice under one key.
    bool add(const Key& key, T item)
    {
        typename Mutex::ScopedLock lock(mutex_);
        if constexpr (kUniqueKeys)
        {
            return map_.emplace(key, item).second;
        }
        else
        {
            auto range = map_.equal_range(key);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == item)
                    return false;
            map_.emplace(key, item);
            return true;
        }
    }

    // Erases every entry of the key, whoever stored it; true when one was there.
    bool remove(const Key& key)
    {
        typename Mutex::ScopedLock lock(mutex_);
        return map_.erase(key) > 0;
    }

    // Erases the key's entries that hold this item, and no other; true when one was
    // there. This is what an object uses to leave the registry.
    bool remove(const Key& key, T item)
    {
        typename Mutex::ScopedLock lock(mutex_);
        bool erased = false;
        auto range = map_.equal_range(key);
        for (auto it = range.first; it != range.second;)
        {
            if (it->second == item)
            {
                it = map_.erase(it);
                erased = true;
            }
            else
            {
                ++it;
            }
        }
        return erased;
    }

    // The item stored under the key (the first one when there are several), or a
    // value-initialised T (null) when there is none.
    T find(const Key& key) const
    {
        typename Mutex::ScopedLock lock(mutex_);
        auto it = map_.find(key);
        return it == map_.end() ? T{} : it->second;
    }

    bool contains(const Key& key) const
    {
        typename Mutex::ScopedLock lock(mutex_);
        return map_.find(key) != map_.end();
    }

    std::size_t size() const
    {
        typename Mutex::ScopedLock lock(mutex_);
        return map_.size();
    }

    bool empty() const { return size() == 0; }

    // Calls f(key, item) for every entry in map order, under the mutex: f must not
    // use the registry itself.
    template <class F>
    void forEach(F&& f) const
    {
        typename Mutex::ScopedLock lock(mutex_);
        for (const auto& entry : map_)
            f(entry.first, entry.second);
    }

protected:
    static constexpr bool kUniqueKeys = requires(Map& m, const typename Map::value_type& v) {
        { m.insert(v).second };
    };

    // For subclasses that hold the lock themselves (for example to delete owned items).
    Mutex& mutex() const { return mutex_; }
    Map& map() { return map_; }
    const Map& map() const { return map_; }

private:
    mutable Mutex mutex_;
    Map map_;
};

// A registry with several items per key (panel items by name).
template <class T, class Key = std::string, class Mutex = Poco::FastMutex>
class MultiRegistry : public Registry<T, Key, std::multimap<Key, T>, Mutex>
{
public:
    // Every item stored under the key, in the order they were added.
    std::vector<T> findAll(const Key& key) const
    {
        typename Mutex::ScopedLock lock(this->mutex());
        std::vector<T> items;
        auto range = this->map().equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            items.push_back(it->second);
        return items;
    }
};

} // namespace Sunfold
