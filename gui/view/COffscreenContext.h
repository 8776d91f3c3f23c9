#pragma once
// A draw context over a bitmap of its own (or a given one): draw, then take the bitmap.
#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"

namespace VSTGUI {

class COffscreenContext : public CDrawContext {
public:
    // A new context (one reference, the caller's) over a new transparent bitmap of that size;
    // null when the bitmap cannot be made.
    static COffscreenContext* create(CCoord width, CCoord height);
    // A new context drawing into an existing bitmap (which it remembers); null when it has no pixels.
    static COffscreenContext* create(CBitmap* bitmap);

    ~COffscreenContext() override;
    VSTGUI_CLASS_METHODS(COffscreenContext, CDrawContext)

    // Brackets a batch of drawing; endDraw flushes the pixels so the bitmap can be read.
    void beginDraw() {}
    void endDraw();

    CBitmap* getBitmap() const { return bitmap_.get(); }

private:
    COffscreenContext(cairo_t* cr, CBitmap* bitmap);
    SharedPointer<CBitmap> bitmap_;
};

} // namespace VSTGUI
