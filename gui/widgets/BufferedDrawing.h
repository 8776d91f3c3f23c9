#pragma once
// A widget drawn once into an offscreen bitmap (the cache) and then only blitted. Whatever
// changes what drawContent draws drops the cache (dropCache) and marks the view dirty.
//
// GUI thread only. A drawContent that throws (a broken source, a bad style value) leaves no cache
// and draws nothing; the next draw tries again, as it does when no offscreen can be made.
#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CFrame.h"
#include "gui/view/COffscreenContext.h"

namespace Sunfold {

template <class W>
class BufferedDrawing : public W {
public:
    using W::W;
    ~BufferedDrawing() override = default;

    // The widget's own drawing; by default W's.
    virtual void drawContent(VSTGUI::CDrawContext* context) { W::draw(context); }

    void draw(VSTGUI::CDrawContext* context) override
    {
        if (!cache)
            buildCache();
        if (cache)
            context->drawBitmap(cache.get(), this->getViewSize(), VSTGUI::CPoint(0, 0), 1.0f);
        this->setDirty(false);
    }

    void dropCache() { cache = nullptr; }
    bool hasCache() const { return cache != nullptr; }

protected:
    VSTGUI::SharedPointer<VSTGUI::CBitmap> cache; // the rendered content; none until drawn

private:
    void buildCache()
    {
        const VSTGUI::CRect size = this->getViewSize();
        if (size.getWidth() < 1.0 || size.getHeight() < 1.0)
            return;
        VSTGUI::CFrame* frame = this->getFrame();
        if (!frame || !frame->getPlatformFrame())
            return;
        VSTGUI::SharedPointer<VSTGUI::COffscreenContext> offscreen(
            VSTGUI::COffscreenContext::create(size.getWidth(), size.getHeight()), true);
        if (!offscreen)
            return;
        // drawContent draws at the view's own rectangle: move it to the origin meanwhile (quietly:
        // the parent must not lay out for this).
        this->size_ = VSTGUI::CRect(0, 0, size.getWidth(), size.getHeight());
        bool drawn = false;
        try {
            offscreen->beginDraw();
            drawContent(offscreen.get());
            offscreen->endDraw();
            drawn = true;
        } catch (...) {
            // Nothing of a failed drawing is shown; the next draw tries again.
        }
        this->size_ = size;
        if (drawn)
            cache = VSTGUI::SharedPointer<VSTGUI::CBitmap>(offscreen->getBitmap());
    }
};

} // namespace Sunfold
