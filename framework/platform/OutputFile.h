#pragma once
// A file a command was told to write by name (a render, a state, an archive), written so that the
// name stays what it was:
// - a new path or a regular file is written under a temporary name in its folder and renamed over
//   it by commit(), so that a failed write leaves no half file and an earlier file whole; a file
//   written over keeps its permissions (and its owner, where the caller may give it), and one the
//   caller may not write is refused untouched;
// - a symbolic link is followed to its target, which is written by these same rules, so that the
//   link stays a link;
// - anything else that exists (a character or block device, a named pipe) is opened as it is and
//   written in place, in order: never removed, replaced or renamed over. A named pipe's open waits
//   for its reader, as a shell's redirection does.
#include <cstddef>
#include <string>

namespace Sunfold::Platform {

class OutputFile {
public:
    // Resolves links and opens the target or creates the temporary file beside it. Throws
    // std::system_error, whose what() reads "cannot write PATH: reason".
    explicit OutputFile(std::string path);
    // Without commit(): removes the temporary files; a target written in place keeps what it was
    // given so far.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The path as given.
    const std::string& path() const { return path_; }

    // True when the target is written in place (a device or a named pipe).
    bool inPlace() const { return inPlace_; }

    // Appends bytes in order: to the temporary file, or straight to a target written in place.
    // Throws std::system_error. A reader that has gone away is an error, not the end of the process.
    void write(const void* data, std::size_t size);

    // For a writer that must go back over what it wrote (a WAV header, an archive's directory): an
    // empty file of its own to write instead of calling write(), created on the first call. It is
    // the temporary file beside the target, or, for a target written in place, a file in the
    // temporary folder whose bytes commit() copies to the target.
    const std::string& temporaryPath();

    // Moves the temporary file into place, or finishes writing in place. Throws std::system_error;
    // the temporary files are removed either way.
    void commit();

private:
    void discard() noexcept;

    std::string path_;
    std::string resolved_; // the file that is written: the path with its links followed
    bool inPlace_ = false;
    int fd_ = -1; // the temporary file beside the target, or the target written in place
    std::string temporaryPath_;
    std::string spoolPath_; // in place: what a writer wrote through temporaryPath()
};

} // namespace Sunfold::Platform
