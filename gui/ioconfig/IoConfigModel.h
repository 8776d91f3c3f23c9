#pragma once
// What the I/O configuration panel's widgets decide, without a view: the typed reading of the
// configuration keys, the selectors' labels and menu entries, the choices that edit the
// configuration and send it whole, the buffer-size slider's mapping and the tempo field.
//
// The model edits the panel's configuration object (borrowed; it outlives the model) and sends
// it through IoConfigExchange. GUI thread only. Every value from the host is type-checked: a key
// of the wrong type reads as its default, and nothing here throws or asserts on host data.
#include "framework/json/Json.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AudioEffectX;

namespace Krv {

class IoConfigModel {
public:
    template <class T>
    struct MenuEntry {
        std::string label;
        T value;
        bool enabled = true;
    };
    // An output of the audio selector: the device's position in the host's list (entries without
    // a name counted too) and the first output channel of the pair.
    struct AudioOutput {
        int position = 0;
        int firstChannel = 0;
        friend bool operator==(const AudioOutput&, const AudioOutput&) = default;
    };

    static constexpr std::array<int, 6> kOfferedRates = {44100, 48000, 88200, 96000, 176400, 192000};
    static constexpr int kDefaultSampleRate = 44100;
    static constexpr int kDefaultBufferSize = 512;
    static constexpr double kDefaultTempo = 120.0;
    static constexpr double kMinTempo = 30.0;
    static constexpr double kMaxTempo = 300.0;
    // A device offers at most this many output pairs (a host's channel count is outside input).
    static constexpr int kMaxOutputPairs = 128;
    static constexpr const char* kSelectMidiDevice = "Select Midi device";
    static constexpr const char* kSelectAudioDevice = "Select Audio device";

    IoConfigModel(AudioEffectX& plugin, picojson::value& config);

    picojson::value& config() { return config_; }

    // ---- The keys, type-checked ----
    // "internalMidiIn" when it holds an integer, else -1.
    int getSelectedIndex() const;
    // "sampleRate" when it holds an integer, else 44100.
    int getSampleRate() const;
    // "audioOut" when it holds an integer, else -1.
    int getAudioOut() const;
    // "firstChannel" when it holds an integer, else 0.
    int getFirstChannel() const;
    // "bufferSize" read as any number (truncated), else 512.
    int getBufferSize() const;
    // "tempo" read as any number, else 120.0.
    double getTempo() const;

    // Sends the configuration ('krv5').
    void applyConfig();

    // ---- MIDI input selector ----
    // The label for a list: the selected element, "Select Midi device" when the index is out of
    // range or the element is not a text, empty when the list is not an array.
    std::string midiLabel(const picojson::value& list) const;
    // One entry per text element, its value the element's position.
    static std::vector<MenuEntry<int>> midiMenu(const picojson::value& list);
    // Stores the position as "internalMidiIn" and sends.
    void chooseMidiInput(int position);

    // ---- Sample-rate selector ----
    const std::string& sampleRateLabel() const { return sampleRateLabel_; }
    const std::vector<int>& supportedRates() const { return supportedRates_; }
    // The integers of a device's "sr" array (none for anything else). When the configured rate is
    // not among them: the label becomes "44100", "sampleRate" 44100 and the configuration is sent;
    // true then.
    bool setSupportedRates(const picojson::value& rates);
    // The six offered rates, those not supported disabled.
    std::vector<MenuEntry<int>> sampleRateMenu() const;
    // The entry of the configured rate, else -1.
    int currentSampleRateIndex() const;
    void chooseSampleRate(int rate);

    // ---- Audio output selector ----
    const picojson::value& deviceList() const { return deviceList_; }
    const std::string& deviceLabel() const { return deviceLabel_; }
    // Asks the host for the device list ('krv3'); an unanswered request keeps the previous one.
    void queryDevices();
    // After the panel is shown: the device list asked, the label of the configured device (with
    // its pair when it has more than two outputs and the first channel is not 0), and that
    // device's rates handed to the sample-rate selector.
    void attachDevices();
    // Where attachDevices and chooseDevice hand a device's "sr" value: to the panel's sample-rate
    // selector when set, else to this model's own setSupportedRates.
    void setRatesReceiver(std::function<void(const picojson::value&)> receiver) { ratesReceiver_ = std::move(receiver); }
    // One entry per named device, or per pair of its outputs when it has more than two.
    std::vector<MenuEntry<AudioOutput>> deviceMenu() const;
    // The entry of the configured device and pair, else -1.
    int currentDeviceIndex() const;
    // Hands the device's rates to the sample-rate selector, stores its "id" (copied whatever its
    // type) as "audioOut" and the first channel, and sends.
    void chooseDevice(const AudioOutput& output, const std::string& label);

    // ---- Buffer-size slider (single precision, as the slider) ----
    // 0 to 1 (a size outside 64..2048 gives the nearer end).
    static float sizeToValue(int size);
    // Truncated, then made even: 64 to 2048.
    static int valueToSize(float value);
    // The end of a slider edit: sends the new size only when the value moved and the size differs.
    // True when it sent.
    bool endBufferSizeEdit(float valueAtBegin, float valueNow);

    // ---- Tempo field ----
    // The configured tempo within the field's range, single precision, with two decimals
    // ("120.00"), whatever the locale.
    std::string tempoText() const;
    // A configured tempo outside the field's range becomes the range's nearest end in the
    // configuration (nothing is sent): the field shows it and the next 'krv5' carries it.
    void clampTempo();
    // A number at the start of the text (blanks first, then an optional sign and decimal digits),
    // read whatever the locale; none for text without one and for nan and infinities.
    static std::optional<double> parseTempo(std::string_view text);
    // Return pressed (commit): a number is clamped to 30..300, stored as "tempo" and sent, and
    // returned for the plug-in's tempo. Anything else changes and sends nothing.
    std::optional<double> enterTempo(std::string_view text, bool commit);

private:
    const picojson::value& key(const char* name) const;
    picojson::object& object();
    void handRates(const picojson::value& rates);

    AudioEffectX& plugin_;
    picojson::value& config_;
    std::vector<int> supportedRates_;
    std::string sampleRateLabel_;
    picojson::value deviceList_;
    std::string deviceLabel_;
    std::function<void(const picojson::value&)> ratesReceiver_;
};

} // namespace Krv
