#pragma once
// A plug-in's state (its chunk) in a file of its own, as the render hosts' --load-state and
// --save-state read and write it.
#include <string>
#include <vector>

namespace Minihost {

// A state written under a temporary name beside its target and moved into place by commit(); without
// commit() the temporary file is removed and an earlier file of the same name stays as it was.
class StateFile {
public:
    // Throws Poco::CreateFileException when the temporary file cannot be written.
    StateFile(std::string path, const std::vector<char>& bytes);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Throws Poco::WriteFileException when the file cannot be moved into place.
    void commit();

    // The bytes of a state file. Throws Poco::FileNotFoundException, Poco::ReadFileException, or
    // Poco::DataFormatException for an empty file (no plug-in state is empty).
    static std::vector<char> read(const std::string& path);

private:
    void discard();

    std::string path_;
    std::string tempPath_;
};

} // namespace Minihost
