#pragma once
// The one data root that stands in for the system-wide program data folder.

#include <string>
#include <vector>

namespace Sunfold::Platform {

// $KRV_DATA_ROOT when set and not empty, else $XDG_DATA_HOME when set to an absolute path,
// else $HOME/.local/share (the home folder from the password database when HOME is unset).
// Without a trailing slash.
std::string dataRoot();

// The all-users data folder: dataRoot() followed by "/".
std::string allUsersFolder();

// The folder of the shared library (or program) this code is linked into, its links resolved,
// ending in "/"; "" when the loader cannot tell.
std::string ownLibraryFolder();

// The folders beside the library this code is linked into, where an archive installed with it
// is looked for: its own file's folder, its links resolved, then the folder of the link it was
// loaded through when that differs; each ending in "/"; none when the loader cannot tell.
std::vector<std::string> libraryFolders();

// folder + name when that file exists; else the file of that name beside the library this code is
// linked into, when it exists there (a plug-in copied into a host's folder with its archive is a
// complete install, and so is a link to the library's file); else beside the link the library was
// loaded through; else folder + name.
std::string fileInFolderOrBesideLibrary(const std::string& folder, const std::string& name);

} // namespace Sunfold::Platform
