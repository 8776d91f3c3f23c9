#pragma once
// The platform's modal file dialog as the file selector uses it: one run per request, answering
// the chosen paths, a cancel, a failure or that no dialog is available. Runs on the GUI thread
// and returns when the user closes the dialog.
#include <cstdint>
#include <string>
#include <vector>

namespace Sunfold {

class IFileDialogBackend {
public:
    struct Extension {
        std::string description;
        std::string extension; // without its point; empty for any file
        std::string mimeType;
    };
    struct Request {
        std::int32_t mode = 0; // 0 open, 1 save, 2 folder (FileSelector::Mode)
        bool multiple = false; // several files may be chosen (open mode)
        std::string title;
        std::string folder;      // where the dialog opens; empty for its own choice
        std::string defaultName; // the name proposed in save mode; may be empty
        std::vector<Extension> filters; // the first is the default
    };
    enum class Outcome { Chosen, Cancelled, Failed, Unavailable };
    struct Result {
        Outcome outcome = Outcome::Cancelled;
        std::vector<std::string> paths; // when chosen
        std::string error;              // when failed or unavailable: what the user is told
    };

    virtual ~IFileDialogBackend() = default;
    // May throw; the file selector counts that as a failure.
    virtual Result run(const Request& request) = 0;
};

} // namespace Sunfold
