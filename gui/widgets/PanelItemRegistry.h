#pragma once
// The root UI's panel items by name: several items under one name, ordered by name and, within a
// name, by insertion. Each item's entries are also indexed by the item, so that adding, finding
// and dropping an item cost the same however many a script registered (a UI torn down drops every
// item one by one). Holds no reference and takes no lock (GUI thread only).
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Sunfold {

class CustomPanelItem;

class PanelItemRegistry {
public:
    using Entry = std::pair<std::string, CustomPanelItem*>;

    PanelItemRegistry() = default;
    PanelItemRegistry(const PanelItemRegistry&) = delete;
    PanelItemRegistry& operator=(const PanelItemRegistry&) = delete;

    // Registers the item under the name, after the items there; false (and nothing changes) when
    // it is registered under that name already.
    bool add(const std::string& name, CustomPanelItem* item)
    {
        const auto [first, last] = places_.equal_range(item);
        for (auto place = first; place != last; ++place)
            if (place->second->first == name)
                return false;
        places_.emplace(item, items_.emplace(name, item));
        return true;
    }
    // Drops the first entry, in registry order, that holds the item; false when none does.
    bool removeItem(const CustomPanelItem* item)
    {
        const auto [first, last] = places_.equal_range(item);
        if (first == last)
            return false;
        // An item is under one name at most once: its first entry is the one of the least name.
        auto earliest = first;
        for (auto place = std::next(first); place != last; ++place)
            if (place->second->first < earliest->second->first)
                earliest = place;
        items_.erase(earliest->second);
        places_.erase(earliest);
        return true;
    }
    bool containsItem(const CustomPanelItem* item) const { return places_.contains(item); }
    // The first item under the name, or null.
    CustomPanelItem* findFirst(const std::string& name) const
    {
        const auto found = items_.find(name);
        return found == items_.end() ? nullptr : found->second;
    }
    // Every item under the name, in the order they were added.
    std::vector<CustomPanelItem*> findAll(const std::string& name) const
    {
        std::vector<CustomPanelItem*> found;
        const auto [first, last] = items_.equal_range(name);
        for (auto entry = first; entry != last; ++entry)
            found.push_back(entry->second);
        return found;
    }
    // A copy of every entry in registry order: callers that call out while they walk use it.
    std::vector<Entry> entries() const { return std::vector<Entry>(items_.begin(), items_.end()); }
    // The first entry's item, or null.
    CustomPanelItem* first() const { return items_.empty() ? nullptr : items_.begin()->second; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear()
    {
        places_.clear();
        items_.clear();
    }

private:
    using Items = std::multimap<std::string, CustomPanelItem*>;

    Items items_;
    // Each entry of items_ under its item.
    std::unordered_multimap<const CustomPanelItem*, Items::iterator> places_;
};

} // namespace Sunfold
