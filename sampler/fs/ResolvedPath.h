#pragma once
// Paths of the operating system with their symbolic links followed, and the folder test that
// confinement checks use on them.
//
// Threads: any thread (reads the file system to follow links).
#include <string>

namespace Krv::ResolvedPath {

// The path with every symbolic link it passes resolved as far as it exists (the rest made
// lexically normal), without a trailing separator; "" when it cannot be resolved.
std::string of(const std::string& path);

// True when the path is the folder or lies inside it, by whole folder levels.
bool isWithin(const std::string& path, const std::string& folder);

} // namespace Krv::ResolvedPath
