/*
 * Keeps a control's value, tag and edit nesting, and reports changes to its listener and frame.
 * Setting the value is silent; code acting for the user brackets setValue() and valueChanged()
 * with beginEdit() and endEdit(), as checkDefaultValue() does. The dirty state combines the view's
 * own flag with a comparison of current and old value.
 */
#include "gui/view/CControl.h"

#include "gui/view/CFrame.h"

#include <algorithm>

namespace VSTGUI {

namespace {

// Lets listeners outside the editor (engine modules) read the control that called them.
struct InstallControlOperations {
    InstallControlOperations()
    {
        ControlOperations::getTag = [](CControl* control) { return control->getTag(); };
        ControlOperations::getValue = [](CControl* control) { return control->getValue(); };
    }
};

// Exists only for its constructor, which fills in the function pointers during static
// initialisation.
const InstallControlOperations installControlOperations;

} // namespace

CControl::CControl(const CRect& size, CControlListener* listener, std::int32_t tag, CBitmap* background)
    : CView(size), listener_(listener), tag_(tag)
{
    if (background)
        setBackground(background);
    setWantsFocus(true);
}

// The edit count is not copied, so a copy made in the middle of an edit starts with none open. The
// listener is shared with the original.
CControl::CControl(const CControl& other)
    : CView(other),
      value_(other.value_),
      oldValue_(other.oldValue_),
      min_(other.min_),
      max_(other.max_),
      defaultValue_(other.defaultValue_),
      wheelInc_(other.wheelInc_),
      listener_(other.listener_),
      tag_(other.tag_)
{
}

CControl::~CControl() = default;

void CControl::setValue(float value)
{
    value_ = value;
}

void CControl::setValueNormalized(float normalized)
{
    normalized = std::clamp(normalized, 0.0f, 1.0f);
    setValue(getMin() + normalized * getRange());
}

float CControl::getValueNormalized() const
{
    const float range = getRange();
    // An empty range would divide by zero; it reports 0 instead.
    return range == 0.0f ? 0.0f : (getValue() - getMin()) / range;
}

void CControl::bounceValue()
{
    if (value_ > getMax())
        value_ = getMax();
    else if (value_ < getMin())
        value_ = getMin();
}

bool CControl::checkDefaultValue(CButtonState buttons)
{
    if (!(buttons.isLeftButton() && buttons.getModifierState() == kControl))
        return false;
    const float defaultValue = getDefaultValue();
    // A control already at its default opens no edit, yet the click still counts as handled.
    if (defaultValue != getValue()) {
        beginEdit();
        setValue(defaultValue);
        valueChanged();
        endEdit();
    }
    return true;
}

void CControl::valueChanged()
{
    if (listener_)
        listener_->valueChanged(this);
}

void CControl::beginEdit()
{
    if (editing_++ > 0)
        return;
    if (listener_)
        listener_->controlBeginEdit(this);
    if (CFrame* frame = getFrame())
        frame->beginEdit(tag_);
}

void CControl::endEdit()
{
    // An end without a begin is ignored, so the count never goes negative.
    if (editing_ == 0 || --editing_ > 0)
        return;
    if (CFrame* frame = getFrame())
        frame->endEdit(tag_);
    if (listener_)
        listener_->controlEndEdit(this);
}

void CControl::setTag(std::int32_t tag)
{
    if (tag == tag_)
        return;
    // Called before the assignment, so the listener still sees the old tag here and the new one in
    // controlTagDidChange().
    if (listener_)
        listener_->controlTagWillChange(this);
    tag_ = tag;
    if (listener_)
        listener_->controlTagDidChange(this);
}

bool CControl::isDirty() const
{
    return oldValue_ != value_ || CView::isDirty();
}

void CControl::setDirty(bool dirty)
{
    if (dirty) {
        // isDirty() compares the two values, so they are forced apart: with both at 0.5 the old
        // value becomes -1 and the control reports dirty.
        if (value_ == oldValue_)
            oldValue_ = -1.0f;
    } else {
        oldValue_ = value_;
    }
    CView::setDirty(dirty);
}

} // namespace VSTGUI
