/*
 * Backs the per-name style cache with one hash map that owns its sets. Lookups hash and compare
 * string views, while storing builds a key that owns its texts, since the caller's views may not
 * outlive the call.
 */
#include "gui/style/Named.h"

#include "framework/core/Executionner.h"

#include <functional>

namespace Sunfold {

Named::Registry* Named::Registry::instance(bool onlyLook)
{
    return Executionner<Registry>::instance(onlyLook);
}

Named::Registry::Registry() = default;
Named::Registry::~Registry() = default;

std::size_t Named::Registry::Hash::operator()(const KeyView& key) const
{
    std::size_t h = key.type.hash_code();
    // Each step mixes in the hash so far, so swapping name and variant normally gives another
    // value.
    h ^= std::hash<std::string_view>()(key.name) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<std::string_view>()(key.variant) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

Named::NamedProperties* Named::Registry::find(std::type_index type, std::string_view name, std::string_view variant) const
{
    const auto it = sets_.find(KeyView{type, name, variant});
    return it == sets_.end() ? nullptr : it->second.get();
}

Named::NamedProperties* Named::Registry::store(std::type_index type, std::string_view name, std::string_view variant,
                                              std::unique_ptr<NamedProperties> set)
{
    // When the key exists, try_emplace leaves the argument unmoved, and the rejected set dies with
    // the parameter.
    const auto [it, stored] = sets_.try_emplace(Key{type, std::string(name), std::string(variant)}, std::move(set));
    return it->second.get();
}

} // namespace Sunfold
