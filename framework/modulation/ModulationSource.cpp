#include "framework/modulation/ModulationSource.h"

#include "framework/modulation/ModulationLink.h"

#include <algorithm>

namespace Sunfold {

ModulationSource::ModulationSource()
{
    links_.reserve(16);
}

ModulationSource::~ModulationSource()
{
    disconnectLinks();
}

void ModulationSource::disconnectLinks()
{
    // One link at a time out of the list, so the list keeps its room.
    for (;;) {
        ModulationLink* link;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            if (links_.empty())
                break;
            link = links_.back();
            links_.pop_back();
        }
        // Already out of this source's list: only the target side is left to undo.
        link->source = nullptr;
        link->disconnect();
        ModulationLink::destroy(link);
    }
}

std::size_t ModulationSource::getNumLinks() const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return links_.size();
}

void ModulationSource::addLink(ModulationLink* link)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    links_.push_back(link);
}

void ModulationSource::removeLink(ModulationLink* link)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void ModulationSource::reserveLinks(std::size_t n)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (links_.capacity() < n)
        links_.reserve(n);
}

} // namespace Sunfold
