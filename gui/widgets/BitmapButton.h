#pragma once
// Bitmap buttons of a fixed style class C: a film strip with one frame per state. The latching
// button steps to its next frame on each left click (wrapping to 0); the momentary button shows
// frame 1 while pressed and frame 0 after the release. Each click or press and release is one
// edit. GUI thread only.
#include "gui/widgets/BitmapBox.h"
#include "gui/widgets/ControlGestures.h"

namespace Sunfold {

template <const char* const* C>
class BitmapButton : public BitmapBox<C> {
public:
    explicit BitmapButton(std::int32_t frames = 2, std::int32_t tag = 0) : BitmapBox<C>(frames, tag) {}

    const char* getClassName() const override { return "BitmapButton"; }

    // The button's state is its frame.
    virtual void setState(std::int32_t state) { this->setFrame(state); }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        return guardGesture(*this, true, [&] { return press(where, buttons); });
    }
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        return guardGesture(*this, false, [&] { return drag(where, buttons); });
    }
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        return guardGesture(*this, false, [&] { return release(where, buttons); });
    }
    VSTGUI::CMouseEventResult onMouseCancel() override
    {
        endAllEdits(*this);
        return VSTGUI::kMouseEventHandled;
    }
    bool removed(VSTGUI::CView* parent) override
    {
        endAllEdits(*this);
        return BitmapBox<C>::removed(parent);
    }

protected:
    virtual VSTGUI::CMouseEventResult press(VSTGUI::CPoint&, const VSTGUI::CButtonState& buttons)
    {
        if (!buttons.isLeftButton())
            return VSTGUI::kMouseEventNotHandled;
        const std::int32_t before = this->getFrameIndex();
        std::int32_t next = before + 1;
        if (next == this->getNumFrames())
            next = 0;
        VSTGUI::CBaseObjectGuard keep(this);
        const VSTGUI::CViewContainer* owner = this->getOwningContainer();
        this->beginEdit();
        setState(next);
        // A hook behind setState may have removed the button (which ended its edit).
        if (this->getOwningContainer() != owner)
            return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        if (this->getFrameIndex() != before && this->getListener())
            this->valueChanged();
        if (this->isEditing())
            this->endEdit();
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    virtual VSTGUI::CMouseEventResult drag(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
    {
        return VSTGUI::kMouseEventNotImplemented;
    }
    virtual VSTGUI::CMouseEventResult release(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
    {
        return VSTGUI::kMouseEventNotImplemented;
    }
};

template <const char* const* C>
class BitmapKickButton : public BitmapButton<C> {
public:
    explicit BitmapKickButton(std::int32_t frames = 2, std::int32_t tag = 0) : BitmapButton<C>(frames, tag) {}

    const char* getClassName() const override { return "BitmapKickButton"; }

protected:
    VSTGUI::CMouseEventResult press(VSTGUI::CPoint&, const VSTGUI::CButtonState& buttons) override
    {
        // The left button alone; modifier keys do not matter.
        if ((buttons & VSTGUI::CButtonState::kButtonMask) != VSTGUI::kLButton)
            return VSTGUI::kMouseEventNotHandled;
        VSTGUI::CBaseObjectGuard keep(this);
        const VSTGUI::CViewContainer* owner = this->getOwningContainer();
        this->beginEdit();
        this->setState(1);
        if (this->getOwningContainer() != owner)
            return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        this->invalid();
        this->valueChanged();
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult drag(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override
    {
        return VSTGUI::kMouseEventHandled;
    }
    VSTGUI::CMouseEventResult release(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override
    {
        VSTGUI::CBaseObjectGuard keep(this);
        const VSTGUI::CViewContainer* owner = this->getOwningContainer();
        this->setState(0);
        if (this->getOwningContainer() != owner)
            return VSTGUI::kMouseEventHandled;
        this->invalid();
        this->valueChanged();
        if (this->isEditing())
            this->endEdit();
        return VSTGUI::kMouseEventHandled;
    }
};

} // namespace Sunfold
