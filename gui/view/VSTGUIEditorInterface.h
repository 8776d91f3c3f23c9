#pragma once
// What a frame asks of the editor that owns it. Header-only.
#include "gui/view/CRect.h"

#include <cstdint>

namespace VSTGUI {

class CFrame;

class VSTGUIEditorInterface {
public:
    virtual ~VSTGUIEditorInterface() = default;

    virtual void doIdleStuff() {}
    // -1: the frame's own knob mode.
    virtual std::int32_t getKnobMode() const { return -1; }
    // The host's begin and end of an automation gesture for a parameter index.
    virtual void beginEdit(std::int32_t index) { (void)index; }
    virtual void endEdit(std::int32_t index) { (void)index; }
    // Asked before the frame changes size; false keeps the old size.
    virtual bool beforeSizeChange(const CRect& newSize, const CRect& oldSize)
    {
        (void)newSize;
        (void)oldSize;
        return true;
    }
    virtual CFrame* getFrame() const { return frame; }

protected:
    CFrame* frame = nullptr;
};

} // namespace VSTGUI
