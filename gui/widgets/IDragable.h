#pragma once
// What a data package dragged inside the application says of itself: the kind of engine object it
// carries. Operating-system drops never carry it. GUI thread only.
#include <cstdint>

namespace Sunfold {

class IDragable {
public:
    enum Kind : std::int32_t { kSampleFile = 52, kRegion = 53, kProjectSample = 55, kProjectMultiSample = 56 };

    virtual ~IDragable() = default;
    virtual std::int32_t getDragKind() const = 0;
};

} // namespace Sunfold
