#pragma once
// Fixed panels: containers with an optional rounded, bordered background that centre themselves
// when shown as their frame's modal view. Panel<C> takes its rectangle and look from the style
// class C and may release itself when taken away (how a closed modal panel is freed). The close
// button's release closes the frame's top modal view. GUI thread only.
#include "gui/style/PanelProperties.h"
#include "gui/view/CFrame.h"
#include "gui/view/CViewContainer.h"
#include "gui/widgets/BitmapButton.h"

namespace Sunfold {

class AbstractPanel : public VSTGUI::CViewContainer {
public:
    explicit AbstractPanel(const VSTGUI::CRect& rect);

    VSTGUI_CLASS_METHODS(AbstractPanel, CViewContainer)

    void setBorderColor(const VSTGUI::CColor& color) { borderColor = color; }
    const VSTGUI::CColor& getBorderColor() const { return borderColor; }
    void setRadius(std::int32_t value) { radius = value; }
    std::int32_t getRadius() const { return radius; }
    void setBorderWidth(std::int32_t value) { borderWidth = value; }
    std::int32_t getBorderWidth() const { return borderWidth; }

    bool attached(VSTGUI::CView* parent) override;
    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;

protected:
    VSTGUI::CColor borderColor = VSTGUI::kTransparentCColor;
    std::int32_t radius = 0;      // 0: the plain container background, no border
    std::int32_t borderWidth = 0;
};

template <const char* const* C>
class Panel : public AbstractPanel, public NamedObject<C> {
public:
    Panel() : AbstractPanel(NamedObject<C>::getRect())
    {
        const PanelProperties style = readPanelProperties<C>();
        applyPanelProperties(*this, style);
        borderColor = style.borderColor;
        radius = style.radius;
        borderWidth = style.borderWidth;
    }

    const char* getClassName() const override { return "Panel"; }
    bool isTypeOf(const char* className) const override
    {
        return std::strcmp(className, "Panel") == 0 || AbstractPanel::isTypeOf(className);
    }

    // Whether the panel releases itself when it is removed from its parent.
    virtual bool releasesWhenRemoved() const { return false; }

    bool removed(VSTGUI::CView* parent) override
    {
        const bool done = AbstractPanel::removed(parent);
        if (done && releasesWhenRemoved())
            forget();
        return done;
    }
};

// Bound to no parameter (tag -1): its press and release are no edit a host could record.
template <const char* const* C>
class CloseModalPanelButton : public BitmapKickButton<C> {
public:
    CloseModalPanelButton() : BitmapKickButton<C>(2, -1) {}

    // The release (state 0) closes the frame's top modal view.
    void setState(std::int32_t state) override
    {
        VSTGUI::CFrame* frame = this->getFrame();
        this->setFrame(state);
        if (state == 0 && frame)
            frame->setModalView(nullptr);
    }
};

} // namespace Sunfold
