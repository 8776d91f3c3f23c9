#pragma once

// What the editor (Sunfold::VstEditor) and the I/O panel ask of the plug-in shell they edit,
// beyond what every host plug-in answers. The VST 2 shell (Sunfold::VstPlugin) implements it; the
// editor stands below the shell and sees it only through this.

#include "framework/host/IHostPlugin.h"
#include "framework/thread/UserInput.h"

#include <cstdint>
#include <string>

namespace Sunfold
{

class KeyboardState;
class LocalEvents;

// It hears of the user's input its editor handles (UserInput::Listener): what changes meanwhile is
// the user's doing.
class IEditedShell : public IHostPlugin, public UserInput::Listener {
public:
    // The plug-in's data folder with the relative path appended when it is not empty. Main thread.
    virtual std::string getDataFolderPath(const std::string& relative) = 0;

    // The instance's event hub (patch loading, JSON messages, keyboard, wheels, MIDI activity).
    virtual LocalEvents* getEvents() const = 0;

    // Main thread: the active instrument's keyboard state (null without one) and wheels, 0..1.
    virtual KeyboardState* getKeyboardState() = 0;
    virtual float getModWheel() = 0;
    virtual float getPitchBend() = 0;

    // Any thread: whether the host sent MIDI since the last call (the editor's activity lamp).
    virtual bool takeMidiReceived() = 0;

    // Stores the tempo typed in the I/O panel (beats per minute) and tells the hub. Main thread.
    virtual void setTempo(float bpm) = 0;

    // Reads one style-sheet colour as 0xRRGGBB; false for an absent or empty key. The layer that
    // owns the style sheet sets it (Sunfold::readStyleColourRgb, gui/style/StyleColour.h) when it
    // makes an editor, so that the shell does not link the view layer for the mini host's
    // colour-scheme question. Process-wide; any thread.
    using StyleColourReader = bool (*)(const std::string& fullKey, std::uint32_t& rgb);
    static void setStyleColourReader(StyleColourReader reader);
    // The reader last set; null before an editor was made.
    static StyleColourReader getStyleColourReader();
};

} // namespace Sunfold
