// PNG bytes (images of skins and content "ui" folders): a bitmap decoded from memory is either
// not loaded or has a positive size and answers pixel access at its corners and centre; written
// back to PNG it decodes again to the same pixels (compared as the premultiplied surface data).
#include "FuzzSupport.h"

#include "gui/view/CBitmap.h"

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool samePixels(const VSTGUI::CBitmap& a, const VSTGUI::CBitmap& b)
{
    cairo_surface_t* sa = a.getPlatformBitmap();
    cairo_surface_t* sb = b.getPlatformBitmap();
    cairo_surface_flush(sa);
    cairo_surface_flush(sb);
    const int w = cairo_image_surface_get_width(sa);
    const int h = cairo_image_surface_get_height(sa);
    if (w != cairo_image_surface_get_width(sb) || h != cairo_image_surface_get_height(sb))
        return false;
    const unsigned char* da = cairo_image_surface_get_data(sa);
    const unsigned char* db = cairo_image_surface_get_data(sb);
    for (int y = 0; y < h; ++y) {
        if (std::memcmp(da + y * cairo_image_surface_get_stride(sa), db + y * cairo_image_surface_get_stride(sb),
                        static_cast<std::size_t>(w) * 4) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    VSTGUI::CBitmap bitmap(data, size);
    if (!bitmap.isLoaded())
        return 0;
    const auto w = static_cast<std::int32_t>(bitmap.getWidth());
    const auto h = static_cast<std::int32_t>(bitmap.getHeight());
    KRV_FUZZ_CHECK(w > 0 && h > 0, "a loaded bitmap without pixels");
    KRV_FUZZ_CHECK(cairo_image_surface_get_format(bitmap.getPlatformBitmap()) == CAIRO_FORMAT_ARGB32,
                   "a loaded bitmap is not 32-bit ARGB");
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}}) {
        const VSTGUI::CColor before = bitmap.getPixel(x, y);
        bitmap.setPixel(x, y, before);
        KRV_FUZZ_CHECK(bitmap.getPixel(x, y) == before, "a pixel does not read back what was written");
    }
    KRV_FUZZ_CHECK(bitmap.getPixel(w, h).alpha == 0 && bitmap.getPixel(-1, 0).alpha == 0,
                   "a pixel outside the bitmap is not transparent");

    const std::vector<std::uint8_t> png = bitmap.encodePng();
    KRV_FUZZ_CHECK(!png.empty(), "a loaded bitmap does not encode");
    VSTGUI::CBitmap again(png.data(), png.size());
    KRV_FUZZ_CHECK(again.isLoaded(), "an encoded bitmap does not decode");
    KRV_FUZZ_CHECK(samePixels(bitmap, again), "an encoded bitmap decodes to other pixels");
    return 0;
}
