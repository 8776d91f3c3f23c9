#pragma once
// A curve display the user reshapes by dragging: a left-button press takes a deformer for the
// gesture (createDeformer), the drag updates it and the curve shows the deformed values until the
// button is released.
//
// GUI thread only.
#include "framework/display/ICurveDisplayer.h"
#include "gui/view/CButtonState.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace Sunfold {

template <class W>
class DeformableVisualizer : public W {
public:
    using W::W;

    // A deform gesture ended.
    virtual void deformFinished() {}
    // The deformer for a new gesture, or none.
    virtual std::unique_ptr<ICurveDisplayer::Deformer> createDeformer(const VSTGUI::CButtonState& buttons) = 0;

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        if (buttons != VSTGUI::CButtonState(VSTGUI::kLButton))
            return W::onMouseDown(where, buttons);
        deformer = createDeformer(buttons);
        if (!deformer)
            return VSTGUI::kMouseEventHandled;
        deforming = true;
        const VSTGUI::CPoint p = relative(where);
        deformer->init(static_cast<float>(this->pixelToPosition(p.x)),
                       std::clamp(static_cast<float>(this->pixelToValue(p.y)), -1.0f, 1.0f));
        return VSTGUI::kMouseEventHandled;
    }

    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        if (!deformer || buttons != VSTGUI::CButtonState(VSTGUI::kLButton))
            return W::onMouseMoved(where, buttons);
        const VSTGUI::CPoint p = relative(where);
        deformer->update(std::clamp(static_cast<float>(this->pixelToPosition(p.x)), 0.0f, 1.0f),
                         std::clamp(static_cast<float>(this->pixelToValue(p.y)), -1.0f, 1.0f));
        this->dropCache();
        this->invalid();
        return VSTGUI::kMouseEventHandled;
    }

    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        (void)where;
        if (!deformer || buttons != VSTGUI::CButtonState(VSTGUI::kLButton))
            return VSTGUI::kMouseEventNotHandled;
        deformFinished();
        deformer.reset();
        deforming = false;
        this->dropCache();
        this->invalid();
        return VSTGUI::kMouseEventHandled;
    }

    float getValueAt(double x) override
    {
        if (deformer && deforming) {
            const std::function<float(float)> undeformed = [this](float at) { return W::getValueAt(at); };
            return deformer->map(static_cast<float>(x), undeformed);
        }
        return W::getValueAt(x);
    }

    std::unique_ptr<ICurveDisplayer::Deformer> deformer; // the gesture's; none between gestures
    bool deforming = false;

protected:
    VSTGUI::CPoint relative(const VSTGUI::CPoint& where) const
    {
        return VSTGUI::CPoint(where.x - this->getViewSize().left, where.y - this->getViewSize().top);
    }
};

} // namespace Sunfold
