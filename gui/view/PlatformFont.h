#pragma once
// The platform side of a font description: a cairo font face at a pixel size, measured and drawn
// with fixed font options (grey antialiasing, no hinting) so that renders are the same on every
// machine that has the same font files.
#include "gui/view/CBaseObject.h"
#include "gui/view/CPoint.h"

#include <cstdint>
#include <string>

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo_scaled_font cairo_scaled_font_t;
typedef struct _cairo_font_options cairo_font_options_t;

namespace VSTGUI {

class PlatformFont : public CBaseObject {
public:
    // Takes over one reference of the face.
    PlatformFont(cairo_font_face_t* face, CCoord size, std::int32_t style);
    ~PlatformFont() override;
    PlatformFont(const PlatformFont&) = delete;
    PlatformFont& operator=(const PlatformFont&) = delete;

    VSTGUI_CLASS_METHODS(PlatformFont, CBaseObject)

    // A system font chosen by fontconfig for the family name ("arial" gets its closest match),
    // bold and italic from the style bits; null when fontconfig finds nothing at all.
    static PlatformFont* createSystemFont(const std::string& family, CCoord size, std::int32_t style);

    cairo_font_face_t* getFontFace() const { return face_; }
    CCoord getSize() const { return size_; }
    std::int32_t getStyle() const { return style_; }
    // The family name of the face actually used (for a system font, what fontconfig chose).
    const std::string& getFamily() const { return family_; }
    void setFamily(const std::string& family) { family_ = family; }

    // False for a size cairo cannot scale to (zero, negative, not finite): nothing is drawn.
    bool isDrawable() const;

    CCoord getAscent() const;
    CCoord getDescent() const;
    // Advance width of a UTF-8 text, in pixels.
    CCoord getStringWidth(const std::string& utf8) const;

    // The font options every render uses; antialias false turns text antialiasing off.
    static cairo_font_options_t* createFontOptions(bool antialias);
    // The text with every invalid UTF-8 sequence replaced by U+FFFD (cairo refuses invalid text
    // and stays in an error state).
    static std::string toValidUtf8(const std::string& text);

private:
    cairo_scaled_font_t* scaledFont() const;

    cairo_font_face_t* face_;
    CCoord size_;
    std::int32_t style_;
    std::string family_;
    mutable cairo_scaled_font_t* scaled_ = nullptr;
};

} // namespace VSTGUI
