// krvzpack <folder> <archive.krvz>
// Packs every file of a folder (hidden files left out) into a new packed content archive,
// named by its path relative to the folder. The archive is written where its path says (see
// Sunfold::Platform::OutputFile): beside its final name and moved there only when complete, so a
// failed run never leaves a half-written archive; a device or a named pipe is given the whole
// archive in place once it is complete.
//
// It warns, once per multisample, of regions that give no end frame ("S" and "E" both 0): the
// product fills the end in at the first load and marks the regions edited, so every project saved
// with the package holds the whole multisample and keeps it when the package is updated.
#include "framework/json/Json.h"
#include "framework/platform/OutputFile.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"

#include <Poco/File.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ": " and the system's words for an error number; "" for none.
std::string reason(int error)
{
    return error != 0 ? ": " + std::string(std::strerror(error)) : std::string();
}

// Warns when regions of the multisample file give no end frame. A file that does not read as a
// multisample is left to the product, which says so as it loads it.
void checkEndFrames(const std::string& folder, const std::string& name)
{
    if (name.rfind("multisamples/", 0) != 0 || name.size() < 5 || name.compare(name.size() - 5, 5, ".krvm") != 0)
        return;
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    picojson::value multisample;
    if (!picojson::parse(multisample, text.str()).empty() || !multisample.get("r").is<picojson::array>())
        return;
    const picojson::array& regions = multisample.get("r").get<picojson::array>();
    std::size_t without = 0;
    for (const picojson::value& region : regions) {
        const auto frame = [&region](const char* key) {
            const picojson::value& v = region.get(key);
            return v.is<std::int32_t>() ? v.get<std::int32_t>() : 0;
        };
        if (region.is<picojson::object>() && frame("S") == 0 && frame("E") == 0)
            ++without;
    }
    if (without == 0)
        return;
    std::cerr << "krvzpack: warning: " << name << ": " << without << " of its " << regions.size()
              << " regions give no end frame (\"E\"): the product fills it in at the first load and marks the "
                 "regions edited, so every project saved with the package holds the whole multisample and keeps "
                 "it when the package is updated; give each region its \"E\" (krvsample prints it)\n";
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
            checkEndFrames(folder, name);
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
