/*
 * Keeps the buffers' length in step with the block size a hub announces, from attachment until
 * destruction or a move to another hub.
 */
#include "framework/buffer/BlockSizeBuffers.h"

#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"

#include <Poco/Delegate.h>

#include <algorithm>

namespace Sunfold {

BlockSizeBuffers::BlockSizeBuffers(int numChannels, LocalEvents* hub, bool plainBlockSize)
    : IBlockSizeBuffers(numChannels), plainBlockSize_(plainBlockSize)
{
    attachTo(hub);
}

BlockSizeBuffers::~BlockSizeBuffers()
{
    attachTo(nullptr);
}

void BlockSizeBuffers::attachTo(LocalEvents* hub)
{
    // Leaving the old hub first prevents a double subscription and lets the destructor detach by
    // passing null.
    if (hub_)
        hub_->blockSizeChanged -= Poco::delegate(this, &BlockSizeBuffers::onBlockSize);
    hub_ = hub;
    if (!hub_)
        return;
    hub_->blockSizeChanged += Poco::delegate(this, &BlockSizeBuffers::onBlockSize);
    // The event reports only later changes, so the current size is fetched here.
    if (IHostPlugin* host = hub_->getHostPlugin()) {
        double size = host->getBlockSize();
        if (!plainBlockSize_)
            size *= host->getOversamplingFactor();
        resize(static_cast<int>(std::clamp(size, 0.0, double(kMaxFrames))));
    }
}

void BlockSizeBuffers::onBlockSize(const void*, const Poco::UInt32& size)
{
    // Limited while still unsigned, since a huge value could turn negative as an int.
    resize(static_cast<int>(std::min<Poco::UInt32>(size, kMaxFrames)));
}

} // namespace Sunfold
