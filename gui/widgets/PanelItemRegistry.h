#pragma once
// The root UI's panel items by name: several items under one name, ordered by name and, within a
// name, by insertion. Holds no reference and takes no lock (GUI thread only).
#include "framework/core/Registry.h"

#include <Poco/Mutex.h>

#include <string>
#include <utility>
#include <vector>

namespace Sunfold {

class CustomPanelItem;

class PanelItemRegistry : public MultiRegistry<CustomPanelItem*, std::string, Poco::NullMutex> {
public:
    using Entry = std::pair<std::string, CustomPanelItem*>;

    // Drops the first entry, in registry order, that holds the item; false when none does.
    bool removeItem(const CustomPanelItem* item)
    {
        for (auto it = map().begin(); it != map().end(); ++it) {
            if (it->second == item) {
                map().erase(it);
                return true;
            }
        }
        return false;
    }
    bool containsItem(const CustomPanelItem* item) const
    {
        for (const auto& entry : map())
            if (entry.second == item)
                return true;
        return false;
    }
    // The first item under the name, or null.
    CustomPanelItem* findFirst(const std::string& name) const { return find(name); }
    // A copy of every entry in registry order: callers that call out while they walk use it.
    std::vector<Entry> entries() const { return std::vector<Entry>(map().begin(), map().end()); }
    // The first entry's item, or null.
    CustomPanelItem* first() const { return map().empty() ? nullptr : map().begin()->second; }
    void clear() { map().clear(); }
};

} // namespace Sunfold
