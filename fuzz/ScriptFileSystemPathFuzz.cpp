// The paths scripts give "createFilesystem": against a data folder holding a folder and a
// symbolic link to a folder beside it (outside), any path text resolves to nothing or to a place
// inside the data folder, lexically and once links are followed; never to the outside folder.
#include "FuzzSupport.h"

#include "sampler/fs/ScriptFileSystemPath.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// A fixed place, so that seeds can name it by its absolute path:
// <temp>/krv-fuzz-script-path/{data/inside/, data/escape -> ../outside, outside/}.
struct Fixture {
    Fixture()
    {
        const std::filesystem::path root = std::filesystem::temp_directory_path() / "krv-fuzz-script-path";
        std::filesystem::create_directories(root / "data" / "inside");
        std::filesystem::create_directories(root / "outside");
        std::error_code error;
        std::filesystem::create_directory_symlink(root / "outside", root / "data" / "escape", error);
        data = std::filesystem::weakly_canonical(root / "data").string();
    }

    std::string data;
};

bool isWithin(const std::string& path, const std::string& folder)
{
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string resolved = Krv::ScriptFileSystemPath::resolve(path, fixture.data + "/", {});
    if (resolved.empty())
        return 0;
    KRV_FUZZ_CHECK(isWithin(resolved, fixture.data), "a script path resolved outside the data folder");
    std::error_code error;
    const std::string followed = std::filesystem::weakly_canonical(resolved, error).string();
    KRV_FUZZ_CHECK(!error && isWithin(followed, fixture.data), "a script path led outside through a link");
    return 0;
}
