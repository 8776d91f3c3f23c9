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

#include <exception>
#include <iostream>
#include <string>
#include <vector>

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
        if (!Krv::VirtualFileSystem::createArchive(partial)) {
            std::cerr << "krvzpack: cannot write " << archive << "\n";
            return 1;
        }
        Krv::VirtualFileSystem target(partial);
        for (const auto& name : names) {
            auto handle = source.fopen(name, "rb");
            if (!handle || !target.copyToFile(*handle, name)) {
                std::cerr << "krvzpack: cannot pack " << name << "\n";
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
