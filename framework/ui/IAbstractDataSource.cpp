#include "framework/ui/IAbstractDataSource.h"

#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"

namespace Sunfold {

IAbstractDataSource::IAbstractDataSource() : notifyDelegate_(this, &IAbstractDataSource::onNotifySizeTimer) {}

IAbstractDataSource::~IAbstractDataSource()
{
    if (MainTimer* timer = MainTimer::instance(true))
        timer->removeEntry(notifyDelegate_);
}

void IAbstractDataSource::notifySizeChanged()
{
    const int rows = getNumRows();
    if (MainThread::isMainThread())
        sizeChanged.notify(this, rows);
    else
        GlobalEventsQueue::instance()->push(new EventRunnableAdaptor<const int>(sizeChanged, this, rows));
}

void IAbstractDataSource::notifySizeChangedLater()
{
    MainTimer::instance()->addEntry(notifyDelegate_, 0);
}

bool IAbstractDataSource::onNotifySizeTimer(void*&)
{
    notifySizeChanged();
    return false;
}

} // namespace Sunfold
