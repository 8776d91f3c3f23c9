// The multisample reader (".krvm"): what it reads writes back as a text that reads back to the
// same multisample; every region's frames lie inside its sample; names and sample paths never
// lead out of the package.
#include "FuzzSupport.h"

#include "sampler/multisample/MultiSample.h"
#include "sampler/sample/SampleMetaData.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace {

// True unless the path is relative, in normal form ("/" between levels, no empty, "." or ".."
// level) and no drive path.
bool escapes(const std::string& path)
{
    if (path.empty() || path.find('\\') != std::string::npos || (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))))
        return true;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string level = path.substr(start, end - start);
        if (level.empty() || level == "." || level == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KrvFuzz::quietMessages();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Krv::MultiSample multiSample;
    if (!multiSample.fromString(text))
        return 0;
    KRV_FUZZ_CHECK(multiSample.roundRobins.getMode("None") == 0, "the group None rotates");
    const std::string written = multiSample.toString();
    Krv::MultiSample again;
    KRV_FUZZ_CHECK(again.fromString(written), "the written multisample does not read back");
    KRV_FUZZ_CHECK(again.toString() == written, "the written multisample does not write back the same");
    KRV_FUZZ_CHECK(again.regions.size() == multiSample.regions.size(), "regions were lost");
    KRV_FUZZ_CHECK(again.hasNoteOffRegions == multiSample.hasNoteOffRegions, "the note-off flag changed");

    if (const auto file = Krv::MultiSample::filePath(multiSample.name))
        KRV_FUZZ_CHECK(file->rfind("multisamples/", 0) == 0 && !escapes(file->substr(13)),
                       "a multisample name leads out of its folder");

    Krv::SampleMetaData sliced;
    sliced.sliced = true;
    sliced.slicePoints = {0, 100, 400, 250, 900};
    sliced.length = 1000;
    Krv::SampleMetaData plain;
    plain.length = static_cast<uint32_t>(size) * 3;
    for (const Krv::Region& region : multiSample.regions) {
        KRV_FUZZ_CHECK(region.lowNote.value >= 0 && region.lowNote.value <= 255, "a bound holds more than 8 bits");
        for (const Krv::SampleMetaData* metaData : {&sliced, &plain}) {
            uint32_t start = 0, end = 0;
            region.getSampleBounds(*metaData, start, end);
            KRV_FUZZ_CHECK(start <= end && end <= metaData->length, "a region's frames leave its sample");
        }
        if (const auto path = region.getSampleDescriptionPath())
            KRV_FUZZ_CHECK(path->rfind("samples/", 0) == 0 && !escapes(path->substr(8)),
                           "a sample path leads out of the samples folder");
    }
    return 0;
}
