#pragma once
// A marker interface of objects an editor may show collapsed (modules and effect racks).

namespace Krv {

class Collapsible {
public:
    virtual ~Collapsible() = default;
};

} // namespace Krv
