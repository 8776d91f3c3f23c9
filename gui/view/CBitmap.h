#pragma once
// A bitmap of the view layer: a cairo image surface (32-bit ARGB, premultiplied), decoded from a
// PNG file or from PNG bytes in memory, or made empty for offscreen drawing.
#include "gui/view/CBaseObject.h"
#include "gui/view/CColor.h"
#include "gui/view/CRect.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace VSTGUI {

class CDrawContext;

class CBitmap : public CBaseObject {
public:
    // A bitmap without pixels (isLoaded() is false).
    CBitmap() = default;
    // A transparent bitmap of that size (rounded up to whole pixels).
    CBitmap(CCoord width, CCoord height);
    // Decodes a PNG file; a missing or undecodable file leaves the bitmap unloaded.
    explicit CBitmap(const std::string& pngPath);
    // Decodes PNG bytes held in memory (copied as needed; the caller keeps its buffer).
    CBitmap(const void* pngBytes, std::size_t byteCount);
    ~CBitmap() override;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    VSTGUI_CLASS_METHODS(CBitmap, CBaseObject)

    bool isLoaded() const { return surface_ != nullptr; }
    CCoord getWidth() const;
    CCoord getHeight() const;
    CPoint getSize() const { return {getWidth(), getHeight()}; }

    // Draws the bitmap unscaled into rect (clipped to it), starting offset pixels into the
    // bitmap, with the given opacity.
    void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(), float alpha = 1.0f);

    // Pixel access, not premultiplied. Outside the bitmap: transparent black, nothing written.
    CColor getPixel(std::int32_t x, std::int32_t y) const;
    void setPixel(std::int32_t x, std::int32_t y, const CColor& color);

    // PNG encoding of the pixels; false (or empty) when there are none or writing fails.
    bool writePng(const std::string& path) const;
    std::vector<std::uint8_t> encodePng() const;

    // The cairo image surface, or null. The bitmap keeps its reference.
    cairo_surface_t* getPlatformBitmap() const { return surface_; }

protected:
    // Takes over one reference of the surface; a surface in an error state is dropped.
    void setSurface(cairo_surface_t* surface);

private:
    cairo_surface_t* surface_ = nullptr;
};

} // namespace VSTGUI
