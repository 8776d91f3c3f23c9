/*
 * Wraps one cairo image surface: decodes it from PNG, creates it blank, reads and writes single
 * pixels and encodes it back to PNG. The constructors hand their surface to setSurface(), which
 * owns it from then on and keeps it only if cairo reports success. PNG input passes through
 * toArgb() first, so the pixel code can rely on four bytes per pixel. Without a surface, sizes are
 * 0 and encoding yields nothing.
 */
#include "gui/view/CBitmap.h"

#include "gui/view/CDrawContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VSTGUI {

namespace {

struct ReadCursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

cairo_status_t readBytes(void* closure, unsigned char* out, unsigned int length)
{
    auto* cursor = static_cast<ReadCursor*>(closure);
    // Position never passes size, so the subtraction cannot wrap. A request for more than is left
    // fails the whole read, with no partial copy.
    if (cursor->size - cursor->position < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, cursor->data + cursor->position, length);
    cursor->position += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The decoded image as 32-bit ARGB whatever PNG format it came in, so that pixel access and
// drawing see one layout.
cairo_surface_t* toArgb(cairo_surface_t* decoded)
{
    // The caller's reference is used up on each path: destroyed on failure or after conversion,
    // handed back when the format already fits.
    if (!decoded || cairo_surface_status(decoded) != CAIRO_STATUS_SUCCESS) {
        if (decoded)
            cairo_surface_destroy(decoded);
        return nullptr;
    }
    if (cairo_image_surface_get_format(decoded) == CAIRO_FORMAT_ARGB32)
        return decoded;
    const int w = cairo_image_surface_get_width(decoded);
    const int h = cairo_image_surface_get_height(decoded);
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, decoded, 0, 0);
    // SOURCE copies colour and alpha as they are instead of blending them with the target.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(decoded);
    return argb;
}

} // namespace

CBitmap::CBitmap(CCoord width, CCoord height)
{
    // Rounds up and stops at zero: 10.2 becomes 11, -3 becomes 0.
    const int w = std::max(0, static_cast<int>(std::ceil(width)));
    const int h = std::max(0, static_cast<int>(std::ceil(height)));
    setSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
}

CBitmap::CBitmap(const std::string& pngPath)
{
    setSurface(toArgb(cairo_image_surface_create_from_png(pngPath.c_str())));
}

CBitmap::CBitmap(const void* pngBytes, std::size_t byteCount)
{
    if (!pngBytes || byteCount == 0)
        return;
    // The cursor can live on the stack because cairo finishes reading before the call returns.
    ReadCursor cursor{static_cast<const std::uint8_t*>(pngBytes), byteCount, 0};
    setSurface(toArgb(cairo_image_surface_create_from_png_stream(&readBytes, &cursor)));
}

CBitmap::~CBitmap()
{
    if (surface_)
        cairo_surface_destroy(surface_);
}

void CBitmap::setSurface(cairo_surface_t* surface)
{
    // The old surface goes first, so a null or failed replacement leaves the bitmap unloaded
    // rather than showing its former image.
    if (surface_)
        cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (!surface)
        return;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    surface_ = surface;
}

CCoord CBitmap::getWidth() const
{
    return surface_ ? cairo_image_surface_get_width(surface_) : 0;
}

CCoord CBitmap::getHeight() const
{
    return surface_ ? cairo_image_surface_get_height(surface_) : 0;
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha)
{
    if (context)
        context->drawBitmap(this, rect, offset, alpha);
}

CColor CBitmap::getPixel(std::int32_t x, std::int32_t y) const
{
    if (!surface_ || x < 0 || y < 0 || x >= getWidth() || y >= getHeight())
        return CColor(0, 0, 0, 0);
    // Finishes pending cairo drawing so that the memory read below is current.
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t pixel;
    // ARGB32 is a native-endian 32-bit word, so copying it whole keeps the shifts below right on
    // either byte order.
    std::memcpy(&pixel, row + 4 * x, 4);
    const std::uint32_t a = pixel >> 24;
    if (a == 0)
        return CColor(0, 0, 0, 0);
    // Adding a / 2 rounds to nearest: stored 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    auto unpremultiply = [a](std::uint32_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
    return CColor(unpremultiply((pixel >> 16) & 0xff), unpremultiply((pixel >> 8) & 0xff), unpremultiply(pixel & 0xff),
                  static_cast<std::uint8_t>(a));
}

void CBitmap::setPixel(std::int32_t x, std::int32_t y, const CColor& color)
{
    if (!surface_ || x < 0 || y < 0 || x >= getWidth() || y >= getHeight())
        return;
    cairo_surface_flush(surface_);
    unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const std::uint32_t a = color.alpha;
    // Inverse of the rounding in getPixel(): 128 at alpha 128 gives (16384 + 127) / 255 = 64.
    auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    const std::uint32_t pixel =
        (a << 24) | (premultiply(color.red) << 16) | (premultiply(color.green) << 8) | premultiply(color.blue);
    std::memcpy(row + 4 * x, &pixel, 4);
    // cairo has to be told of pixels changed behind its back, or it may go on using cached
    // content.
    cairo_surface_mark_dirty(surface_);
}

bool CBitmap::writePng(const std::string& path) const
{
    return surface_ && cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::vector<std::uint8_t> CBitmap::encodePng() const
{
    std::vector<std::uint8_t> bytes;
    // A failed write may already have appended some bytes; they are dropped so that callers see
    // either a full PNG or nothing.
    if (surface_ && cairo_surface_write_to_png_stream(surface_, &appendBytes, &bytes) != CAIRO_STATUS_SUCCESS)
        bytes.clear();
    return bytes;
}

} // namespace VSTGUI
