/*
 * Files links by parameter index and folds them into the stored modulated values. addLink keeps
 * the list sorted, which lets computeModulatedValue find one parameter's run by binary search and
 * applyModulations handle run after run in a single walk. The recursive lock guards the list, and
 * numLinks_ mirrors its size for readers that skip the lock. The values themselves are read and
 * written by index without taking it.
 */
#include "framework/modulation/ModulationTarget.h"

#include "framework/modulation/ModulationLink.h"
#include "framework/modulation/ModulationSource.h"

#include <algorithm>

namespace Sunfold {

ModulationTarget::ModulationTarget()
{
    links_.reserve(8);
}

ModulationTarget::~ModulationTarget()
{
    // Entries leave the list before their links disconnect, so removeLink finds none and does not
    // reach getBaseValue, which is pure virtual and has no override left at this point.
    ModulationTarget::removeAllLinks();
}

void ModulationTarget::resizeValues(std::size_t count, float fill)
{
    // Overwrites all values with the fill, including ones that existed before.
    values_.assign(count, fill);
}

void ModulationTarget::addLink(ModulationLink* link)
{
    // The link's target and parameter must be set before it is filed.
    if (!link || link->target != this)
        return;
    const std::int32_t index = static_cast<std::int32_t>(link->parameter);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // After the links already filed under the same index, as a multimap keeps them.
    auto at = std::upper_bound(links_.begin(), links_.end(), index,
                               [](std::int32_t i, const Entry& e) { return i < e.first; });
    links_.insert(at, Entry(index, link));
    numLinks_.store(links_.size(), std::memory_order_release);
}

void ModulationTarget::removeLink(ModulationLink* link)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Searches by pointer through the whole list, so the result does not depend on the link's
    // current parameter field.
    auto found = std::find_if(links_.begin(), links_.end(), [link](const Entry& e) { return e.second == link; });
    if (found == links_.end())
        return;
    // Copied out because the erase invalidates the iterator.
    const std::int32_t index = found->first;
    links_.erase(found);
    numLinks_.store(links_.size(), std::memory_order_release);
    const bool last = std::none_of(links_.begin(), links_.end(), [index](const Entry& e) { return e.first == index; });
    // applyModulations visits linked parameters only, so without this reset the last modulated
    // value would stay for good.
    if (last)
        setModulatedValue(index, getBaseValue(index));
}

void ModulationTarget::removeAllLinks()
{
    // One link at a time out of the list, so the list keeps its room and nothing is allocated.
    for (;;) {
        // Disconnecting and destroying happen outside this object's lock, which is held just long
        // enough to pop one entry.
        ModulationLink* link;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            if (links_.empty())
                break;
            link = links_.back().second;
            links_.pop_back();
            numLinks_.store(links_.size(), std::memory_order_release);
        }
        // No longer filed here, so the target side of the disconnect finds nothing to reset.
        link->disconnect();
        ModulationLink::destroy(link);
    }
}

float ModulationTarget::fold(std::vector<Entry>::const_iterator first, std::vector<Entry>::const_iterator last,
                             float base)
{
    float scale = 1.0f;
    float offset = 0.0f;
    for (auto it = first; it != last; ++it) {
        ModulationLink* link = it->second;
        if (link->settings.enabled && link->source && link->source->isEnabled())
            link->apply(scale, offset);
    }
    // Clamped once, after all links: base 0.5 with scale 0.5 and offset 0.1 gives 0.35, while
    // offset 0.9 gives 1.15 and so 1. An empty run returns the clamped base.
    const float value = base * scale + offset;
    if (value < 0.0f)
        return 0.0f;
    if (value > 1.0f)
        return 1.0f;
    return value;
}

// Works from the caller's base and stores nothing; a parameter without links has an empty run.
float ModulationTarget::computeModulatedValue(int index, float base)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto first = std::lower_bound(links_.cbegin(), links_.cend(), index,
                                  [](const Entry& e, std::int32_t i) { return e.first < i; });
    auto last = first;
    while (last != links_.cend() && last->first == index)
        ++last;
    return fold(first, last, base);
}

void ModulationTarget::applyModulations()
{
    // Most targets have no link: their ticks pass without the lock.
    if (numLinks_.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = links_.cbegin();
    const auto end = links_.cend();
    // Each turn handles one run of equal indices: entries for 0, 0 and 3 make two runs and two
    // stored values. getBaseValue and setModulatedValue are virtual and run inside the walk; they
    // must not file or unfile links here, as that would invalidate the iterators.
    while (it != end) {
        const std::int32_t index = it->first;
        auto last = it;
        while (last != end && last->first == index)
            ++last;
        const float base = getBaseValue(index);
        setModulatedValue(index, fold(it, last, base));
        it = last;
    }
}

void ModulationTarget::setModulatedValue(int index, float value)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index >= 0 && static_cast<std::size_t>(index) < values_.size())
        values_[static_cast<std::size_t>(index)] = value;
}

float ModulationTarget::getModulatedValue(int index) noexcept
{
    if (index >= 0 && static_cast<std::size_t>(index) < values_.size())
        return values_[static_cast<std::size_t>(index)];
    return 0.0f;
}

bool ModulationTarget::hasActiveLink(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const Entry& e : links_) {
        if (e.first != index)
            continue;
        const ModulationLink* link = e.second;
        // The same three conditions as in fold; keep the two in step.
        if (link->settings.enabled && link->source && link->source->isEnabled())
            return true;
    }
    return false;
}

std::size_t ModulationTarget::getNumLinks() const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return links_.size();
}

void ModulationTarget::reserveLinks(std::size_t n)
{
    // Growing moves the entries to new memory, so it must not overlap a walk on another thread.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (links_.capacity() < n)
        links_.reserve(n);
}

} // namespace Sunfold
