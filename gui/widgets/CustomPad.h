#pragma once
// A trigger pad (script type "Pad"): a container that lights while its note is held (by the
// engine's keyboard state: MIDI input, the on-screen keyboard) or while it is pressed with the
// mouse, and tells its script: "whenSet" and "whenUnset" (mouse press and release),
// "whenTriggered" and "whenReleased" (the engine starts or stops holding its note) and
// "whenPadLearned" (the engine learned the pad named by "internalPad"). It sends nothing itself.
//
// The light is the bitmap named by the style key "activeBackground" drawn over the background
// with the note's velocity as alpha ("useAlphaVelocity"), or fully.
//
// GUI thread only: keyboard states come from the editor's idle pass; a pad-learned event raised
// on another thread reaches the pad on the main thread, with its text unchanged.
#include "framework/midi/KeyboardState.h"
#include "gui/widgets/CustomContainer.h"
#include "gui/widgets/CustomKrvItem.h"

#include <cstdint>
#include <string>

namespace Krv {

class CustomPad : public CustomKrvItemWithStateWatch<Sunfold::CustomContainer> {
public:
    explicit CustomPad(const std::string& name = std::string());
    ~CustomPad() override;

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;
    // A preset load changes nothing of a pad.
    void stateChanged() override {}

    // ---- Script properties ----
    // "note": kept as its low byte, signed (200 reads back -56); a negative note follows no key.
    std::int32_t getNote() const { return note; }
    void setNote(std::int32_t value) { note = static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xFF)); }
    bool getUseAlphaVelocity() const { return useAlphaVelocity; }
    void setUseAlphaVelocity(bool on);
    const std::string& getInternalPad() const { return internalPad; }
    void setInternalPad(const std::string& name) { internalPad = name; }
    const std::string& getActiveBackground() const { return activeBackground; }
    // The pad's style key of the light bitmap; a key the style lacks leaves no light.
    void setActiveBackground(const std::string& key);

    bool isActive() const { return active; }
    float getLevel() const { return level; }
    VSTGUI::CBitmap* getActiveBitmap() const { return activeBitmap.get(); }

    // ---- Hub handlers ----
    void keyboardStateChanged(const void* sender, const Sunfold::KeyboardState*& state);
    void padLearned(const void* sender, const std::string& name);

    // ---- Container ----
    const char* getVariant() const override;
    VSTGUI::CBitmap* getDrawBackground() const override;
    void drawBackground(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    bool absorbsClicks() const override { return false; }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

private:
    void subscribe();
    void unsubscribe();
    void setLit(bool on, float alpha);

    std::int8_t note = -1;
    bool active = false;
    bool useAlphaVelocity = true;
    std::string internalPad;
    float level = 0.0f;
    Sunfold::BitmapRef activeBitmap;
    std::string activeBackground;
    PluginEvents* subscribed_ = nullptr; // the hub the handlers are on
};

} // namespace Krv
