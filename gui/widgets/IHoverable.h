#pragma once
// What a widget that looks different under the mouse answers when its hover state flips.
// GUI thread only.

namespace Sunfold {

class IHoverable {
public:
    virtual ~IHoverable() = default;

    // Called after the hover flag changed; redraws the widget in its new variant.
    virtual void hoverChanged() = 0;
};

} // namespace Sunfold
