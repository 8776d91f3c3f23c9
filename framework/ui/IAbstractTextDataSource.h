#pragma once
// Base of list models whose rows are texts: the text of a row. The row count comes from
// IAbstractDataSource, which such models derive from as well.
#include <string>

namespace Sunfold {

class IAbstractTextDataSource {
public:
    virtual ~IAbstractTextDataSource() = default;
    virtual std::string getRowText(int row) = 0;
};

} // namespace Sunfold
