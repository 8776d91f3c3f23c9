/*
 * Writes a plug-in's state in two steps and reads one back whole. The constructor opens the target
 * and either writes the bytes at once or, for a target written in place, holds them in pending_;
 * commit() sends held bytes and then completes the output. A std::system_error from the output is
 * rethrown as a Poco exception naming the path.
 */
#include "hosts/minihost/StateFile.h"

#include <Poco/Exception.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Minihost {

namespace {

// Opening in a function of its own lets the member initialiser of output_ translate the exception.
Sunfold::Platform::OutputFile openStateFile(const std::string& path)
{
    try {
        return Sunfold::Platform::OutputFile(path);
    } catch (const std::system_error& e) {
        throw Poco::CreateFileException("cannot write the state file " + path + ": " + e.code().message());
    }
}

} // namespace

StateFile::StateFile(const std::string& path, const std::vector<char>& bytes) : output_(openStateFile(path))
{
    // A file takes the bytes now, so that a full disk is known before the render is moved into place;
    // a pipe's reader gets them only once the render is.
    if (output_.inPlace()) {
        pending_ = bytes;
        return;
    }
    try {
        output_.write(bytes.data(), bytes.size());
    } catch (const std::system_error& e) {
        throw Poco::CreateFileException("cannot write the state file " + path + ": " + e.code().message());
    }
}

void StateFile::commit()
{
    try {
        // pending_ is empty when the constructor has already written the bytes, so they are not
        // written twice.
        if (!pending_.empty())
            output_.write(pending_.data(), pending_.size());
        output_.commit();
    } catch (const std::system_error& e) {
        throw Poco::WriteFileException("cannot write the state file " + output_.path() + ": " + e.code().message());
    }
}
std::vector<char> StateFile::read(const std::string& path)
{
    std::error_code ec;
    // With an error_code a failed lookup returns false instead of throwing, so it is reported like
    // a missing file; directories and pipes are refused too.
    if (!std::filesystem::is_regular_file(path, ec))
        throw Poco::FileNotFoundException("cannot read the state file " + path + ": no such file");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Poco::ReadFileException("cannot read the state file " + path);
    if (bytes.empty())
        throw Poco::DataFormatException("the state file " + path + " is empty");
    return bytes;
}

} // namespace Minihost
