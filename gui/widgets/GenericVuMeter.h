#pragma once
// Level displays of a fixed style class C over a bitmap box. GenericVuMeter is a bar: its strip
// holds the unlit bar above the lit one, and the value (0..1) lights the bottom part (vertical
// strips) or the left part (horizontal strips). GenericVuLed is a lamp whose neighbouring frames
// cross-fade by value; it keeps values above 1 and draws them as its last frame.
//
// Setting a value only stores it and marks the view dirty, so the 50 ms level update may run on
// any main-thread pass (the pump thread's too): it never calls the host. GUI thread only.
#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"
#include "gui/widgets/BitmapBox.h"

#include <algorithm>
#include <cmath>

namespace Sunfold {

template <const char* const* C>
class GenericVuMeter : public BitmapBox<C> {
public:
    explicit GenericVuMeter(std::int32_t tag = 0) : BitmapBox<C>(2, tag) {}

    // Kept in 0..1 (a NaN is 0), stored without choosing a frame.
    void setValue(float value) override
    {
        VSTGUI::CControl::setValue(value >= 0.0f ? std::min(value, 1.0f) : 0.0f);
        this->setDirty(true);
    }

    // Vertical without a strip, else when the strip is taller than wide.
    virtual bool isVertical() const
    {
        VSTGUI::CBitmap* strip = this->getBitmap();
        return !strip || strip->getHeight() > strip->getWidth();
    }

    void draw(VSTGUI::CDrawContext* context) override
    {
        if (this->numFrames != 2) {
            BitmapBox<C>::draw(context);
            return;
        }
        VSTGUI::CBitmap* strip = this->getBitmap();
        if (strip) {
            this->drawFrame(context, strip, 0, 1.0f);
            const VSTGUI::CRect r = this->getViewSize();
            const double h = r.getHeight();
            const double v = std::clamp(static_cast<double>(this->getValue()), 0.0, 1.0);
            VSTGUI::CRect dest;
            VSTGUI::CPoint offset;
            if (isVertical()) {
                dest = VSTGUI::CRect(r.left, r.bottom - v * h, r.right, r.bottom);
                offset = VSTGUI::CPoint(0, 2 * h - v * h);
            } else {
                dest = VSTGUI::CRect(r.left, r.top, r.left + v * r.getWidth(), r.bottom);
                offset = VSTGUI::CPoint(0, h);
            }
            const auto round = [](double x) { return std::floor(x + 0.5); };
            dest = VSTGUI::CRect(round(dest.left), round(dest.top), round(dest.right), round(dest.bottom));
            offset = VSTGUI::CPoint(round(offset.x), round(offset.y));
            if (dest.getWidth() > 0 && dest.getHeight() > 0)
                context->drawBitmap(strip, dest, offset, 1.0f);
        }
        this->setDirty(false);
    }
};

template <const char* const* C>
class GenericVuLed : public BitmapBox<C> {
public:
    explicit GenericVuLed(std::int32_t frames = 2, std::int32_t tag = 0) : BitmapBox<C>(frames, tag) {}

    bool interpolateFrames() const override { return true; }
    // Drawn within the strip: at or above 1 the last frame, below 0 (or NaN) the first.
    float getFrameValue() const override
    {
        const float v = this->getValue();
        return v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
    }
};

} // namespace Sunfold
