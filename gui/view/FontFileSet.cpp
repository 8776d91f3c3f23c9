/*
 * Loads font files through FreeType from bytes kept in memory and wraps each usable face for
 * cairo. A path goes through addFile to addData, which copies the bytes, opens the faces and
 * appends them to the shared face list. createFont and hasFamily then search that list by family
 * name, so a family can be found only after its file was added.
 */
#include "gui/view/FontFileSet.h"

#include "gui/view/PlatformFont.h"
#include "gui/view/ViewTypes.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <strings.h>

namespace VSTGUI {

// Faces point into the buffers held in files, so an entry there must outlive the faces opened from
// it. Nothing here removes either.
struct FontFileSet::Impl {
    struct Face {
        FT_Face ftFace = nullptr;
        cairo_font_face_t* cairoFace = nullptr;
        std::string family;
        bool bold = false;
        bool italic = false;
    };
    // Null when FreeType failed to start; addData then refuses all input.
    FT_Library library = nullptr;
    // Each file's bytes; FreeType reads from them for the life of the process.
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> files;
    std::vector<Face> faces;
};

FontFileSet& FontFileSet::instance()
{
    // Allocated and never deleted, so no exit-time destructor can free font bytes that a face
    // still reads.
    static FontFileSet* set = new FontFileSet;
    return *set;
}

FontFileSet::FontFileSet() : impl_(std::make_unique<Impl>())
{
    if (FT_Init_FreeType(&impl_->library) != 0)
        impl_->library = nullptr;
}

FontFileSet::~FontFileSet() = default;

bool FontFileSet::addFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    return addData(bytes.data(), bytes.size());
}

bool FontFileSet::addData(const void* bytes, std::size_t byteCount)
{
    if (!impl_->library || !bytes || byteCount == 0)
        return false;
    // Sizes are compared first, which skips most byte comparisons and keeps std::equal within the
    // caller's buffer.
    for (const auto& file : impl_->files) {
        if (file->size() == byteCount && std::equal(file->begin(), file->end(), static_cast<const std::uint8_t*>(bytes)))
            return true;
    }
    // FreeType does not copy memory given to FT_New_Memory_Face, so the faces are opened on this
    // private copy. Moving the unique_ptr into files later leaves the bytes at the same address.
    auto file = std::make_unique<std::vector<std::uint8_t>>(static_cast<const std::uint8_t*>(bytes),
                                                            static_cast<const std::uint8_t*>(bytes) + byteCount);
    std::vector<Impl::Face> added;
    // Starts at 1 so that the first face is tried; that face then tells the real count. For a
    // collection of three, index 0 sets it to 3 and the loop goes on with 1 and 2.
    FT_Long faceCount = 1;
    for (FT_Long index = 0; index < faceCount; ++index) {
        FT_Face ftFace = nullptr;
        if (FT_New_Memory_Face(impl_->library, file->data(), static_cast<FT_Long>(file->size()), index, &ftFace) != 0)
            break;
        faceCount = ftFace->num_faces;
        cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(ftFace, 0);
        // A face without a family name could never be looked up, so it is dropped like one cairo
        // rejects, and the loop tries the next.
        if (cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS || !ftFace->family_name) {
            cairo_font_face_destroy(cairoFace);
            FT_Done_Face(ftFace);
            continue;
        }
        Impl::Face face;
        face.ftFace = ftFace;
        face.cairoFace = cairoFace;
        face.family = ftFace->family_name;
        face.bold = (ftFace->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        face.italic = (ftFace->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        added.push_back(face);
    }
    if (added.empty())
        return false;
    impl_->files.push_back(std::move(file));
    impl_->faces.insert(impl_->faces.end(), added.begin(), added.end());
    return true;
}

std::size_t FontFileSet::fileCount() const
{
    return impl_->files.size();
}

std::size_t FontFileSet::faceCount() const
{
    return impl_->faces.size();
}

bool FontFileSet::hasFamily(const std::string& family) const
{
    for (const auto& face : impl_->faces) {
        if (strcasecmp(face.family.c_str(), family.c_str()) == 0)
            return true;
    }
    return false;
}

PlatformFont* FontFileSet::createFont(const std::string& family, CCoord size, std::int32_t style) const
{
    const bool bold = (style & kBoldFace) != 0;
    const bool italic = (style & kItalicFace) != 0;
    const Impl::Face* best = nullptr;
    int bestScore = -1;
    for (const auto& face : impl_->faces) {
        if (strcasecmp(face.family.c_str(), family.c_str()) != 0)
            continue;
        // Matching weight counts more than matching slant. For a bold upright request, a bold
        // upright face scores 3, bold italic 2, regular 1 and italic 0.
        const int score = (face.bold == bold ? 2 : 0) + (face.italic == italic ? 1 : 0);
        // Strictly greater, so on a tie the face added first wins.
        if (score > bestScore) {
            best = &face;
            bestScore = score;
        }
    }
    if (!best)
        return nullptr;
    // The extra reference is for the font; the set keeps its own.
    auto* font = new PlatformFont(cairo_font_face_reference(best->cairoFace), size, style);
    font->setFamily(best->family);
    return font;
}

} // namespace VSTGUI
