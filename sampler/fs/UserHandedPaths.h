#pragma once
// The paths the user handed to this process's scripts: a file or folder dropped on the editor, the
// result of a file selector. Scripts may make file systems only inside the plug-in's data folder
// or on one of these; the editor records each path here as the user hands it over, and the script
// API asks before it opens anything outside the data folder.
//
// Threads: any thread (one mutex; every call holds it for one set operation or one scan).
#include <string>

namespace Krv::UserHandedPaths {

// Records an absolute path (made lexically normal: "." and ".." levels resolved, no trailing
// separator). A relative or empty path is not recorded.
void add(const std::string& path);

// True when the path (absolute, made lexically normal the same way) is a recorded path or lies
// inside a recorded folder, matched by whole folder levels ("/a/bc" is not inside "/a/b").
bool allows(const std::string& path);

// Forgets every recorded path (tests).
void clear();

} // namespace Krv::UserHandedPaths
