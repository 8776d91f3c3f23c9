#include "sampler/multisample/RoundRobinList.h"

#include "sampler/multisample/Region.h"

namespace Krv {

void RoundRobinList::set(const std::string& name, int32_t mode)
{
    // "None" is no rotation: it is always played as it comes, whatever a file says.
    groups_[name] = name == Region::kNoRoundRobin ? NoRotation : mode;
}

int32_t RoundRobinList::getMode(const std::string& name) const
{
    auto found = groups_.find(name);
    return found == groups_.end() ? NoRotation : found->second;
}

} // namespace Krv
