#include "framework/ui/IAbstractDataSource.h"

#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"

#include <mutex>

namespace Sunfold {

struct IAbstractDataSource::Lifetime {
    // Held while a posted notification runs, so that the source cannot go in the middle of it.
    // Recursive: a handler of the notification may destroy the source itself.
    std::recursive_mutex mutex;
    bool alive = true;
};

// The size notification posted to the main thread; raises nothing once its source is gone.
class IAbstractDataSource::SizeNotification : public EventRunnableAdaptor<const int> {
public:
    SizeNotification(IAbstractDataSource& source, int rows)
        : EventRunnableAdaptor<const int>(source.sizeChanged, &source, rows), lifetime_(source.lifetime_)
    {
    }

    void run() override
    {
        std::lock_guard lock(lifetime_->mutex);
        if (lifetime_->alive)
            EventRunnableAdaptor<const int>::run();
    }

private:
    std::shared_ptr<Lifetime> lifetime_;
};

IAbstractDataSource::IAbstractDataSource()
    : lifetime_(std::make_shared<Lifetime>()), notifyDelegate_(this, &IAbstractDataSource::onNotifySizeTimer)
{
}

IAbstractDataSource::~IAbstractDataSource()
{
    {
        std::lock_guard lock(lifetime_->mutex);
        lifetime_->alive = false;
    }
    if (MainTimer* timer = MainTimer::instance(true))
        timer->removeEntry(notifyDelegate_);
}

void IAbstractDataSource::notifySizeChanged()
{
    const int rows = getNumRows();
    if (MainThread::isMainThread()) {
        sizeChanged.notify(this, rows);
        return;
    }
    GlobalEventsQueue::instance()->push(new SizeNotification(*this, rows));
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
