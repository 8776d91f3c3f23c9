#pragma once
// The script classes of content: content packages (Krv::KrvExpansion) and file systems
// (Krv::FileSystem). Their registrations live here, in the script layer. Every member is a plain
// function taking the object first. (The sampler's regions are in SamplerScriptClasses.cpp.)
//
// Paths from scripts are content-relative and go through the content path rule
// (sampler/fs/ContentPath.h): a path that would leave its package is refused ("" or nothing).
//
// Everything here runs on the thread that runs the script context (the main thread).
#include "duktape.h"

#include <string>
#include <vector>

namespace Krv {

class FileSystem;

// The files of the whole file system whose extension (after the last dot of the file name) is
// exactly `extension`, case included ("" selects the files without one), with "/" between
// levels, in enumeration order. A listing that fails lists nothing.
std::vector<std::string> enumerateFiles(FileSystem& fileSystem, const std::string& extension);

// The whole file at a content-relative path, as a script is given it: "" for a path that would
// leave the file system and for a file that cannot be opened; "" too for a file longer than the
// longest text a script can be given (ScriptLimits::kTextBytes), which is refused by its size
// before anything of it is read (a zip entry by the size it states, or as it inflates past the
// bound), and for a damaged one (a zip entry that does not inflate to what its directory states).
// Each of these two shows one message naming the file and the bound, or what is damaged.
std::string readFileForScript(FileSystem& fileSystem, const std::string& path);

} // namespace Krv
