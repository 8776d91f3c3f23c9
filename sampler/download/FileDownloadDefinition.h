#pragma once
// One download: what to fetch, where its result goes, and how far it has come. Every download
// event carries a copy of it.
#include <cstdint>
#include <string>

namespace Sunfold {

struct FileDownloadDefinition {
    // What to fetch ("http" or "file" URL).
    std::string url;
    // The file the result is copied to; empty: none.
    std::string destination;
    // A further copy; empty: none.
    std::string secondDestination;
    // The task's temporary file, filled when the task runs (removed again when it ends).
    std::string temporaryFile;
    // Carried unchanged from whoever made the definition.
    std::int64_t firstCounter = 0;
    // Bytes received so far; 0 when the transfer starts.
    std::int64_t receivedBytes = 0;

    // The same download: URL and both destinations equal (the temporary file and the counters
    // do not count), so that a scheduler finds a task by the download it stands for.
    bool operator==(const FileDownloadDefinition& other) const;
    bool operator!=(const FileDownloadDefinition& other) const { return !(*this == other); }
};

} // namespace Sunfold
