#pragma once
// A plug-in's state (its chunk) in a file of its own, as the render hosts' --load-state and
// --save-state read and write it.
#include "framework/platform/OutputFile.h"

#include <string>
#include <vector>

namespace Minihost {

// A state written where its path says (see Sunfold::Platform::OutputFile): a file under a temporary
// name beside its target, moved into place by commit(); without commit() the temporary file is
// removed and an earlier file of the same name stays as it was. A device or a named pipe is given
// the state by commit(), in place.
class StateFile {
public:
    // Throws Poco::CreateFileException when the temporary file cannot be written or the target opened.
    StateFile(const std::string& path, const std::vector<char>& bytes);
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Throws Poco::WriteFileException when the file cannot be moved into place or written.
    void commit();

    // The bytes of a state file. Throws Poco::FileNotFoundException, Poco::ReadFileException, or
    // Poco::DataFormatException for an empty file (no plug-in state is empty).
    static std::vector<char> read(const std::string& path);

private:
    Sunfold::Platform::OutputFile output_;
    std::vector<char> pending_; // for a target written in place: the bytes commit() writes
};

} // namespace Minihost
