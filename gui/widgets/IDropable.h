#pragma once
// A view (or the item part of one) that can be the target of an item dragged between panel
// items. GUI thread only.

namespace Sunfold {

class IDropable {
public:
    virtual ~IDropable() = default;

    // Whether a dragged item may land here now.
    virtual bool acceptsDrop() const { return true; }
};

} // namespace Sunfold
