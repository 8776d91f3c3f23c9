/*
 * Builds whole-file loads, saves and copies on the virtual fopen and its handles, and picks the
 * back end for a path. loadFile wraps readFile and turns library exceptions into an empty string,
 * while loadFileUpTo opens through openUpTo, so that a back end can refuse a file before it is
 * read. Handles opened here are held by unique_ptr, so early returns and exceptions close them
 * too.
 */
#include "sampler/fs/FileSystem.h"

#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"
#include "sampler/fs/ZipFileSystem.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>

namespace Krv {

bool FileSystem::copyToFile(Handle& source, const std::string& path)
{
    auto target = fopen(path, "w+");
    if (!target)
        return false;
    // The copy covers the whole source wherever its position stood; that position is not put back.
    source.seek(0, SeekStart);
    char buffer[1024];
    bool complete = true;
    for (;;) {
        const std::size_t got = source.read(buffer, 1, sizeof buffer);
        if (got > 0 && target->write(buffer, 1, got) != got)
            complete = false;
        // A short read counts as the end: 2500 bytes come as 1024, 1024 and 452, while exactly
        // 1024 bytes need a second read that gives 0.
        if (got < sizeof buffer || !complete)
            break;
    }
    return complete;
}

std::string FileSystem::load(const std::string& path)
{
    return loadFile(path);
}

std::unique_ptr<FileSystem> FileSystem::create(const Poco::Path& path)
{
    const Poco::File file(path);
    if (!file.exists())
        return nullptr;
    // The path answers from its form alone, the file from the disk; both must agree on what it is.
    if (path.isDirectory()) {
        if (!file.isDirectory())
            return nullptr;
        return std::make_unique<PhysicalFileSystem>(path.toString());
    }
    if (!file.isFile())
        return nullptr;
    if (path.getExtension() == "zip")
        return std::make_unique<ZipFileSystem>(path.toString());
    return std::make_unique<VirtualFileSystem>(path.toString());
}

std::string FileSystem::loadFile(const std::string& path)
{
    try {
        return readFile(path);
    } catch (const Poco::Exception&) {
        return {};
    }
}

std::string FileSystem::readFile(const std::string& path)
{
    auto handle = fopen(path, "rb");
    if (!handle)
        return {};
    handle->seek(0, SeekEnd);
    const int64_t length = handle->tell();
    // Also catches a failed tell: a negative length cast to size_t would ask for an enormous
    // string.
    if (length <= 0)
        return {};
    std::string data(static_cast<std::size_t>(length), '\0');
    handle->seek(0, SeekStart);
    // A file that turns out shorter than told (a cut-off archive entry) gives what is there.
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t got = handle->read(data.data() + done, 1, data.size() - done);
        if (got == 0)
            break;
        done += got;
    }
    data.resize(done);
    return data;
}

std::unique_ptr<FileSystem::Handle> FileSystem::openUpTo(const std::string& path, std::size_t, Refusal&)
{
    return fopen(path, "rb");
}

FileSystem::BoundedRead FileSystem::loadFileUpTo(const std::string& path, std::size_t maxBytes, std::string& data,
                                                 std::string* damage)
{
    data.clear();
    try {
        Refusal refusal;
        auto handle = openUpTo(path, maxBytes, refusal);
        // The refusal is looked at before the handle, since a refused file has no handle either
        // and would be reported as missing.
        if (refusal.tooLarge)
            return BoundedRead::tooLarge;
        if (!refusal.unreadable.empty()) {
            if (damage)
                *damage = refusal.unreadable;
            return BoundedRead::damaged;
        }
        if (!handle)
            return BoundedRead::missing;
        handle->seek(0, SeekEnd);
        const int64_t length = handle->tell();
        if (length < 0)
            return BoundedRead::missing;
        if (static_cast<uint64_t>(length) > maxBytes)
            return BoundedRead::tooLarge;
        handle->seek(0, SeekStart);
        // Room for one byte more than told: a file that grew since it was measured is read on, up
        // to one byte past the bound.
        data.resize(static_cast<std::size_t>(length) + 1);
        std::size_t done = 0;
        for (;;) {
            // A full buffer means more came than was told. With a length of 40 and maxBytes 100
            // the buffer grows from 41 to 82 to 101 bytes, and filling byte 101 proves the bound
            // exceeded.
            if (done == data.size()) {
                if (done > maxBytes) {
                    data.clear();
                    return BoundedRead::tooLarge;
                }
                data.resize(std::min(data.size() * 2, maxBytes + 1));
            }
            const std::size_t got = handle->read(data.data() + done, 1, data.size() - done);
            if (got == 0)
                break;
            done += got;
        }
        data.resize(done);
        return BoundedRead::read;
    } catch (const Poco::Exception& e) {
        // The exception may come after some bytes have arrived; they are dropped so that no caller
        // takes half a file for a whole one.
        data.clear();
        if (damage)
            *damage = e.displayText();
        return BoundedRead::damaged;
    }
}

std::string FileSystem::loadFileIn(const std::string& folder, const std::string& name)
{
    return loadFile(folder + "/" + name);
}

bool FileSystem::saveFile(const std::string& path, const std::string& data)
{
    auto handle = fopen(path, "wb");
    if (!handle)
        return false;
    // Empty data needs no write: opening with "wb" has already emptied the file, and 0 >= 0
    // reports success.
    const std::size_t written = data.empty() ? 0 : handle->write(data.data(), 1, data.size());
    return written >= data.size();
}

} // namespace Krv
