#pragma once
// Walks every entry of an archive file system as content code does: lists them, opens each,
// measures it with a seek to the end, reads it in pieces of several sizes, seeks inside it, and
// loads it whole, then bounded at its size and one byte below. Each entry is served whole at the
// size the archive states, or its open raises.
#include "FuzzSupport.h"

#include "sampler/fs/FileSystem.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KrvFuzz {

// statedSize: the entry's size as the archive's directory states it, or -1 when unknown.
// checkBytes: further checks of an entry's bytes as served.
inline void probeArchive(Krv::FileSystem& fs, const std::function<int64_t(const std::string&)>& statedSize,
                         const std::function<void(const std::string&, const std::string&)>& checkBytes)
{
    std::vector<std::string> names;
    fs.enumerate([&](const std::string& name) { names.push_back(name); }, "", -1);
    std::vector<std::string> shallow;
    fs.enumerate([&](const std::string& name) { shallow.push_back(name); }, "", 0);
    KRV_FUZZ_CHECK(shallow.size() <= names.size(), "a shallow listing holds more than the whole one");

    for (const std::string& name : names) {
        std::unique_ptr<Krv::FileSystem::Handle> handle;
        try {
            handle = fs.fopen(name, "rb");
        } catch (const Poco::Exception&) {
            // Damaged: from now on the entry is neither served nor listed as if intact.
            KRV_FUZZ_CHECK(fs.loadFile(name).empty(), "a damaged entry is served after all");
            KRV_FUZZ_CHECK(!fs.fileExists(name), "a damaged entry still exists");
            fs.enumerate([&](const std::string& n) { KRV_FUZZ_CHECK(n != name, "a damaged entry is still listed"); },
                         "", -1);
            continue;
        }
        KRV_FUZZ_CHECK(handle != nullptr, "a listed entry does not open");
        handle->seek(0, Krv::FileSystem::SeekEnd);
        const int64_t size = handle->tell();
        KRV_FUZZ_CHECK(size >= 0, "negative size");
        const int64_t stated = statedSize(name);
        if (stated >= 0)
            KRV_FUZZ_CHECK(size == stated, "an entry is served at another size than its directory states");

        // Pieces of 1, 7, 4096 and 65536 bytes in turn.
        handle->seek(0, Krv::FileSystem::SeekStart);
        std::string bytes;
        static const std::size_t pieces[] = {1, 7, 4096, 65536};
        std::vector<char> buffer(65536);
        for (std::size_t i = 0;; ++i) {
            const std::size_t want = pieces[i % 4];
            const std::size_t got = handle->read(buffer.data(), 1, want);
            KRV_FUZZ_CHECK(got <= want, "a read gives more than asked");
            bytes.append(buffer.data(), got);
            if (got < want)
                break;
        }
        KRV_FUZZ_CHECK(static_cast<int64_t>(bytes.size()) == size, "reading gives another size than seeking");
        KRV_FUZZ_CHECK(handle->eof(), "not at the end after reading everything");

        // Seeking inside the entry lands where it says.
        if (size > 0) {
            const int32_t middle = static_cast<int32_t>(size / 2);
            handle->seek(middle, Krv::FileSystem::SeekStart);
            KRV_FUZZ_CHECK(handle->tell() == middle, "tell after a seek");
            char c = 0;
            KRV_FUZZ_CHECK(handle->read(&c, 1, 1) == 1 && c == bytes[static_cast<std::size_t>(middle)],
                           "the byte after a seek differs");
        }

        KRV_FUZZ_CHECK(fs.loadFile(name) == bytes, "loadFile differs from reading the handle");
        // A bounded read takes the entry whole at its size and nothing of it one byte below.
        std::string bounded;
        KRV_FUZZ_CHECK(fs.loadFileUpTo(name, bytes.size(), bounded) == Krv::FileSystem::BoundedRead::read &&
                           bounded == bytes,
                       "a read bounded at the entry's size differs from reading the handle");
        if (!bytes.empty())
            KRV_FUZZ_CHECK(fs.loadFileUpTo(name, bytes.size() - 1, bounded) == Krv::FileSystem::BoundedRead::tooLarge &&
                               bounded.empty(),
                           "a read bounded below the entry's size is not refused as too large");
        checkBytes(name, bytes);
    }
}

} // namespace KrvFuzz
