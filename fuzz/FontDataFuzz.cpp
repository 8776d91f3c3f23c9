// Font bytes (the "ttf" files of skins and content "ui/fonts" folders) added to the process-wide
// font set: bytes it takes as new add one file with at least one face; the same bytes added again
// add nothing and answer as before (one entry per content). Refused bytes leave the set as it was.
#include "FuzzSupport.h"

#include "gui/view/FontFileSet.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    VSTGUI::FontFileSet& set = VSTGUI::FontFileSet::instance();
    const std::size_t files = set.fileCount();
    const std::size_t faces = set.faceCount();
    const bool taken = set.addData(data, size);
    const std::size_t filesAfter = set.fileCount();
    const std::size_t facesAfter = set.faceCount();
    if (!taken) {
        KRV_FUZZ_CHECK(filesAfter == files && facesAfter == faces, "refused bytes changed the set");
    } else {
        KRV_FUZZ_CHECK(filesAfter <= files + 1, "one addition kept more than one file");
        KRV_FUZZ_CHECK(facesAfter >= faces + (filesAfter - files), "a new file added no face");
    }
    KRV_FUZZ_CHECK(set.addData(data, size) == taken, "the same bytes answer otherwise the second time");
    KRV_FUZZ_CHECK(set.fileCount() == filesAfter && set.faceCount() == facesAfter,
                   "the same bytes added twice count twice");
    return 0;
}
