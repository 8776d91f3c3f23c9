#pragma once
// Where a script may make a file system: the native path a script's path stands for, or "" when
// the path is refused. A relative path is joined to the data folder by the content path rule; an
// absolute one is made lexically normal. The result must lie inside the data folder or one of the
// given places (a mounted content's archive or folder, which may lie beside the plug-in library),
// also once symbolic links are followed, or be a path the user handed to the scripts
// (UserHandedPaths).
//
// Threads: any thread (reads the file system to follow links).
#include <string>
#include <vector>

namespace Krv::ScriptFileSystemPath {

// dataFolder and places are absolute; a trailing "/" is allowed.
std::string resolve(const std::string& path, const std::string& dataFolder, const std::vector<std::string>& places);

} // namespace Krv::ScriptFileSystemPath
