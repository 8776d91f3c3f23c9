#include "sampler/fs/RegularFile.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Krv::RegularFile {

namespace {

// What a file that is not a regular file is, for the message that refuses it.
std::string refusalOf(mode_t mode)
{
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISDIR(mode)  ? "a folder"
                                        : "not a file";
    return std::string("it is ") + kind + ", not a regular file";
}

int refuse(mode_t mode, std::string* refused)
{
    if (refused != nullptr)
        *refused = refusalOf(mode);
    return -1;
}

} // namespace

int openDescriptor(const std::string& path, int flags, std::string* refused)
{
    // Looked at first, so that a FIFO or device is not even opened (an open can wake a writer
    // waiting at a FIFO, or start a device); a file swapped in between is caught below.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        return refuse(before.st_mode, refused);
    const int descriptor = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return -1;
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        return refuse(opened.st_mode, refused);
    }
    // Reads and writes of a regular file never wait for another party; the flag goes, so the
    // stream sees no unexpected EAGAIN from a file system that honours it.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

std::FILE* open(const std::string& path, const char* mode, std::string* refused)
{
    if (mode == nullptr || std::strchr("rwa", mode[0]) == nullptr || mode[0] == '\0')
        return nullptr;
    const bool both = std::strchr(mode, '+') != nullptr;
    int flags = both ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] == 'w')
        flags |= O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags |= O_CREAT | O_APPEND;
    if (mode[0] != 'r' && std::strchr(mode, 'x') != nullptr)
        flags |= O_EXCL;
    const int descriptor = openDescriptor(path, flags, refused);
    if (descriptor < 0)
        return nullptr;
    // The descriptor was opened (and truncated) as the mode asks; the stream only takes it over.
    const char streamMode[] = {mode[0], both ? '+' : 'b', both ? 'b' : '\0', '\0'};
    std::FILE* file = ::fdopen(descriptor, streamMode);
    if (file == nullptr)
        ::close(descriptor);
    return file;
}

} // namespace Krv::RegularFile
