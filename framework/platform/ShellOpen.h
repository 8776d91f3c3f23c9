#pragma once
// Opening a file or a web address with the desktop's default program (xdg-open).

#include <functional>
#include <string>
#include <vector>

namespace Sunfold {

// Results of shellOpen: above 32 means the opener was started.
enum ShellOpenResult : int {
    ShellOpenRefused = 2,  // not an existing file or folder, nor an http(s) address
    ShellOpenFailed = 31,  // the opener could not be started
    ShellOpenStarted = 33, // the opener was started
};

// Starts a program: argv[0] is the program name, looked up on PATH; the rest are its arguments,
// passed as they are (no shell). Returns 0 when started, else an errno value.
using ShellSpawner = std::function<int(const std::vector<std::string>& argv)>;

// Installs the spawner (an empty one restores the real one) and returns the previous one
// (empty when it was the real one). Tests install a recorder, so that nothing is started.
ShellSpawner setShellSpawner(ShellSpawner spawner);

// Opens an http:// or https:// address, or an existing file or folder, with xdg-open. A file is
// passed as its absolute path, so that no name can read as an option. Anything else is refused.
// Returns a value above 32 when xdg-open was started, 32 or less when refused or failed.
int shellOpen(const std::string& path);

// The same, under the name some callers use.
inline int openWithShell(const std::string& path) { return shellOpen(path); }

} // namespace Sunfold
