#pragma once
// Items by name, several under one name, in the order they were added. Holds no reference.
// GUI thread only.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Sunfold {

template <class T>
class MultiRegistry {
public:
    void add(const std::string& name, T* item) { entries_.emplace_back(name, item); }
    // Drops the first entry holding the item; false when none does.
    bool remove(const T* item)
    {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second == item; });
        if (it == entries_.end())
            return false;
        entries_.erase(it);
        return true;
    }
    // Every item under the name, in order.
    std::vector<T*> find(const std::string& name) const
    {
        std::vector<T*> found;
        for (const auto& e : entries_)
            if (e.first == name)
                found.push_back(e.second);
        return found;
    }
    T* findFirst(const std::string& name) const
    {
        for (const auto& e : entries_)
            if (e.first == name)
                return e.second;
        return nullptr;
    }
    bool contains(const T* item) const
    {
        return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second == item; });
    }
    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<std::string, T*>> entries_;
};

} // namespace Sunfold
