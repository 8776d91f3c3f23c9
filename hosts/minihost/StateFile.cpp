#include "hosts/minihost/StateFile.h"

#include <Poco/Exception.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace Minihost {

StateFile::StateFile(std::string path, const std::vector<char>& bytes)
    : path_(std::move(path)), tempPath_(path_ + ".partial-" + std::to_string(getpid()) + "-state")
{
    std::ofstream out(tempPath_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        discard();
        throw Poco::CreateFileException("cannot write the state file " + path_);
    }
}

StateFile::~StateFile()
{
    discard();
}

void StateFile::commit()
{
    std::error_code ec;
    std::filesystem::rename(tempPath_, path_, ec);
    if (ec) {
        discard();
        throw Poco::WriteFileException("cannot write the state file " + path_ + ": " + ec.message());
    }
    tempPath_.clear();
}

void StateFile::discard()
{
    if (tempPath_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(tempPath_, ec);
    tempPath_.clear();
}

std::vector<char> StateFile::read(const std::string& path)
{
    std::error_code ec;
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
