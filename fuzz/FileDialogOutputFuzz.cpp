// The desktop file dialog's output: the bytes are what the dialog program wrote, its exit code
// the first byte. A successful exit with paths gives them one a line, none empty and none with a
// line feed in it, each a piece of what it wrote; exit 1 or no path is a cancel; any other exit a failure.
#include "FuzzSupport.h"

#include "gui/widgets/ExternalFileDialog.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    using Sunfold::ExternalFileDialog;
    using Outcome = Sunfold::IFileDialogBackend::Outcome;
    const int exitCode = data[0] % 4;
    const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);
    ExternalFileDialog dialog([&](const std::vector<std::string>&) { return ExternalFileDialog::SpawnResult{true, exitCode, output}; },
                              [](const std::string& program) { return "/usr/bin/" + program; });
    Sunfold::IFileDialogBackend::Request request;
    request.title = output;
    request.folder = output;
    const auto result = dialog.run(request);

    std::string joined;
    for (const std::string& path : result.paths) {
        KRV_FUZZ_CHECK(!path.empty(), "no empty path");
        KRV_FUZZ_CHECK(path.find('\n') == std::string::npos, "one path a line");
        KRV_FUZZ_CHECK(output.find(path) != std::string::npos, "every path is what the dialog wrote");
        joined += path;
    }
    std::string text;
    for (char c : output)
        if (c != '\n' && c != '\r')
            text += c;
    if (exitCode == 0 && !result.paths.empty()) {
        KRV_FUZZ_CHECK(result.outcome == Outcome::Chosen, "paths are a choice");
        std::string kept;
        for (char c : joined)
            if (c != '\r')
                kept += c;
        KRV_FUZZ_CHECK(kept.size() <= text.size(), "nothing is made up");
    } else if (exitCode == 0 || exitCode == 1) {
        KRV_FUZZ_CHECK(result.outcome == Outcome::Cancelled, "no path or exit 1 is a cancel");
    } else {
        KRV_FUZZ_CHECK(result.outcome == Outcome::Failed, "another exit is a failure");
    }
    return 0;
}
