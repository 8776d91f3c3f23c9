// The root UI's registry of panel items by name, against a plain list that keeps the same order
// (by name, then by insertion) the slow way: every add, removal and lookup of a long random run
// of them answers as the list does. The registry never touches an item, so items here are
// addresses only.
#include "gui/widgets/PanelItemRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace KrvTest {
namespace {

using Sunfold::CustomPanelItem;
using Sunfold::PanelItemRegistry;

CustomPanelItem* item(std::uintptr_t n)
{
    return reinterpret_cast<CustomPanelItem*>(n * 16);
}

// The registry's order kept in a list: entries sorted by name, each added after the entries of
// its name.
class ListModel {
public:
    bool add(const std::string& name, CustomPanelItem* i)
    {
        if (std::find(entries.begin(), entries.end(), PanelItemRegistry::Entry{name, i}) != entries.end())
            return false;
        const auto after =
            std::upper_bound(entries.begin(), entries.end(), name, [](const std::string& n, const auto& entry) {
                return n < entry.first;
            });
        entries.insert(after, {name, i});
        return true;
    }
    bool removeItem(const CustomPanelItem* i)
    {
        const auto found = std::find_if(entries.begin(), entries.end(), [i](const auto& e) { return e.second == i; });
        if (found == entries.end())
            return false;
        entries.erase(found);
        return true;
    }
    std::vector<CustomPanelItem*> findAll(const std::string& name) const
    {
        std::vector<CustomPanelItem*> found;
        for (const auto& [n, i] : entries)
            if (n == name)
                found.push_back(i);
        return found;
    }
    bool contains(const CustomPanelItem* i) const
    {
        return std::any_of(entries.begin(), entries.end(), [i](const auto& e) { return e.second == i; });
    }

    std::vector<PanelItemRegistry::Entry> entries;
};

TEST(PanelItemRegistryTest, AnswersAsAListInRegistryOrder)
{
    PanelItemRegistry registry;
    ListModel model;
    std::mt19937 random(5);
    // Few names and items, so that names hold several items and items several names.
    const std::vector<std::string> names = {"a", "knob", "knob.1", "b", "z"};
    auto pickName = [&] { return names[random() % names.size()]; };
    auto pickItem = [&] { return item(1 + random() % 12); };
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        switch (random() % 6) {
        case 0:
        case 1: {
            const std::string name = pickName();
            CustomPanelItem* i = pickItem();
            ASSERT_EQ(registry.add(name, i), model.add(name, i));
            break;
        }
        case 2:
        case 3: {
            CustomPanelItem* i = pickItem();
            ASSERT_EQ(registry.removeItem(i), model.removeItem(i));
            break;
        }
        case 4: {
            const std::string name = pickName();
            ASSERT_EQ(registry.findAll(name), model.findAll(name));
            const std::vector<CustomPanelItem*> all = model.findAll(name);
            ASSERT_EQ(registry.findFirst(name), all.empty() ? nullptr : all.front());
            break;
        }
        default: {
            CustomPanelItem* i = pickItem();
            ASSERT_EQ(registry.containsItem(i), model.contains(i));
            break;
        }
        }
        if (step % 100 == 0) {
            ASSERT_EQ(registry.entries(), model.entries);
            ASSERT_EQ(registry.size(), model.entries.size());
            ASSERT_EQ(registry.first(), model.entries.empty() ? nullptr : model.entries.front().second);
        }
    }
    registry.clear();
    EXPECT_TRUE(registry.empty());
    EXPECT_FALSE(registry.containsItem(item(1)));
    EXPECT_TRUE(registry.add("a", item(1))) << "usable again after clear";
}

} // namespace
} // namespace KrvTest
