#pragma once
// What the fuzz targets share: property checks that stop the run with a reason (libFuzzer then
// keeps the input), a scratch file for readers that take a path, and a quiet message sink.
#include "framework/platform/MessageBox.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace KrvFuzz {

// A property that must hold for every input: a failure aborts, which libFuzzer reports as a crash
// and answers with the input that caused it.
#define KRV_FUZZ_CHECK(condition, what)                                                                       \
    do {                                                                                                      \
        if (!(condition)) {                                                                                   \
            std::fprintf(stderr, "property failed: %s (%s, %s:%d)\n", what, #condition, __FILE__, __LINE__); \
            std::abort();                                                                                     \
        }                                                                                                     \
    } while (0)

// A file of this process (in memory when /dev/shm is there) that holds the bytes of the input.
inline std::string scratchFile(const char* data, std::size_t size, const std::string& extension)
{
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string path = folder + "/krv-fuzz-" + std::to_string(getpid()) + extension;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    return path;
}

// Messages for the user go nowhere while fuzzing (there is one per damaged input).
inline void quietMessages()
{
    Sunfold::setMessageSink([](const Sunfold::MessageBoxRequest&) {});
}

} // namespace KrvFuzz
