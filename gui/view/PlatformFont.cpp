/*
 * Turns a family name, size and style into a cairo font face through fontconfig, and measures text
 * with it. The face, size and style are fixed at construction; the scaled font that the
 * measurements share is built from them on first use and kept until destruction. Each measurement
 * first checks that the font is drawable and answers 0 if not, so cairo is not asked to scale to
 * an impossible size. Text is repaired to valid UTF-8 before cairo sees it.
 */
#include "gui/view/PlatformFont.h"

#include "gui/view/ViewTypes.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>

namespace VSTGUI {

PlatformFont::PlatformFont(cairo_font_face_t* face, CCoord size, std::int32_t style)
    : face_(face), size_(size), style_(style)
{
}

PlatformFont::~PlatformFont()
{
    // Null when nothing was ever measured. The scaled font and the face are separate references,
    // and each is released here.
    if (scaled_)
        cairo_scaled_font_destroy(scaled_);
    if (face_)
        cairo_font_face_destroy(face_);
}

cairo_font_options_t* PlatformFont::createFontOptions(bool antialias)
{
    // The caller owns the result and must destroy it.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // With metrics hinting off, advances stay fractional instead of being rounded to whole pixels.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    return options;
}

PlatformFont* PlatformFont::createSystemFont(const std::string& family, CCoord size, std::int32_t style)
{
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Only the bold and italic bits steer the match: a style of 6 (2 + 4) asks for bold italic.
    // The other bits are merely kept in the font.
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & kBoldFace) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & kItalicFace) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, size);
    // Both substitutions must come before FcFontMatch: they apply the configured aliases and fill
    // in the defaults that the match relies on.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return nullptr;
    FcChar8* file = nullptr;
    // A match that names no font file is refused.
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
        FcPatternDestroy(match);
        return nullptr;
    }
    // The family string belongs to the pattern, so it is copied before the pattern is destroyed.
    std::string chosen;
    FcChar8* chosenFamily = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &chosenFamily) == FcResultMatch && chosenFamily)
        chosen = reinterpret_cast<const char*>(chosenFamily);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
    FcPatternDestroy(match);
    // Cairo reports a failure through the status of a face object, not through null, and such a
    // face must still be released.
    if (!face || cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        if (face)
            cairo_font_face_destroy(face);
        return nullptr;
    }
    auto* font = new PlatformFont(face, size, style);
    font->setFamily(chosen);
    return font;
}

cairo_scaled_font_t* PlatformFont::scaledFont() const
{
    if (!scaled_) {
        cairo_matrix_t fontMatrix;
        cairo_matrix_t identity;
        // The size goes into the font matrix and the other matrix is the identity, so the extents
        // come out in pixels.
        cairo_matrix_init_scale(&fontMatrix, size_, size_);
        cairo_matrix_init_identity(&identity);
        cairo_font_options_t* options = createFontOptions(true);
        scaled_ = cairo_scaled_font_create(face_, &fontMatrix, &identity, options);
        cairo_font_options_destroy(options);
    }
    return scaled_;
}

bool PlatformFont::isDrawable() const
{
    // The finite test also turns away an infinite size, which would pass the comparison with zero.
    return face_ && std::isfinite(size_) && size_ > 0.0;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t validSequence(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t code;
    // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF, so they
    // fall through to 0, as does a stray continuation byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, three
        // bytes long.
        code = (code << 6) | (b & 0x3F);
    }
    // These forms pass the byte checks but are not valid: E0 80 80 gives 0 (overlong), ED A0 80
    // gives 0xD800 (a surrogate), F4 90 80 80 gives 0x110000 (too large).
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

std::string PlatformFont::toValidUtf8(const std::string& text)
{
    // The first pass only looks for a bad byte, so valid text is returned without being rebuilt.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = validSequence(text, i);
        if (n == 0)
            break;
        i += n;
    }
    if (i == text.size())
        return text;
    std::string out(text, 0, i);
    while (i < text.size()) {
        const std::size_t n = validSequence(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moving on by one byte gives one replacement per bad byte and finds the next valid
            // character again: 41 E2 82 42 becomes A, two U+FFFD, B.
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

CCoord PlatformFont::getAscent() const
{
    if (!isDrawable())
        return 0.0;
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(scaledFont(), &extents);
    return extents.ascent;
}

CCoord PlatformFont::getDescent() const
{
    if (!isDrawable())
        return 0.0;
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(scaledFont(), &extents);
    return extents.descent;
}

CCoord PlatformFont::getStringWidth(const std::string& utf8) const
{
    if (!isDrawable() || utf8.empty())
        return 0.0;
    cairo_text_extents_t extents;
    cairo_scaled_font_text_extents(scaledFont(), toValidUtf8(utf8).c_str(), &extents);
    // The advance, not the width of the ink, so trailing spaces count.
    return extents.x_advance;
}

} // namespace VSTGUI
