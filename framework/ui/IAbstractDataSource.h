#pragma once
// Base of the data sources behind list widgets: a row count and a size event.
// Stand-in until the main-thread delivery lands: the size event is raised at once on the
// calling thread.
#include <Poco/BasicEvent.h>

namespace Sunfold {

class IAbstractDataSource {
public:
    IAbstractDataSource() = default;
    virtual ~IAbstractDataSource() = default;
    IAbstractDataSource(const IAbstractDataSource&) = delete;
    IAbstractDataSource& operator=(const IAbstractDataSource&) = delete;

    virtual int getNumRows() = 0;

    // Raises sizeChanged with the current row count.
    void notifySizeChanged()
    {
        const int rows = getNumRows();
        sizeChanged.notify(this, rows);
    }

    Poco::BasicEvent<const int> dataChanged; // raised by no part of the system
    Poco::BasicEvent<const int> sizeChanged;
};

} // namespace Sunfold
