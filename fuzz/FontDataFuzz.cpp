// Font bytes (the "ttf" files of skins and content "ui/fonts" folders) added to the process-wide
// font set: bytes it takes as new add one file with at least one face; the same bytes added again
// add nothing and answer as before (one entry per content). Refused bytes leave the set as it was.
//
// The set keeps every font it takes for the life of the process, and so does this target. So that a
// long run stays inside the fuzzer's memory limit, the fonts kept have budgets: large inputs (the
// DejaVu seed's kin) stop being tried once large fonts kept reach kLargeBudget, and all inputs once
// everything kept reaches kKeptBudget; the small seed font keeps most additions small.
#include "FuzzSupport.h"

#include "gui/view/FontFileSet.h"

#include <cstdint>

namespace {

constexpr std::size_t kLarge = 16384;
constexpr std::size_t kLargeBudget = std::size_t(128) << 20;
constexpr std::size_t kKeptBudget = std::size_t(384) << 20;
std::size_t kept = 0;
std::size_t keptLarge = 0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (kept + size > kKeptBudget || (size > kLarge && keptLarge + size > kLargeBudget))
        return 0;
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
        kept += (filesAfter - files) * size;
        if (size > kLarge)
            keptLarge += (filesAfter - files) * size;
    }
    KRV_FUZZ_CHECK(set.addData(data, size) == taken, "the same bytes answer otherwise the second time");
    KRV_FUZZ_CHECK(set.fileCount() == filesAfter && set.faceCount() == facesAfter,
                   "the same bytes added twice count twice");
    return 0;
}
