#pragma once
// Opening a file of the operating system only when it is a regular file, and never blocking: a
// FIFO whose writer never comes, a socket, a device or a folder under a path that content or a
// script names is refused before anything of it is read, with what it is, so that it can neither
// hang the caller nor feed it without end.
//
// Threads: any thread.
#include <cstdio>
#include <string>

namespace Krv::RegularFile {

// A descriptor of the file at the native path, opened with the flags of open(2) (O_NONBLOCK and
// O_CLOEXEC are added); -1 when it cannot be opened or is not a regular file, and then, for a file
// that is there but is no regular file, what it is goes to `refused` ("it is a FIFO, not a regular
// file").
int openDescriptor(const std::string& path, int flags, std::string* refused = nullptr);

// The same as a C stream with the C library's mode ("rb", "wb", "w+", "r+b", "a" ...); null as
// openDescriptor.
std::FILE* open(const std::string& path, const char* mode, std::string* refused = nullptr);

} // namespace Krv::RegularFile
