#pragma once
// The file dialog of the desktop: zenity, else kdialog, found on PATH and run as a child process
// with an argument vector (never through a shell, so no text of the request can become a
// command); the chosen paths are read from its output, one a line. Exit 1 is a cancel; a failed
// start or any other exit is a failure; neither program installed makes the dialog unavailable.
// The spawner and the program lookup can be replaced (tests). GUI thread only; a run blocks until
// the dialog closes.
#include "gui/widgets/FileDialogBackend.h"

#include <functional>
#include <string>
#include <vector>

namespace Sunfold {

class ExternalFileDialog : public IFileDialogBackend {
public:
    struct SpawnResult {
        bool started = false;
        int exitCode = -1; // -1 when the child did not exit normally
        std::string output; // its standard output
    };
    // Runs argv[0] (a full path) with the arguments and waits for it.
    using Spawner = std::function<SpawnResult(const std::vector<std::string>& argv)>;
    // The full path of an executable program of that name, or an empty text.
    using Locator = std::function<std::string(const std::string& program)>;

    // Empty functions take the defaults below.
    explicit ExternalFileDialog(Spawner spawner = {}, Locator locator = {});

    Result run(const Request& request) override;

    // The argument vectors (the program's path first).
    static std::vector<std::string> zenityArguments(const std::string& program, const Request& request);
    static std::vector<std::string> kdialogArguments(const std::string& program, const Request& request);

    // Searches the absolute folders of PATH (empty and relative entries are passed over).
    static std::string findOnPath(const std::string& program);
    // posix_spawn with standard input from /dev/null, standard error discarded, no other files.
    // While it waits for the child, the wait function (when set) runs about every 16 ms.
    static SpawnResult spawnAndRead(const std::vector<std::string>& argv);

    // Run while a dialog is open (the editor's platform redraws its windows there; nothing else
    // of the editor runs meanwhile). Answers the previous one. GUI thread only.
    using WaitFunction = std::function<void()>;
    static WaitFunction setWaitFunction(WaitFunction wait);

private:
    Spawner spawner_;
    Locator locator_;
};

} // namespace Sunfold
