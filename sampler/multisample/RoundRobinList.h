#pragma once
// The round-robin groups of a multisample: group name to rotation mode. The group "None" stands
// for regions outside any rotation; its mode is always 0.
#include <cstdint>
#include <map>
#include <string>

namespace Krv {

class RoundRobinList {
public:
    enum Mode : int32_t { NoRotation = 0, Next = 1, Previous = 2, PingPong = 3, Random = 4 };

    using Map = std::map<std::string, int32_t>;

    // Inserts the group or replaces its mode; "None" always has mode 0.
    void set(const std::string& name, int32_t mode);
    // The group's mode, NoRotation for a group that is not there.
    int32_t getMode(const std::string& name) const;
    bool contains(const std::string& name) const { return groups_.count(name) != 0; }
    void clear() { groups_.clear(); }

    const Map& groups() const { return groups_; }
    Map::const_iterator begin() const { return groups_.begin(); }
    Map::const_iterator end() const { return groups_.end(); }
    std::size_t size() const { return groups_.size(); }

private:
    Map groups_;
};

} // namespace Krv
