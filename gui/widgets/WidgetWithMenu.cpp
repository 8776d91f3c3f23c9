/*
 * Supplies the default separator at which menu labels split into submenus.
 */
#include "gui/widgets/WidgetWithMenu.h"

namespace Sunfold {

const std::string& defaultMenuPathSeparator()
{
    // Static because TreeStructure keeps only a reference to it.
    static const std::string backslash(1, '\\');
    return backslash;
}

} // namespace Sunfold
