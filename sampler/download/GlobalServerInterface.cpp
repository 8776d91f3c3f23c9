#include "sampler/download/GlobalServerInterface.h"

#include "framework/core/Executionner.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/timer/MainTimer.h"

namespace Sunfold {

GlobalServerInterface::GlobalServerInterface()
{
    // The worker posts to the event queue and adds and removes main-timer entries until this
    // interface's destructor has stopped it: made first, they are torn down after it.
    MainTimer::instance();
    GlobalEventsQueue::instance();
}

GlobalServerInterface::~GlobalServerInterface() = default;

GlobalServerInterface* GlobalServerInterface::instance(bool onlyLook)
{
    return Executionner<GlobalServerInterface>::instance(onlyLook);
}

} // namespace Sunfold
