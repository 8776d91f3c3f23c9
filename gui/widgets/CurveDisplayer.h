#pragma once
// A text box of style class C with a curve drawn over it: one curve point per pixel column
// inside the margins ("offset"), rendered once into the drawing cache. The value function is the
// subclass's (getValueAt).
//
// GUI thread only.
#include "framework/display/ICurveDisplayer.h"
#include "gui/style/CurveDisplayerProperties.h"
#include "gui/style/NamedObject.h"
#include "gui/widgets/BufferedDrawing.h"
#include "gui/widgets/TextVectorBox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Sunfold {

template <const char* const* C>
class CurveDisplayer : public BufferedDrawing<TextVectorBox<C>>, public ICurveDisplayer {
public:
    using CurveDisplayerProperties = CurveDisplayerPropertiesRecord;

    CurveDisplayer() { readMargins(); }

    // Width minus both margins, truncated; never negative.
    std::int32_t getNumPoints() override
    {
        const double n = std::trunc(this->getViewSize().getWidth() - 2.0 * marginX);
        return n > 0.0 ? static_cast<std::int32_t>(std::min(n, 1.0e9)) : 0;
    }
    VSTGUI::CRect getViewRect() override { return this->getViewSize(); }

    // The box first, then the curve in the current variant's look.
    void drawContent(VSTGUI::CDrawContext* context) override
    {
        TextVectorBox<C>::draw(context);
        const CurveDisplayerProperties* record = getCurveProperties(this->getVariant());
        if (record)
            drawCurve(context, *record);
    }

    // The hover record while hovered, else the default one.
    virtual const CurveDisplayerProperties* getCurveProperties(const char* variant)
    {
        return selectCurveDisplayerProperties<C>(variant);
    }

    // View-relative pixel helpers over the view's own height.
    double valueToPixel(double value) { return ICurveDisplayer::valueToPixel(value, this->getViewSize().getHeight()); }
    double pixelToValue(double py) { return ICurveDisplayer::pixelToValue(py, this->getViewSize().getHeight()); }
    using ICurveDisplayer::pixelToValue;
    using ICurveDisplayer::valueToPixel;

protected:
    // The margins from the class's "offset" point.
    void readMargins()
    {
        const VSTGUI::CPoint offset = NamedObject<C>::template getProperty<VSTGUI::CPoint>("offset", VSTGUI::CPoint(0, 0));
        marginX = offset.x;
        marginY = offset.y;
    }
};

} // namespace Sunfold
