// krvzpack <folder> <archive.krvz>
// Packs every file of a folder (hidden files left out) into a new packed content archive,
// named by its path relative to the folder. The archive is written beside its final name and
// moved there only when complete, so a failed run never leaves a half-written archive.
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"

#include <Poco/File.h>

#include <cstdio>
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
    const std::string partial = archive + ".part";
    try {
        if (!Poco::File(folder).isDirectory()) {
            std::cerr << "krvzpack: not a folder: " << folder << "\n";
            return 1;
        }
        Krv::PhysicalFileSystem source(folder);
        std::vector<std::string> names;
        source.enumerate([&](const std::string& name) { names.push_back(name); }, "", -1);

        if (!Krv::VirtualFileSystem::createArchive(partial)) {
            std::cerr << "krvzpack: cannot write " << partial << "\n";
            return 1;
        }
        Krv::VirtualFileSystem target(partial);
        for (const auto& name : names) {
            auto handle = source.fopen(name, "rb");
            if (!handle || !target.copyToFile(*handle, name)) {
                std::cerr << "krvzpack: cannot pack " << name << "\n";
                std::remove(partial.c_str());
                return 1;
            }
        }
        if (std::rename(partial.c_str(), archive.c_str()) != 0) {
            std::cerr << "krvzpack: cannot write " << archive << "\n";
            std::remove(partial.c_str());
            return 1;
        }
        std::cout << "krvzpack: " << names.size() << " files into " << archive << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "krvzpack: " << e.what() << "\n";
        std::remove(partial.c_str());
        return 1;
    }
}
