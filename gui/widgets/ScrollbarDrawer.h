#pragma once
// Paints scrollbars from the style sheet: background and frame of the bar, fill and frame of the
// scroller, optionally rounded, with the scroller widened across the bar. Each key is read under
// a name (a style class or an item name) with the plain top-level key of the same name as its
// default. Unset colours leave the bar invisible. GUI thread only.
#include "gui/view/CColor.h"
#include "gui/view/IScrollbarDrawer.h"

#include <cstdint>
#include <string>

namespace Sunfold {

class ScrollbarDrawer : public VSTGUI::IScrollbarDrawer {
public:
    ScrollbarDrawer() = default;
    ~ScrollbarDrawer() override = default;

    // Reads "scrollbarRoundStyle", "scrollbarBackgroundColor", "scrollbarFrameColor",
    // "scrollerColor", "scrollerExtraWidth" and "scrollerFrameColor" under the name.
    void load(const std::string& name);

    void drawScrollbarBackground(VSTGUI::CDrawContext* context, const VSTGUI::CRect& size,
                                 VSTGUI::ScrollbarDirection direction, VSTGUI::CScrollbar* bar) override;
    void drawScrollbarScroller(VSTGUI::CDrawContext* context, const VSTGUI::CRect& size,
                               VSTGUI::ScrollbarDirection direction, VSTGUI::CScrollbar* bar) override;
    // The scroller's extent along and across the bar; a round scroller is at least twice the
    // bar's thickness long.
    virtual VSTGUI::CCoord getScrollerWidth(const VSTGUI::CRect& size, VSTGUI::ScrollbarDirection direction) const;
    virtual VSTGUI::CCoord getScrollerHeight(const VSTGUI::CRect& size, VSTGUI::ScrollbarDirection direction) const;
    virtual VSTGUI::CColor getBackgroundColor() const { return backgroundColor; }
    virtual VSTGUI::CColor getFrameColor() const { return frameColor; }
    virtual VSTGUI::CColor getScrollerColor() const { return scrollerColor; }
    virtual VSTGUI::CColor getScrollerFrameColor() const { return scrollerFrameColor; }

    // The scroller's rectangle as drawn for the given one (widened, edges rounded), and the
    // corner radius (0: a plain rectangle).
    VSTGUI::CRect scrollerShape(const VSTGUI::CRect& size, VSTGUI::ScrollbarDirection direction, double& radius) const;

    bool roundStyle = false;
    VSTGUI::CColor backgroundColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor frameColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor scrollerColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor scrollerFrameColor = VSTGUI::kTransparentCColor;
    std::int32_t scrollerExtraWidth = 0;
};

} // namespace Sunfold
