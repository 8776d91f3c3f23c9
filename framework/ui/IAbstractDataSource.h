#pragma once
// Base of the data sources behind list widgets: a row count and a size event raised on the main
// thread.
#include "framework/events/Delegate.h"

#include <Poco/BasicEvent.h>

#include <memory>

namespace Sunfold {

class IAbstractDataSource {
public:
    IAbstractDataSource();
    virtual ~IAbstractDataSource();
    IAbstractDataSource(const IAbstractDataSource&) = delete;
    IAbstractDataSource& operator=(const IAbstractDataSource&) = delete;

    virtual int getNumRows() = 0;

    // Reads the row count; raises sizeChanged with it at once on the main thread, otherwise posts
    // the notification to the global events queue. A posted notification whose source is
    // destroyed before the main thread gets to it is dropped.
    void notifySizeChanged();

    Poco::BasicEvent<const int> dataChanged; // raised by no part of the system
    Poco::BasicEvent<const int> sizeChanged;

protected:
    // Defers notifySizeChanged to a one-shot main-timer entry (run on the main thread).
    void notifySizeChangedLater();

private:
    bool onNotifySizeTimer(void*&);

    // Shared with the notifications posted off the main thread, so that they can tell whether
    // their source still exists.
    struct Lifetime;
    class SizeNotification;
    std::shared_ptr<Lifetime> lifetime_;
    Delegate<IAbstractDataSource> notifyDelegate_;
};

} // namespace Sunfold
