/*
 * Sets up a cairo context over a bitmap's surface and wraps it as a draw context that shares
 * ownership of the bitmap.
 */
#include "gui/view/COffscreenContext.h"

#include <cairo.h>

namespace VSTGUI {

COffscreenContext* COffscreenContext::create(CCoord width, CCoord height)
{
    SharedPointer<CBitmap> bitmap(new CBitmap(width, height), true);
    // The new context keeps the bitmap alive once this local pointer goes.
    return create(bitmap.get());
}

COffscreenContext* COffscreenContext::create(CBitmap* bitmap)
{
    if (!bitmap || !bitmap->getPlatformBitmap())
        return nullptr;
    cairo_t* cr = cairo_create(bitmap->getPlatformBitmap());
    // cairo_create reports failure through an error context rather than null, and that context
    // must be destroyed as well.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return nullptr;
    }
    auto* context = new COffscreenContext(cr, bitmap);
    cairo_destroy(cr); // the context holds its own reference
    return context;
}

COffscreenContext::COffscreenContext(cairo_t* cr, CBitmap* bitmap)
    : CDrawContext(cr, CRect(0, 0, bitmap->getWidth(), bitmap->getHeight())), bitmap_(bitmap)
{
}

COffscreenContext::~COffscreenContext() = default;

void COffscreenContext::endDraw()
{
    // Cairo may hold back drawing, so pending work must reach the surface before its pixels are
    // read directly.
    cairo_surface_flush(bitmap_->getPlatformBitmap());
}

} // namespace VSTGUI
