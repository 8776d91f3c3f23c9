#pragma once

// The event hub of one plug-in instance. Its parts talk through these events without
// knowing each other: the shell announces rate, block size, tempo and parameter
// changes; modules follow them; editor widgets send notes, controllers and pitch
// bend and follow the wheels and the keyboard state.
//
// Subscribe with POCO's delegates (hub.tempoChanged += Poco::delegate(this, &X::onTempo));
// raising calls every subscriber in subscription order on the raising thread. Code
// off the main thread does not raise hub events itself: it posts them there.

#include "framework/json/Json.h"
#include "framework/undo/UndoManager.h"

#include <Poco/AbstractDelegate.h>
#include <Poco/BasicEvent.h>
#include <Poco/Tuple.h>
#include <Poco/Types.h>

#include <string>

namespace Sunfold
{

// The held keys of an instrument (framework/midi/KeyboardState.h).
class KeyboardState;

class IHostPlugin;

class LocalEvents
{
public:
    // (parameter index, normalised value)
    using ParameterChange = Poco::Tuple<int, float>;
    // (note, velocity, channel) and (controller, value, channel); channel 255 means the
    // plug-in's default channel
    using MidiBytes = Poco::Tuple<Poco::UInt8, Poco::UInt8, Poco::UInt8>;
    // (index, count, samples)
    using FloatData = Poco::Tuple<int, Poco::UInt64, float*>;
    // (module uid, new program name)
    using ProgramName = Poco::Tuple<std::string, std::string>;

    // The host plug-in is borrowed and must outlive the hub.
    explicit LocalEvents(IHostPlugin* hostPlugin);
    LocalEvents(const LocalEvents&) = delete;
    LocalEvents& operator=(const LocalEvents&) = delete;
    virtual ~LocalEvents();

    // Block size in frames (with oversampling, the scaled size).
    Poco::BasicEvent<const Poco::UInt32> blockSizeChanged;
    // Sample rate in Hz (with oversampling, the oversampled rate).
    Poco::BasicEvent<const float> sampleRateChanged;
    // Beats per minute.
    Poco::BasicEvent<const float> tempoChanged;
    // MIDI input seen.
    Poco::BasicEvent<const bool> midiActivity;
    Poco::BasicEvent<const ParameterChange> parameterChanged;
    // A note to play, as a note-on.
    Poco::BasicEvent<const MidiBytes> playNote;
    // A control change to send.
    Poco::BasicEvent<const MidiBytes> sendController;
    // Pitch bend to send, 0..1 with 0.5 at the centre.
    Poco::BasicEvent<const float> sendPitchBend;
    // Load / save the plug-in state from / to the file at this path.
    Poco::BasicEvent<const std::string> loadStateFromFile;
    Poco::BasicEvent<const std::string> saveStateToFile;
    // The handler writes the plug-in's data-folder path into the argument.
    Poco::BasicEvent<std::string> dataFolderRequest;
    // JSON messages to the front end (a changeable and a constant one).
    Poco::BasicEvent<picojson::value> jsonMessage;
    Poco::BasicEvent<const picojson::value> constJsonMessage;
    // An indexed block of float data.
    Poco::BasicEvent<const FloatData> floatData;
    // A patch is being read: true before the read, false after it.
    Poco::BasicEvent<const bool> patchLoading;
    // Apply the kept state chunk; the argument tells whether it is a preset.
    Poco::BasicEvent<const bool> applyPendingChunk;
    // A counter value.
    Poco::BasicEvent<const Poco::UInt64> counter;
    // The held keys changed.
    Poco::BasicEvent<const KeyboardState*> keyboardStateChanged;
    // Wheel positions changed, 0..1.
    Poco::BasicEvent<const float> modWheelChanged;
    Poco::BasicEvent<const float> pitchWheelChanged;
    // A module's program name changed.
    Poco::BasicEvent<const ProgramName> programNameChanged;

    IHostPlugin* getHostPlugin() const { return hostPlugin_; }
    // For a hub made before its plug-in: the plug-in that is given the hub installs itself.
    void setHostPlugin(IHostPlugin* hostPlugin) { hostPlugin_ = hostPlugin; }

    // On the audio thread, calls the delegate at once; otherwise appends the call to the host
    // plug-in's ring toward the audio thread, which runs it at the start of the next block. The
    // main thread is the only poster. The delegate is borrowed until the call has run.
    void runOnAudioThread(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument);
    UndoManager& getUndoManager() { return undoManager_; }
    const UndoManager& getUndoManager() const { return undoManager_; }

private:
    IHostPlugin* hostPlugin_;
    UndoManager undoManager_;
};

} // namespace Sunfold
