// "file" URLs of the download service: against a base folder holding one file, with a sentinel
// file beside the base folder (outside it), any URL text fetches either nothing or exactly the
// content of the file inside; never the sentinel's. Only "file" URLs are tried: a URL of any other
// scheme is left out, so that no input ever opens a network connection.
#include "FuzzSupport.h"

#include "sampler/download/ServerInterface.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string kInside = "the one file inside the base folder";
const std::string kSentinel = "SENTINEL: outside the base folder";

// A fixed place, so that seeds can name the sentinel by its absolute path:
// <temp>/krv-fuzz-download/{base/inside.txt, sentinel.txt}.
struct Fixture {
    Fixture()
    {
        const std::filesystem::path root = std::filesystem::temp_directory_path() / "krv-fuzz-download";
        std::filesystem::create_directories(root / "base");
        std::ofstream(root / "base" / "inside.txt", std::ios::binary | std::ios::trunc) << kInside;
        std::ofstream(root / "sentinel.txt", std::ios::binary | std::ios::trunc) << kSentinel;
        server.setBaseFolder((root / "base").string());
    }

    Sunfold::ServerInterface server;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    const std::string url(reinterpret_cast<const char*>(data), size);
    try {
        if (Poco::URI(url).getScheme() != "file")
            return 0;
    } catch (const Poco::Exception&) {
        // Not a URL: the service must refuse it before any scheme is looked at.
    }
    std::string text = "not cleared";
    const bool fetched = fixture.server.fetchText(url, text);
    KRV_FUZZ_CHECK(text != kSentinel, "a file URL reached the sentinel outside the base folder");
    if (fetched)
        KRV_FUZZ_CHECK(text == kInside, "a file URL fetched something other than the file inside the base folder");
    else
        KRV_FUZZ_CHECK(text.empty(), "a failed fetch left text behind");
    return 0;
}
