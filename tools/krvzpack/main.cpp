// krvzpack <folder> <archive.krvz>
// Packs every file of a folder (hidden files left out) into a new packed content archive,
// named by its path relative to the folder. The archive is written where its path says (see
// Sunfold::Platform::OutputFile): beside its final name and moved there only when complete, so a
// failed run never leaves a half-written archive; a device or a named pipe is given the whole
// archive in place once it is complete.
#include "framework/platform/OutputFile.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"

#include <Poco/File.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// ": " and the system's words for an error number; "" for none.
std::string reason(int error)
{
    return error != 0 ? ": " + std::string(std::strerror(error)) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: krvzpack <folder> <archive.krvz>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::string archive = argv[2];
    try {
        if (!Poco::File(folder).isDirectory()) {
            std::cerr << "krvzpack: not a folder: " << folder << "\n";
            return 1;
        }
        Krv::PhysicalFileSystem source(folder);
        std::vector<std::string> names;
        source.enumerate([&](const std::string& name) { names.push_back(name); }, "", -1);

        // The archive's writer goes back to its header, so it writes a file of its own.
        Sunfold::Platform::OutputFile output(archive);
        const std::string partial = output.temporaryPath();
        errno = 0;
        if (!Krv::VirtualFileSystem::createArchive(partial)) {
            std::cerr << "krvzpack: cannot write " << archive << reason(errno) << "\n";
            return 1;
        }
        Krv::VirtualFileSystem target(partial);
        for (const auto& name : names) {
            errno = 0;
            auto handle = source.fopen(name, "rb");
            if (!handle) {
                std::cerr << "krvzpack: cannot read " << folder << "/" << name << reason(errno) << "\n";
                return 1;
            }
            errno = 0;
            if (!target.copyToFile(*handle, name)) {
                // The archive's write failed (a full disk, a size limit), or the file could not
                // be read whole.
                const int error = errno;
                if (error != 0)
                    std::cerr << "krvzpack: cannot write " << archive << reason(error) << " (while packing " << name
                              << ")\n";
                else
                    std::cerr << "krvzpack: cannot pack " << folder << "/" << name
                              << ": it could not be read whole, or it is too large or its name too long\n";
                return 1;
            }
        }
        output.commit();
        std::cout << "krvzpack: " << names.size() << " files into " << archive << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "krvzpack: " << e.what() << "\n";
        return 1;
    }
}
