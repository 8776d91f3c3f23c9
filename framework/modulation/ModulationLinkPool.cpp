#include "framework/modulation/ModulationLinkPool.h"

namespace Sunfold {

void ModulationLinkPool::reserve(std::size_t n)
{
    if (n <= capacity_)
        return;
    const std::size_t extra = n - capacity_;
    // Everything that allocates happens before the lock that take and giveBack use; under it
    // only pointers move, and the old list's storage is freed after it.
    auto chunk = std::make_unique<ModulationLink[]>(extra);
    for (std::size_t i = 0; i < extra; ++i)
        chunk[i].pool = this;
    chunks_.reserve(chunks_.size() + 1);
    std::vector<ModulationLink*> grown;
    grown.reserve(n);
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Every free link is one of the capacity_ made so far, so n places hold them and the new ones.
        grown.assign(free_.begin(), free_.end());
        for (std::size_t i = 0; i < extra; ++i)
            grown.push_back(&chunk[i]);
        free_.swap(grown);
    }
    chunks_.push_back(std::move(chunk));
    capacity_ = n;
}

ModulationLink* ModulationLinkPool::take(List& list) noexcept
{
    std::lock_guard<std::mutex> lock(lock_);
    if (free_.empty()) {
        exhausted_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    ModulationLink* link = free_.back();
    free_.pop_back();
    link->source = nullptr;
    link->target = nullptr;
    link->parameter = 0;
    link->output = 0;
    link->settings = ModulationLinkSettings();
    link->pool = this;
    link->poolPrevious = nullptr;
    link->poolNext = list.head;
    if (list.head)
        list.head->poolPrevious = link;
    list.head = link;
    ++list.size;
    link->poolList = &list;
    return link;
}

void ModulationLinkPool::unlistLocked(ModulationLink* link) noexcept
{
    auto* list = static_cast<List*>(link->poolList);
    if (!list)
        return;
    if (link->poolPrevious)
        link->poolPrevious->poolNext = link->poolNext;
    else
        list->head = link->poolNext;
    if (link->poolNext)
        link->poolNext->poolPrevious = link->poolPrevious;
    --list->size;
    link->poolPrevious = nullptr;
    link->poolNext = nullptr;
    link->poolList = nullptr;
}

void ModulationLinkPool::giveBack(ModulationLink* link) noexcept
{
    if (!link)
        return;
    std::lock_guard<std::mutex> lock(lock_);
    unlistLocked(link);
    // The room was reserved with the links, so this never allocates.
    free_.push_back(link);
}

void ModulationLinkPool::releaseAll(List& list) noexcept
{
    for (;;) {
        ModulationLink* link;
        {
            std::lock_guard<std::mutex> lock(lock_);
            link = list.head;
            if (!link)
                return;
            unlistLocked(link);
        }
        link->disconnect();
        giveBack(link);
    }
}

std::size_t ModulationLinkPool::getFreeCount() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return free_.size();
}

} // namespace Sunfold
