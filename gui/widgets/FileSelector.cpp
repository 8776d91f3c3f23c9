/*
 * Runs a modal file dialog through a replaceable backend and filters what it returns. A run splits
 * the initial path into folder and name, repeats the dialog for as long as it fails and the retry
 * question says yes, then checks, completes and records each path. The backend and the retry
 * question are shared by all selectors, so replacing one affects every later run.
 */
#include "gui/widgets/FileSelector.h"

#include "framework/platform/MessageBox.h"
#include "gui/widgets/ExternalFileDialog.h"
#include "sampler/fs/UserHandedPaths.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Sunfold {

namespace {

const char* const kErrorCaption = "Error opening file selector";

// Set and read on the GUI thread only.
IFileDialogBackend* dialogBackend = nullptr;
FileSelector::RetryQuestion retryQuestion;

// A backend that was set is used but never deleted here, so whoever sets it must keep it alive
// until it is replaced. The default one is built on first use.
IFileDialogBackend& currentBackend()
{
    if (dialogBackend)
        return *dialogBackend;
    static ExternalFileDialog external;
    return external;
}

bool askRetry()
{
    if (retryQuestion)
        return retryQuestion();
    // The box cannot be answered here (no modal boxes): it counts as No.
    messageBox(kErrorCaption, "An error occured while opening a file selector. Retry ?", true, true);
    // Without a question set, a failed dialog therefore ends the run after one attempt.
    return false;
}

// The array's size is taken from its type, so an 8-byte field holds at most 7 bytes of text and
// the closing zero.
template <std::size_t N>
void copyCut(char (&field)[N], const std::string& text)
{
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Folds the case of ASCII letters only, so "WAV" equals "wav"; other bytes must match exactly.
bool equalNoCase(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

FileSelector::Filter FileSelector::makeFilter(const std::string& description, const std::string& extension)
{
    Filter filter;
    // The empty case is tested first because substr(1) throws on an empty text.
    const std::string bare = extension.empty() ? std::string() : extension.substr(1);
    copyCut(filter.name, description);
    copyCut(filter.macType, extension);
    copyCut(filter.dosType, bare);
    copyCut(filter.unixType, bare);
    copyCut(filter.mimeType1, bare);
    copyCut(filter.mimeType2, bare);
    return filter;
}

FileSelector::FileSelector(std::vector<Filter> filters, bool multiple, VSTGUI::CFrame* frame, std::int32_t mode)
    : filters_(std::move(filters)), multiple_(multiple), frame_(frame), mode_(mode)
{
}

FileSelector::~FileSelector() = default;

IFileDialogBackend* FileSelector::setDialogBackend(IFileDialogBackend* backend)
{
    // Handing back the previous backend lets a caller restore it afterwards.
    return std::exchange(dialogBackend, backend);
}

FileSelector::RetryQuestion FileSelector::setRetryQuestion(RetryQuestion question)
{
    return std::exchange(retryQuestion, std::move(question));
}

bool FileSelector::run(const std::string& title, const std::string& initialPath)
{
    // Cleared before anything can return, so a failed or cancelled run leaves no results of an
    // earlier one.
    results_.clear();
    if (!frame_)
        return false;

    IFileDialogBackend::Request request;
    request.mode = mode_;
    request.multiple = multiple_;
    request.title = title;
    for (const Filter& filter : filters_)
        request.filters.push_back({filter.name, filter.dosType, filter.mimeType1});
    // "/a/b/" is all folder, "x.wav" is all name, and "/a/x.wav" splits into "/a/" and "x.wav".
    // The test for empty is needed: size() - 1 would wrap round to npos and match a search that
    // found no separator.
    if (!initialPath.empty()) {
        const std::size_t slash = initialPath.find_last_of("/\\");
        if (slash == initialPath.size() - 1) {
            request.folder = initialPath;
        } else if (slash == std::string::npos) {
            request.defaultName = initialPath;
        } else {
            request.folder = initialPath.substr(0, slash + 1);
            request.defaultName = initialPath.substr(slash + 1);
        }
    }

    std::vector<std::string> chosen;
    for (;;) {
        IFileDialogBackend::Result result;
        try {
            result = currentBackend().run(request);
        } catch (...) {
            // An exception leads to the retry question, just like a failure the backend reports
            // itself.
            result.outcome = IFileDialogBackend::Outcome::Failed;
        }
        if (result.outcome == IFileDialogBackend::Outcome::Unavailable) {
            messageBox(kErrorCaption, result.error, true);
            return false;
        }
        if (result.outcome != IFileDialogBackend::Outcome::Failed) {
            if (result.outcome == IFileDialogBackend::Outcome::Chosen)
                chosen = std::move(result.paths);
            // A cancel also leaves the loop here, with nothing chosen, and so makes the run answer
            // false.
            break;
        }
        if (!askRetry())
            return false;
    }

    for (std::string path : chosen) {
        bool kept = mode_ == kSelectDirectory;
        if (!kept) {
            // Without filters the dialog showed every file: every choice stands.
            kept = filters_.empty();
            const std::size_t dot = path.rfind('.');
            if (!kept && dot != std::string::npos) {
                const std::string extension = path.substr(dot + 1);
                kept = std::any_of(filters_.begin(), filters_.end(),
                                   [&](const Filter& f) { return equalNoCase(extension, f.dosType); });
            }
        }
        // With "wav" as the first filter, "/a/take" becomes "/a/take.wav". A name with a type no
        // filter has is extended as well: "/a/take.mp3" becomes "/a/take.mp3.wav".
        if (!kept && mode_ == kSelectSaveFile && !filters_.empty() && filters_.front().unixType[0] != '\0') {
            path += '.';
            path += filters_.front().unixType;
            kept = true;
        }
        if (!kept)
            continue;
        std::replace(path.begin(), path.end(), '\\', '/');
        // Recorded after the slashes are changed, so the recorded text is the same as the result,
        // and before the move below empties the path.
        Krv::UserHandedPaths::add(path);
        results_.push_back(std::move(path));
    }
    // Judged by what the dialog returned, so a caller that needs a path must still check that the
    // results are not empty.
    return !chosen.empty();
}

} // namespace Sunfold
