#pragma once
// The VST 2 editor glue: an AEffEditor whose window is a frame. It answers the host's rectangle
// question, passes the frame's begin and end of an edit to the effect (and so to the host), resizes
// the host window before the frame changes size, and forwards the host's key and wheel calls to the
// frame. Subclasses make and open the frame. Main thread only.
#include "gui/view/CFrame.h"
#include "gui/view/VSTGUIEditorInterface.h"
#include "plugin/vst/AEffEditor.h"

#include <cstdint>

class AudioEffect;
class AudioEffectX;

class AEffGUIEditor : public AEffEditor, public VSTGUI::VSTGUIEditorInterface {
public:
    // Registers with the effect, which then reports that it has an editor.
    explicit AEffGUIEditor(AudioEffect* effect);
    ~AEffGUIEditor() override;

    // ---- AEffEditor ----
    bool getRect(ERect** rect) override;
    // Keeps the host's window; the subclass opens its frame in it.
    bool open(void* ptr) override;
    void close() override;
    // The frame's idle, unless an idle is already running.
    void idle() override;
    bool onKeyDown(VstKeyCode& keyCode) override;
    bool onKeyUp(VstKeyCode& keyCode) override;
    // The wheel at the mouse's position; false without a frame.
    bool onWheel(float distance) override;
    bool setKnobMode(VstInt32 val) override;
    // The loops modal over the frame (its pop-up menus).
    void endModalLoops() override;

    // ---- VSTGUIEditorInterface ----
    void doIdleStuff() override;
    std::int32_t getKnobMode() const override { return knobMode; }
    // A negative index never reaches the host.
    void beginEdit(std::int32_t index) override;
    void endEdit(std::int32_t index) override;
    // Asks the host for the new size (sizeWindow) and answers true whatever it said: our window
    // follows the frame either way.
    bool beforeSizeChange(const VSTGUI::CRect& newSize, const VSTGUI::CRect& oldSize) override;

    // The host's resize of its window (audioMasterSizeWindow); false when it cannot.
    virtual bool sizeWindow(std::int32_t width, std::int32_t height);

    AudioEffectX* getEffectX() const;
    // Milliseconds of the steady clock at construction and at the last idle.
    std::uint32_t getTicks() const { return lastTicks; }
    static std::uint32_t currentTicks();

protected:
    ERect rect{};
    bool inIdleStuff = false;
    std::uint32_t lastTicks = 0;
    static std::int32_t knobMode;
};
