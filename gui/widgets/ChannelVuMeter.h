#pragma once
// The meter widgets that follow one channel of a level source (ChannelVuMeterBase): a bar
// (ChannelVuMeter) and a lamp (ChannelVuLed) of style class C. Their display rises at once and
// falls by a quarter of the gap at each update; a level that is not a finite number of 0 or more
// shows 0. Leaving the view tree shows 0 and leaves the source; neither takes the mouse. GUI thread
// only.
#include "framework/meter/ChannelVuMeterBase.h"
#include "gui/widgets/GenericVuMeter.h"

#include <cmath>

// The falling display: c x 0.75 + v x 0.25 while the level is below the display, else the level.
inline float smoothedVuValue(float current, float level)
{
    return current > level ? current * 0.75f + level * 0.25f : level;
}

template <class Widget>
class ChannelVuDisplay : public Widget, public ChannelVuMeterBase {
public:
    using Widget::Widget;

    float getDisplayValue() const { return this->getValue(); }
    void setDisplayValue(float value) { this->setValue(value); }
    void setDisplayValueSmoothed(float level)
    {
        if (!std::isfinite(level) || level < 0.0f) {
            setDisplayValue(0.0f);
            return;
        }
        setDisplayValue(smoothedVuValue(getDisplayValue(), level));
    }

    // The configure steps of the product items.
    void hasHoverStyle(bool on) { this->hasHover = on; }
    void refreshFrames() { this->updateFrameCount(); }

    // A display takes no mouse.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override
    {
        return VSTGUI::kMouseEventNotImplemented;
    }
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override
    {
        return VSTGUI::kMouseEventNotImplemented;
    }
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override
    {
        return VSTGUI::kMouseEventNotImplemented;
    }

    bool removed(VSTGUI::CView* parent) override
    {
        ChannelVuMeterBase::setProvider(nullptr);
        return Widget::removed(parent);
    }

protected:
    void resetDisplay() override { setDisplayValue(0.0f); }
    void showLevel(float level) override { setDisplayValueSmoothed(level); }
};

template <const char* const* C>
using ChannelVuMeter = ChannelVuDisplay<Sunfold::GenericVuMeter<C>>;
template <const char* const* C>
using ChannelVuLed = ChannelVuDisplay<Sunfold::GenericVuLed<C>>;
