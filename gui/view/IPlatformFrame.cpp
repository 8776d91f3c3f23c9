/*
 * Picks the function that builds a platform frame from a table indexed by platform type. Headless
 * mode, set by a call or by the environment, overrides the requested type. setCreator swaps table
 * entries and affects only frames created afterwards.
 */
#include "gui/view/IPlatformFrame.h"

#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/view/X11PlatformFrame.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace VSTGUI {

namespace {

IPlatformFrame* createOffscreen(IPlatformFrameCallback* frame, const CRect& size, void* /*parent*/)
{
    return new OffscreenPlatformFrame(frame, size);
}

std::array<IPlatformFrame::Creator, 3>& creators()
{
    // Indexed by the numeric value of PlatformType, so the order must follow that enum. Being a
    // local static, it is built on first use.
    static std::array<IPlatformFrame::Creator, 3> table{&X11PlatformFrame::create, &X11PlatformFrame::create,
                                                        &createOffscreen};
    return table;
}

// -1: not set, follow the environment.
std::atomic<int> headlessSwitch{-1};

} // namespace

void IPlatformFrame::setCreator(PlatformType type, Creator creator)
{
    const auto index = static_cast<std::size_t>(type);
    if (index < creators().size())
        creators()[index] = creator;
}

IPlatformFrame* IPlatformFrame::create(IPlatformFrameCallback* frame, const CRect& size, void* parent, PlatformType type)
{
    if (isHeadless())
        type = PlatformType::kOffscreen;
    const auto index = static_cast<std::size_t>(type);
    // A type outside the table, or a slot set to null through setCreator, gives no frame.
    if (index >= creators().size() || !creators()[index])
        return nullptr;
    return creators()[index](frame, size, parent);
}

void IPlatformFrame::setHeadless(bool headless)
{
    headlessSwitch.store(headless ? 1 : 0, std::memory_order_relaxed);
}

bool IPlatformFrame::isHeadless()
{
    // An explicit setting, 0 or 1, beats the environment; after setHeadless(false) the variable is
    // no longer read.
    const int set = headlessSwitch.load(std::memory_order_relaxed);
    if (set >= 0)
        return set == 1;
    const char* env = std::getenv("KRV_HEADLESS");
    return env != nullptr && std::strcmp(env, "1") == 0;
}

} // namespace VSTGUI
