#pragma once
// The one data root that stands in for the system-wide program data folder.

#include <string>

namespace Sunfold::Platform {

// $KRV_DATA_ROOT when set and not empty, else $XDG_DATA_HOME when set to an absolute path,
// else $HOME/.local/share (the home folder from the password database when HOME is unset).
// Without a trailing slash.
std::string dataRoot();

// The all-users data folder: dataRoot() followed by "/".
std::string allUsersFolder();

} // namespace Sunfold::Platform
