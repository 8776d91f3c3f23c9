#include "gui/view/IPlatformFrame.h"

#include "gui/view/OffscreenPlatformFrame.h"

#include <array>

namespace VSTGUI {

namespace {

IPlatformFrame* createOffscreen(IPlatformFrameCallback* frame, const CRect& size, void* /*parent*/)
{
    return new OffscreenPlatformFrame(frame, size);
}

std::array<IPlatformFrame::Creator, 3>& creators()
{
    static std::array<IPlatformFrame::Creator, 3> table{nullptr, nullptr, &createOffscreen};
    return table;
}

} // namespace

void IPlatformFrame::setCreator(PlatformType type, Creator creator)
{
    const auto index = static_cast<std::size_t>(type);
    if (index < creators().size())
        creators()[index] = creator;
}

IPlatformFrame* IPlatformFrame::create(IPlatformFrameCallback* frame, const CRect& size, void* parent, PlatformType type)
{
    const auto index = static_cast<std::size_t>(type);
    if (index >= creators().size() || !creators()[index])
        return nullptr;
    return creators()[index](frame, size, parent);
}

} // namespace VSTGUI
