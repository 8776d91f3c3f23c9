#include "framework/midi/BoundedMidiEvents.h"

#include <algorithm>
#include <cstring>

namespace Sunfold {

BoundedMidiEvents::BoundedMidiEvents(int capacity)
    : owned_(std::make_unique<VstMidiEvent[]>(static_cast<std::size_t>(std::max(capacity, 1)))), events_(owned_.get()),
      capacity_(std::max(capacity, 1))
{
}

BoundedMidiEvents::BoundedMidiEvents(VstMidiEvent* storage, int capacity)
    : events_(storage), capacity_(storage != nullptr ? std::max(capacity, 0) : 0)
{
}

void BoundedMidiEvents::countDropped(int n) noexcept
{
    if (n > 0)
        dropped_.store(dropped_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(n),
                       std::memory_order_relaxed);
}

bool BoundedMidiEvents::add(const VstMidiEvent& event, Keep keep) noexcept
{
    if (keep == Keep::EndsAndValues && MidiKeepRule::roleOf(event) == MidiKeepRule::Role::Other) {
        countDropped(1);
        return false;
    }
    if (end_ == capacity_)
        makeRoom();
    if (end_ == capacity_) {
        countDropped(1);
        return false;
    }
    events_[end_++] = event;
    return true;
}

void BoundedMidiEvents::makeRoom() noexcept
{
    if (head_ > 0) {
        const int n = size();
        if (n > 0)
            std::memmove(events_, events_ + head_, sizeof(VstMidiEvent) * static_cast<std::size_t>(n));
        head_ = 0;
        end_ = n;
        return;
    }
    if (refusalsBeforeNextPass_ > 0) {
        --refusalsBeforeNextPass_;
        return;
    }
    // A quarter left free, so that the next pass is a quarter of the list's events away; an eighth
    // at least for what ends notes, which the values make way for.
    const int before = end_;
    end_ = rule_.compact(events_, end_, capacity_, capacity_ - capacity_ / 4, capacity_ - capacity_ / 8);
    countDropped(before - end_);
    if (capacity_ - end_ < capacity_ / 8)
        refusalsBeforeNextPass_ = capacity_ / 8;
}

void BoundedMidiEvents::keepOnlyEndsAndValues() noexcept
{
    const int n = size();
    if (n == 0)
        return;
    const int kept = rule_.compact(events_ + head_, n, n, 0);
    countDropped(n - kept);
    end_ = head_ + kept;
}

void BoundedMidiEvents::removeFront(int n) noexcept
{
    if (n <= 0)
        return;
    head_ += std::min(n, size());
    // Room came back: the next full list is worth a pass again.
    refusalsBeforeNextPass_ = 0;
    if (head_ == end_)
        clear();
}

} // namespace Sunfold
