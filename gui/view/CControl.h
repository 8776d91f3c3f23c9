#pragma once
// A view with a value (a float between a minimum and a maximum, 0 and 1 by default), a tag
// (the host parameter index; -1 means none) and a listener told of user changes and of the
// begin and end of each edit. setValue never tells the listener; valueChanged does.
#include "framework/ui/CControlListener.h"
#include "gui/view/CView.h"

namespace VSTGUI {

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, std::int32_t tag = 0, CBitmap* background = nullptr);
    CControl(const CControl& other);
    ~CControl() override;

    VSTGUI_CLASS_METHODS(CControl, CView)

    // ---- Value ----
    virtual void setValue(float value);
    virtual float getValue() const { return value_; }
    // The value mapped to and from 0..1 over the range.
    virtual void setValueNormalized(float normalized);
    virtual float getValueNormalized() const;
    virtual void setMin(float min) { min_ = min; }
    virtual float getMin() const { return min_; }
    virtual void setMax(float max) { max_ = max; }
    virtual float getMax() const { return max_; }
    float getRange() const { return getMax() - getMin(); }
    virtual void setDefaultValue(float value) { defaultValue_ = value; }
    virtual float getDefaultValue() const { return defaultValue_; }
    virtual void setOldValue(float value) { oldValue_ = value; }
    virtual float getOldValue() const { return oldValue_; }
    // Clamps the value into the range.
    virtual void bounceValue();
    // Control-click with the left button alone: the default value, as one edit. True when it
    // was such a click.
    virtual bool checkDefaultValue(CButtonState buttons);

    // Tells the listener that the user changed the value.
    virtual void valueChanged();

    // ---- Edits ----
    // Nested edits count; the first begin and the last end reach the listener and the frame
    // (which tells the host to begin and end automation of the tag).
    virtual void beginEdit();
    virtual void endEdit();
    bool isEditing() const { return editing_ > 0; }

    // ---- Tag and listener ----
    virtual void setTag(std::int32_t tag);
    virtual std::int32_t getTag() const { return tag_; }
    virtual void setListener(CControlListener* listener) { listener_ = listener; }
    CControlListener* getListener() const { return listener_; }

    void setWheelInc(float increment) { wheelInc_ = increment; }
    float getWheelInc() const { return wheelInc_; }

    bool isDirty() const override;
    void setDirty(bool dirty = true) override;

protected:
    float value_ = 0.0f;
    float oldValue_ = 1.0f;
    float min_ = 0.0f;
    float max_ = 1.0f;
    float defaultValue_ = 0.5f;
    float wheelInc_ = 0.1f;

private:
    CControlListener* listener_;
    std::int32_t tag_;
    std::int32_t editing_ = 0;
};

} // namespace VSTGUI
