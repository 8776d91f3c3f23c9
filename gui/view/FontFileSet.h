#pragma once
// The process-wide set of font files that are not installed in the system (the skin's and the
// content's "ttf" files). One cumulative set: every face ever added stays reachable by its
// family name, and a file added twice (same bytes) counts once. The bytes stay in memory, so no
// temporary file is made. GUI thread only.
#include "gui/view/CPoint.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VSTGUI {

class PlatformFont;

class FontFileSet {
public:
    // The set; never destroyed (cairo may hold its faces until the process ends).
    static FontFileSet& instance();

    // Reads the file and adds its faces; false when it cannot be read or holds no face.
    bool addFile(const std::string& path);
    // Adds the faces of font bytes (copied); false when they hold no face. Bytes already in the
    // set add nothing and answer true.
    bool addData(const void* bytes, std::size_t byteCount);

    std::size_t fileCount() const;
    std::size_t faceCount() const;
    bool hasFamily(const std::string& family) const;

    // A font of the family (compared without regard to case) at the pixel size, the face whose
    // bold and italic flags fit the style bits best; null when the set has no such family.
    PlatformFont* createFont(const std::string& family, CCoord size, std::int32_t style) const;

    FontFileSet(const FontFileSet&) = delete;
    FontFileSet& operator=(const FontFileSet&) = delete;

private:
    FontFileSet();
    ~FontFileSet();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace VSTGUI
