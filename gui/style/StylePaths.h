#pragma once
// Path helpers of the style sheet: names of style files, images and assets, and the folders the
// sheet may open files in. Backslashes count as separators everywhere (style files written on
// Windows use them). GUI thread only.
#include <string>
#include <string_view>
#include <vector>

namespace Sunfold::StylePaths {

// The name with every backslash turned into "/".
std::string forwardSlashes(std::string_view name);

// The text after the last "." of the last path component, or empty; compared with case.
std::string extensionOf(std::string_view name);
// The last path component without its extension.
std::string baseNameOf(std::string_view name);

// True when a component of the name is "..".
bool hasParentStep(std::string_view name);
// A relative name that stays inside the folder it is joined to: not empty, no leading "/", no
// drive ("C:"), no "..".
bool isSafeRelativeName(std::string_view name);
// True when path (forward slashes, no "..") lies inside folder (ending with "/").
bool isInside(std::string_view path, std::string_view folder);

// The regular files directly in a folder, by name in byte order; empty when it cannot be listed.
std::vector<std::string> filesIn(const std::string& folder);

// Folders this process unpacked zip assets into (each ending with "/"); the sheet may open
// images there. They are deleted when the process exits.
void addUnpackedFolder(const std::string& folder);
bool isInsideUnpackedFolder(std::string_view path);

} // namespace Sunfold::StylePaths
