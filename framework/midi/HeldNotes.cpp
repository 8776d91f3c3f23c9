#include "framework/midi/HeldNotes.h"

#include <limits>

namespace Sunfold {

void HeldNotes::noteOn(std::uint8_t channel, std::uint8_t key) noexcept
{
    if (channel >= kChannels || key >= kKeys)
        return;
    std::uint16_t& on = onKeys_[static_cast<std::size_t>(channel) * kKeys + key];
    // A key played 65535 times over without a note-off counts no further, so the sum stays the
    // table's.
    if (on == std::numeric_limits<std::uint16_t>::max())
        return;
    ++on;
    total_.store(total_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void HeldNotes::noteOff(std::uint8_t channel, std::uint8_t key) noexcept
{
    if (channel >= kChannels || key >= kKeys)
        return;
    std::uint16_t& on = onKeys_[static_cast<std::size_t>(channel) * kKeys + key];
    if (on == 0)
        return;
    total_.store(total_.load(std::memory_order_relaxed) - on, std::memory_order_relaxed);
    on = 0;
}

void HeldNotes::clear() noexcept
{
    onKeys_.fill(0);
    total_.store(0, std::memory_order_relaxed);
}

} // namespace Sunfold
