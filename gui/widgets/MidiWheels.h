#pragma once
// The wheels over a knob item W: Krv::ModWheel sends MIDI controller 1 through the hub's GUI
// controller event for each user change, Krv::PitchWheel sends pitch bend through the hub's GUI
// pitch-bend event and springs back to the centre (0.5) when an edit ends. Both follow the
// engine's wheel values reported by the editor's idle pass (wheelValueChanged), which never send
// anything back. GUI thread only.
#include "framework/events/LocalEvents.h"
#include "gui/view/CBaseObject.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace Krv {

// The controller byte of a wheel value: trunc(v x 127) kept in 0..127; none for a value that is
// not a number.
inline std::optional<std::uint8_t> wheelControllerByte(float value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double scaled = std::trunc(static_cast<double>(value) * 127.0);
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 127.0));
}

// A knob item W that follows one wheel event of the hub (the engine's value, shown only).
template <class W, Poco::BasicEvent<const float> Sunfold::LocalEvents::*WheelEvent>
class HubWheel : public W {
public:
    template <class... Args>
    explicit HubWheel(Args&&... args) : W(std::forward<Args>(args)...)
    {
        this->numSteps = 200;
    }
    ~HubWheel() override { setEventHub(nullptr); }

    // Leaves the old hub's wheel event and follows the new one's (null: none).
    void setEventHub(Sunfold::LocalEvents* hub)
    {
        if (events)
            (events->*WheelEvent) -= Poco::delegate(this, &HubWheel::onWheelEvent);
        events = hub;
        if (events)
            (events->*WheelEvent) += Poco::delegate(this, &HubWheel::onWheelEvent);
    }

    // The engine's value: set without telling the listener, calling a hook or sending anything.
    virtual void wheelValueChanged(float value) { W::setValue(value); }

protected:
    // A user change: W's own (the listener, the hook "whenChanged"), compared with the value
    // shown, as a change made outside a drag must be.
    void changeValue(float value)
    {
        this->setOldValue(this->getValue());
        W::setValueAndNotify(value);
    }

    Sunfold::LocalEvents* events = nullptr; // not owned

private:
    // The hub's wheel event (named apart from the view's mouse-wheel handlers it would hide).
    void onWheelEvent(const void*, const float& value) { wheelValueChanged(value); }
};

template <class W>
class ModWheel : public HubWheel<W, &Sunfold::LocalEvents::modWheelChanged> {
public:
    static constexpr std::uint8_t kController = 1;
    static constexpr std::uint8_t kShellChannel = 255;

    template <class... Args>
    explicit ModWheel(Args&&... args) : HubWheel<W, &Sunfold::LocalEvents::modWheelChanged>(std::forward<Args>(args)...)
    {
        W::setValue(0.0f);
    }

    virtual bool isPitchWheel() const { return false; }

    void setValueAndNotify(float value) override
    {
        if (value == this->getValue())
            return;
        VSTGUI::CBaseObjectGuard keep(this);
        this->changeValue(value);
        if (!this->events)
            return;
        if (const std::optional<std::uint8_t> byte = wheelControllerByte(this->getValue()))
            this->events->sendController.notify(this, Sunfold::LocalEvents::MidiBytes(kController, *byte, kShellChannel));
    }
};

template <class W>
class PitchWheel : public HubWheel<W, &Sunfold::LocalEvents::pitchWheelChanged> {
public:
    static constexpr float kCentre = 0.5f;

    template <class... Args>
    explicit PitchWheel(Args&&... args)
        : HubWheel<W, &Sunfold::LocalEvents::pitchWheelChanged>(std::forward<Args>(args)...)
    {
        this->setDefaultValue(kCentre);
        W::setValue(kCentre);
    }

    void setValueAndNotify(float value) override
    {
        if (value == this->getValue())
            return;
        VSTGUI::CBaseObjectGuard keep(this);
        this->changeValue(value);
        if (this->events && std::isfinite(value))
            this->events->sendPitchBend.notify(this, value);
    }

    // The end of a drag or a Ctrl-click: back to the centre.
    void endEdit() override
    {
        VSTGUI::CBaseObjectGuard keep(this);
        setValueAndNotify(kCentre);
        this->wheelValueChanged(kCentre);
        W::endEdit();
    }
};

} // namespace Krv
