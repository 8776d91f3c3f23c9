#pragma once
// A view whose content scrolls: setScrollPosition stores the position and tells the view.
// GUI thread only.

namespace Sunfold {

class IScrollable {
public:
    virtual ~IScrollable() = default;
    virtual void setScrollPosition(double value)
    {
        scrollPosition = value;
        scrollPositionChanged();
    }
    virtual void scrollPositionChanged() = 0;

    double scrollPosition = 0.0;
};

} // namespace Sunfold
