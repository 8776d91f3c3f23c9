/*
 * Turns a left-button drag over the active rectangle into two axis values and keeps the hotspot
 * view centred on them. A press opens an edit on both tags and runs the move code at once; each
 * move stores the values, tells the axes' listeners, reads bound parameters back from the plug-in
 * and moves the hotspot from what was read. Release, cancel or removal from the parent closes the
 * edits, with `editing_` recording an open pair. Child pointers are not owned here, so the removal
 * paths clear them before the container acts.
 */
#include "gui/widgets/CustomXYPad.h"

#include "gui/view/CFrame.h"
#include "gui/widgets/CustomPluginUI.h"
#include "plugin/vst/VstInterface.h"

#include <algorithm>
#include <cmath>

namespace Krv {

namespace {

// Masks out modifier bits, so left plus Shift passes while left plus right does not.
bool leftAlone(const VSTGUI::CButtonState& buttons)
{
    return (buttons & VSTGUI::CButtonState::kButtonMask) == VSTGUI::kLButton;
}

// The position of c between low and high as 0..1; 0 for an empty span.
float fraction(double c, double low, double high)
{
    // With low 10 and high 110, c = 35 gives 0.25. A reversed span also gives 0, which avoids a
    // division by zero or a mirrored result.
    const double span = high - low;
    return span > 0.0 ? static_cast<float>((c - low) / span) : 0.0f;
}

} // namespace

// The axis starts without a listener, which is why the drag code checks for one before notifying.
CustomXYPad::FakeControl::FakeControl(CustomXYPad* pad, std::int32_t tag)
    : CControl(VSTGUI::CRect(0, 0, 0, 0), nullptr, tag, nullptr), owner(pad)
{
}

void CustomXYPad::FakeControl::setValue(float value)
{
    VSTGUI::CControl::setValue(value);
    owner->positionHotspot(this, value);
}

// The pad itself gets tag -1 because the tags belong to the two axes. They only store `this` here,
// as the pad is still being built.
CustomXYPad::CustomXYPad(const std::string& name, std::int32_t xTag, std::int32_t yTag)
    : CustomKrvItem(name, -1), xControl(this, xTag), yControl(this, yTag)
{
}

CustomXYPad::~CustomXYPad()
{
    // Undoes the registration of configure while the axes still exist; the root would otherwise
    // keep pointers to destroyed members. The root is skipped when it is this very object.
    if (root && root != static_cast<Sunfold::CustomPanelItem*>(this)) {
        root->changeControlParameter(&xControl, xControl.getTag(), -1);
        root->changeControlParameter(&yControl, yControl.getTag(), -1);
        root->unbindControl(&xControl);
        root->unbindControl(&yControl);
    }
}

VSTGUI::CView* CustomXYPad::configure(const picojson::value& description, const std::string& folder,
                                      const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomContainer::configure(description, folder, name, newRoot);
    activeRectangle = Named::getProperty<VSTGUI::CRect>("activeRectangle", VSTGUI::CRect(0, 0, 1, 1));
    flipY = Named::getVariantProperty<bool>("flipY", false, Sunfold::VARIANT_NONE);
    if (root) {
        root->changeControlParameter(&xControl, -1, xControl.getTag());
        root->changeControlParameter(&yControl, -1, yControl.getTag());
    }
    return view;
}

void CustomXYPad::positionHotspot(const VSTGUI::CControl* control, float value)
{
    // A non-finite value would spoil the rectangle for later moves, since each shift starts from
    // the current position.
    if (!hotspotView || !isChild(hotspotView) || !std::isfinite(value))
        return;
    const VSTGUI::CRect& a = activeRectangle;
    VSTGUI::CRect r = hotspotView->getViewSize();
    if (control == &xControl) {
        // The shift is the wanted left edge minus the present one. Active left 10, width 100,
        // hotspot width 20 and value 0.25 put the centre at 35, so the edges land on 25 and 45.
        const double e = a.getWidth() * value + a.left - r.getWidth() * 0.5 - r.left;
        r.left += e;
        r.right += e;
    } else {
        const double v = flipY ? 1.0 - value : value;
        const double e = a.getHeight() * v + a.top - r.getHeight() * 0.5 - r.top;
        r.top += e;
        r.bottom += e;
    }
    // Halves round upwards, so edges 25.5 and 45.5 become 26 and 46 and a whole-number size is
    // kept.
    const auto round = [](double c) { return std::floor(c + 0.5); };
    r = VSTGUI::CRect(round(r.left), round(r.top), round(r.right), round(r.bottom));
    hotspotView->setViewSize(r, true);
    hotspotView->setMouseableArea(r);
    hotspotView->invalid();
}

bool CustomXYPad::setHotspot(Sunfold::CustomPanelItem* item)
{
    // The hotspot changes only after the container accepts the item, so a failure leaves the
    // earlier one in place.
    if (!item || !addItem(item))
        return false;
    hotspotView = item->getItemView();
    hotspotItem = item;
    return true;
}

bool CustomXYPad::addVertex(Sunfold::CustomPanelItem* item)
{
    if (!item || !addItem(item))
        return false;
    vertices.push_back(item->getItemView());
    return true;
}

bool CustomXYPad::removeVertex(Sunfold::CustomPanelItem* item)
{
    VSTGUI::CView* view = item ? item->getItemView() : nullptr;
    if (!view || std::find(vertices.begin(), vertices.end(), view) == vertices.end())
        return false;
    // Goes through the pad's own removeView, which also erases the entry from `vertices`.
    return removeView(view, true);
}

void CustomXYPad::forgetChild(const VSTGUI::CView* view)
{
    if (view == hotspotView) {
        hotspotView = nullptr;
        hotspotItem = nullptr;
    }
    std::erase(vertices, view);
}

bool CustomXYPad::removeView(VSTGUI::CView* view, bool withForget)
{
    // Must come before the base call, which may release the view.
    if (isChild(view))
        forgetChild(view);
    return CustomContainer::removeView(view, withForget);
}

bool CustomXYPad::removeAll(bool withForget)
{
    hotspotView = nullptr;
    hotspotItem = nullptr;
    vertices.clear();
    return CustomContainer::removeAll(withForget);
}

bool CustomXYPad::removed(VSTGUI::CView* parent)
{
    // Ends the edits first, while the frame needed to report them can still be reached.
    endEdits();
    return CustomContainer::removed(parent);
}

void CustomXYPad::beginEdits()
{
    VSTGUI::CFrame* frame = getFrame();
    if (!frame)
        return;
    frame->beginEdit(xControl.getTag());
    frame->beginEdit(yControl.getTag());
    editing_ = true;
}

void CustomXYPad::endEdits()
{
    if (!editing_)
        return;
    // Cleared before the calls, so a nested call cannot end the same pair twice.
    editing_ = false;
    if (VSTGUI::CFrame* frame = getFrame()) {
        frame->endEdit(xControl.getTag());
        frame->endEdit(yControl.getTag());
    }
}

bool CustomXYPad::readParameter(std::int32_t tag, float& value) const
{
    const Sunfold::CustomPluginUI* ui = root;
    AEffect* effect = ui ? ui->getPlugin() : nullptr;
    // Accepts tags from 0 to numParams - 1; otherwise `value` stays untouched.
    if (!effect || !effect->getParameter || tag < 0 || tag >= effect->numParams)
        return false;
    value = effect->getParameter(effect, tag);
    return true;
}

VSTGUI::CMouseEventResult CustomXYPad::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (!hotspotView || !leftAlone(buttons))
        return VSTGUI::kMouseEventNotHandled;
    // Listeners and script hooks may drop the last reference to the pad during the call.
    VSTGUI::CBaseObjectGuard keep(this);
    // Closes a pair left open by an earlier press, so begins never nest.
    endEdits();
    beginEdits();
    return onMouseMoved(where, buttons);
}

VSTGUI::CMouseEventResult CustomXYPad::onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (!hotspotView || !leftAlone(buttons))
        return VSTGUI::kMouseEventHandled;
    VSTGUI::CBaseObjectGuard keep(this);
    const VSTGUI::CRect& a = activeRectangle;
    const VSTGUI::CRect& own = getViewSize();
    // The mouse point is in the parent's coordinates, the active rectangle in the pad's. With the
    // pad at 50, x = 85 becomes 35. Ordering the bounds keeps std::clamp valid for a reversed
    // rectangle.
    const double px = std::clamp(where.x - own.left, std::min(a.left, a.right), std::max(a.left, a.right));
    const double py = std::clamp(where.y - own.top, std::min(a.top, a.bottom), std::max(a.top, a.bottom));
    // Stores without moving the hotspot, which waits for the read-back below.
    xControl.setPlainValue(fraction(px, a.left, a.right));
    if (VSTGUI::CControlListener* listener = xControl.getListener())
        listener->valueChanged(&xControl);
    const float m = fraction(py, a.top, a.bottom);
    // Mirrors the flip in positionHotspot: a quarter of the way down is stored as 0.75 and drawn
    // back at 0.25.
    yControl.setPlainValue(flipY ? 1.0f - m : m);
    if (VSTGUI::CControlListener* listener = yControl.getListener())
        listener->valueChanged(&yControl);
    // The hotspot shows what the plug-in made of the values.
    for (FakeControl* axis : {&xControl, &yControl}) {
        float value = 0.0f;
        if (axis->getTag() >= 0 && readParameter(axis->getTag(), value))
            axis->setValue(value);
    }
    // Runs after both axes are settled, so the script gets a matching pair.
    callScriptMethod("whenChanged", xControl.getValue(), yControl.getValue());
    invalid();
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult CustomXYPad::onMouseUp(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    VSTGUI::CBaseObjectGuard keep(this);
    // A release always ends the pair, whatever the buttons and the hotspot.
    editing_ = true;
    endEdits();
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult CustomXYPad::onMouseCancel()
{
    endEdits();
    return VSTGUI::kMouseEventHandled;
}

} // namespace Krv
