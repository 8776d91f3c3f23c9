#include "framework/events/LocalEvents.h"

#include "framework/host/IHostPlugin.h"

namespace Sunfold
{

LocalEvents::LocalEvents(IHostPlugin* hostPlugin)
    : hostPlugin_(hostPlugin)
{
}

LocalEvents::~LocalEvents() = default;

void LocalEvents::runOnAudioThread(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument)
{
    AudioThreadRunnableQueue* ring = hostPlugin_ ? hostPlugin_->getAudioThreadQueue() : nullptr;
    if (ring) {
        ring->runOrPost(delegate, sender, argument);
        return;
    }
    // A host without an audio side: nothing runs concurrently, so the call runs here.
    if (!delegate)
        return;
    try {
        delegate->notify(sender, argument);
    } catch (...) {
    }
}

} // namespace Sunfold
