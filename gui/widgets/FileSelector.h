#pragma once
// The editor's modal file dialog: open a file, save a file or pick a folder, with file-type
// filters, a title and an initial path. The chosen paths come back with forward slashes; in open
// and save mode only those of a filter's type are kept (save mode appends the first filter's
// type to a name without one). A dialog that fails to run asks whether to retry. Every path kept
// is recorded as handed over by the user, so scripts may open it. GUI thread only.
#include "gui/widgets/FileDialogBackend.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VSTGUI {
class CFrame;
}

namespace Sunfold {

class FileSelector {
public:
    enum Mode : std::int32_t { kSelectFile = 0, kSelectSaveFile = 1, kSelectDirectory = 2 };

    // The layout of the VST 2 file-type record; every text is zero-terminated and cut to fit.
    struct Filter {
        char name[128] = {};
        char macType[8] = {};
        char dosType[8] = {};
        char unixType[8] = {};
        char mimeType1[128] = {};
        char mimeType2[128] = {};
    };
    // A filter from a description and an extension: the name from the description, the mac type
    // from the extension in full, the other types from the extension without its first character
    // (so ".wav" gives "wav").
    static Filter makeFilter(const std::string& description, const std::string& extension);

    // Without a frame nothing is ever shown.
    FileSelector(std::vector<Filter> filters, bool multiple, VSTGUI::CFrame* frame, std::int32_t mode);
    virtual ~FileSelector();
    FileSelector(const FileSelector&) = delete;
    FileSelector& operator=(const FileSelector&) = delete;

    // Shows the dialog and collects the results; true when the dialog returned at least one path
    // (even when none was kept). An initial path ending with a separator names a folder,
    // otherwise a file: the dialog opens in its folder with its name proposed.
    bool run(const std::string& title, const std::string& initialPath);
    const std::vector<std::string>& getResults() const { return results_; }

    // The dialog every selector runs (null: zenity or kdialog). Answers the previous one. Tests.
    static IFileDialogBackend* setDialogBackend(IFileDialogBackend* backend);
    // Asked after a failed run; true runs the dialog again. The default shows the retry prompt,
    // which is answered No. Answers the previous question (empty for the default). Tests.
    using RetryQuestion = std::function<bool()>;
    static RetryQuestion setRetryQuestion(RetryQuestion question);

private:
    std::vector<Filter> filters_;
    bool multiple_;
    VSTGUI::CFrame* frame_; // not owned
    std::int32_t mode_;
    std::vector<std::string> results_;
};

} // namespace Sunfold
