/*
 * Turns the loosely typed configuration and device list into labels, menu entries and slider
 * positions, and turns the user's choices back into configuration keys. Reads go through key() and
 * fall back to a default on a wrong type. Choices write through object() into the borrowed
 * configuration, and applyConfig() then sends it whole; clampTempo() alone edits without sending.
 * The device methods work on deviceList_, so queryDevices() or attachDevices() has to fill it
 * before a device menu is built. Picking a device also hands over its rates, which can change the
 * configured sample rate.
 */
#include "gui/ioconfig/IoConfigModel.h"

#include "gui/ioconfig/IoConfigExchange.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace Krv {

namespace {

// A device entry is offered and matched only with a text "name".
bool isNamedDevice(const picojson::value& entry)
{
    return entry.is<picojson::object>() && entry.get("name").is<std::string>();
}

// A missing or non-integer "nout" counts as 2, which gives the device a single entry without a
// channel pair in its label.
int outputsOf(const picojson::value& entry)
{
    const picojson::value& nout = entry.get("nout");
    return nout.is<std::int32_t>() ? nout.get<std::int32_t>() : 2;
}

std::string pairLabel(const std::string& name, int firstChannel)
{
    // Room enough for two 11-character numbers: the longest result takes 26 characters and the
    // terminator. First channel 2 gives " (3/4)".
    char pair[32];
    // Counted from 1; a saved channel as high as an int goes is still named, not wrapped.
    std::snprintf(pair, sizeof pair, " (%lld/%lld)", firstChannel + 1LL, firstChannel + 2LL);
    return name + pair;
}

} // namespace

// The label is built by a method that reads config_, which works because config_ is declared, and
// so bound, before sampleRateLabel_.
IoConfigModel::IoConfigModel(AudioEffectX& plugin, picojson::value& config)
    : plugin_(plugin), config_(config), sampleRateLabel_(std::to_string(getSampleRate()))
{
}

const picojson::value& IoConfigModel::key(const char* name) const
{
    return config_.get(std::string(name));
}

int IoConfigModel::getSelectedIndex() const
{
    const picojson::value& v = key("internalMidiIn");
    return v.is<std::int32_t>() ? v.get<std::int32_t>() : -1;
}

int IoConfigModel::getSampleRate() const
{
    const picojson::value& v = key("sampleRate");
    return v.is<std::int32_t>() ? v.get<std::int32_t>() : kDefaultSampleRate;
}

int IoConfigModel::getAudioOut() const
{
    const picojson::value& v = key("audioOut");
    return v.is<std::int32_t>() ? v.get<std::int32_t>() : -1;
}

int IoConfigModel::getFirstChannel() const
{
    const picojson::value& v = key("firstChannel");
    return v.is<std::int32_t>() ? v.get<std::int32_t>() : 0;
}

int IoConfigModel::getBufferSize() const
{
    const picojson::value& v = key("bufferSize");
    // An infinity or NaN must not reach the integer conversion, so it drops through to the
    // default.
    if (v.is<double>() && std::isfinite(v.get<double>()))
        return v.to_int(kDefaultBufferSize);
    return v.is<std::int32_t>() ? v.get<std::int32_t>() : kDefaultBufferSize;
}

double IoConfigModel::getTempo() const
{
    const picojson::value& v = key("tempo");
    if (v.is<std::int32_t>() || (v.is<double>() && std::isfinite(v.get<double>())))
        return v.to_double(kDefaultTempo);
    return kDefaultTempo;
}

picojson::object& IoConfigModel::object()
{
    // The configuration is an object; a host that sent anything else gets one back.
    if (!config_.is<picojson::object>())
        config_ = picojson::value(picojson::object());
    // The reference points into the panel's own value, so callers use it at once and don't keep
    // it.
    return config_.get<picojson::object>();
}

void IoConfigModel::applyConfig()
{
    IoConfigExchange::applyConfig(plugin_, config_);
}

// ---- MIDI input selector ----

std::string IoConfigModel::midiLabel(const picojson::value& list) const
{
    if (!list.is<picojson::array>())
        return std::string();
    const int index = getSelectedIndex();
    const auto& names = list.get<picojson::array>();
    // The sign is tested before the cast to an unsigned type; the default index -1 ends here and
    // gives the prompt text.
    if (index < 0 || static_cast<std::size_t>(index) >= names.size() || !names[index].is<std::string>())
        return kSelectMidiDevice;
    return names[index].get<std::string>();
}

std::vector<IoConfigModel::MenuEntry<int>> IoConfigModel::midiMenu(const picojson::value& list)
{
    std::vector<MenuEntry<int>> entries;
    const auto& names = list.get<picojson::array>();
    // The value is the position in the host's list, not the menu row: for ["A", 5, "B"] the rows
    // are A with 0 and B with 2.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].is<std::string>())
            entries.push_back({names[i].get<std::string>(), static_cast<int>(i)});
    return entries;
}

void IoConfigModel::chooseMidiInput(int position)
{
    object()["internalMidiIn"] = picojson::value(position);
    applyConfig();
}

// ---- Sample-rate selector ----

bool IoConfigModel::setSupportedRates(const picojson::value& rates)
{
    // Emptied first so that no rate of the previous device stays enabled in the menu.
    supportedRates_.clear();
    for (const picojson::value& rate : rates.get<picojson::array>())
        if (rate.is<std::int32_t>())
            supportedRates_.push_back(rate.get<std::int32_t>());
    // A supported rate needs no edit and no send. With 96000 configured and a device offering
    // 44100 and 48000, the search fails and the rate falls back to 44100.
    if (std::find(supportedRates_.begin(), supportedRates_.end(), getSampleRate()) != supportedRates_.end())
        return false;
    // The label and the stored rate agree, so the host is told the rate the panel shows.
    sampleRateLabel_ = std::to_string(kDefaultSampleRate);
    object()["sampleRate"] = picojson::value(kDefaultSampleRate);
    applyConfig();
    return true;
}

std::vector<IoConfigModel::MenuEntry<int>> IoConfigModel::sampleRateMenu() const
{
    std::vector<MenuEntry<int>> entries;
    for (const int rate : kOfferedRates) {
        // Unsupported rates stay in the menu, disabled, so that a row number is also an index into
        // kOfferedRates, as currentSampleRateIndex() expects.
        const bool supported = std::find(supportedRates_.begin(), supportedRates_.end(), rate) != supportedRates_.end();
        entries.push_back({std::to_string(rate), rate, supported});
    }
    return entries;
}

int IoConfigModel::currentSampleRateIndex() const
{
    const auto it = std::find(kOfferedRates.begin(), kOfferedRates.end(), getSampleRate());
    return it == kOfferedRates.end() ? -1 : static_cast<int>(it - kOfferedRates.begin());
}

void IoConfigModel::chooseSampleRate(int rate)
{
    sampleRateLabel_ = std::to_string(rate);
    object()["sampleRate"] = picojson::value(rate);
    applyConfig();
}

// ---- Audio output selector ----

void IoConfigModel::handRates(const picojson::value& rates)
{
    // Each widget has a model of its own, so the supported rates must reach the sample-rate
    // widget's model through the receiver; setting them here would leave that menu unchanged.
    if (ratesReceiver_)
        ratesReceiver_(rates);
    else
        setSupportedRates(rates);
}

void IoConfigModel::queryDevices()
{
    IoConfigExchange::queryAudioDevices(plugin_, deviceList_);
}

void IoConfigModel::attachDevices()
{
    queryDevices();
    if (!deviceList_.is<picojson::array>())
        return;
    // This label stays when no named device has the configured id.
    deviceLabel_ = kSelectAudioDevice;
    const int audioOut = getAudioOut();
    for (const picojson::value& entry : deviceList_.get<picojson::array>()) {
        const picojson::value& id = entry.get("id");
        if (!isNamedDevice(entry) || !id.is<std::int32_t>() || id.get<std::int32_t>() != audioOut)
            continue;
        handRates(entry.get("sr"));
        deviceLabel_ = entry.get("name").get<std::string>();
        // With 8 outputs and first channel 2 the label ends in " (3/4)"; for first channel 0 the
        // plain name is shown, although the menu row reads " (1/2)".
        if (outputsOf(entry) > 2 && getFirstChannel() != 0)
            deviceLabel_ = pairLabel(deviceLabel_, getFirstChannel());
        return;
    }
}

std::vector<IoConfigModel::MenuEntry<IoConfigModel::AudioOutput>> IoConfigModel::deviceMenu() const
{
    std::vector<MenuEntry<AudioOutput>> entries;
    const auto& devices = deviceList_.get<picojson::array>();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const picojson::value& entry = devices[i];
        if (!isNamedDevice(entry))
            continue;
        const std::string& name = entry.get("name").get<std::string>();
        const int position = static_cast<int>(i);
        const int outputs = outputsOf(entry);
        if (outputs <= 2) {
            entries.push_back({name, {position, 0}});
            continue;
        }
        // Pairs start at even channels: 6 outputs give first channels 0, 2 and 4. An odd last
        // output is not offered, so 5 outputs give two pairs.
        const int pairs = std::min(outputs / 2, kMaxOutputPairs);
        for (int j = 0; j < pairs; ++j)
            entries.push_back({pairLabel(name, 2 * j), {position, 2 * j}});
    }
    return entries;
}

int IoConfigModel::currentDeviceIndex() const
{
    const auto& devices = deviceList_.get<picojson::array>();
    int position = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const picojson::value& id = devices[i].get("id");
        if (isNamedDevice(devices[i]) && (id.is<std::int32_t>() ? id.get<std::int32_t>() : 0) == getAudioOut())
            position = static_cast<int>(i);
    }
    // Rows and list positions differ once a device fills several rows. If device 0 has 4 outputs
    // it takes rows 0 and 1, and device 1 with first channel 0 is row 2. A saved first channel
    // that starts no offered pair, such as 1, gives -1.
    const std::vector<MenuEntry<AudioOutput>> entries = deviceMenu();
    const AudioOutput wanted{position, getFirstChannel()};
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].value == wanted)
            return static_cast<int>(i);
    return -1;
}

void IoConfigModel::chooseDevice(const AudioOutput& output, const std::string& label)
{
    const auto& devices = deviceList_.get<picojson::array>();
    if (deviceList_.is<picojson::array>() && output.position >= 0 &&
        static_cast<std::size_t>(output.position) < devices.size()) {
        // A copy, so that "id" can still be read below even if the rates receiver causes
        // deviceList_ to be replaced.
        const picojson::value entry = devices[static_cast<std::size_t>(output.position)];
        handRates(entry.get("sr"));
        deviceLabel_ = label;
        // Fetched after handRates(), which may itself write to the configuration or replace a
        // value that was not an object.
        picojson::object& config = object();
        config["audioOut"] = entry.get("id");
        config["firstChannel"] = picojson::value(output.firstChannel);
    }
    // Runs for a position outside the list too; the configuration then goes out without a new
    // device.
    applyConfig();
}

// ---- Buffer-size slider ----

float IoConfigModel::sizeToValue(int size)
{
    // A host's size outside 64..2048 puts the slider at its nearer end.
    if (size < 1)
        return 0.0f;
    // Each doubling of the size moves the slider by a fifth: 64 is 0, 512 is (9 - 6) / 5 = 0.6 and
    // 2048 is 1. Sizes below 1 were returned above because their logarithm is not finite.
    return std::clamp((std::log(static_cast<float>(size)) / std::log(2.0f) - 6.0f) / 5.0f, 0.0f, 1.0f);
}

int IoConfigModel::valueToSize(float value)
{
    // NaN reads as the low end.
    const float clamped = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
    // The exponent runs from 6 to 11. A value of 0.04 gives 2^6.2, about 73.5, which is cut to 73
    // and then made even as 72.
    const auto size = static_cast<int>(std::pow(2.0f, 5.0f * clamped + 6.0f));
    return size & ~1;
}

bool IoConfigModel::endBufferSizeEdit(float valueAtBegin, float valueNow)
{
    // An untouched slider must not rewrite the size: 4096 is shown at 1.0 and would come back as
    // 2048.
    if (valueNow == valueAtBegin)
        return false;
    const int size = valueToSize(valueNow);
    // Neighbouring slider values can map to the same size, and then there is nothing to send.
    if (size == getBufferSize())
        return false;
    object()["bufferSize"] = picojson::value(size);
    applyConfig();
    return true;
}

// ---- Tempo field ----

std::string IoConfigModel::tempoText() const
{
    char text[64];
    const auto tempo = static_cast<float>(std::clamp(getTempo(), kMinTempo, kMaxTempo));
    // The clamped tempo needs at most six characters ("300.00"), so the buffer can't run out. No
    // terminator is written, hence the end pointer below.
    const auto result = std::to_chars(text, text + sizeof text, tempo, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

void IoConfigModel::clampTempo()
{
    const double tempo = getTempo();
    const double clamped = std::clamp(tempo, kMinTempo, kMaxTempo);
    // Written only on a difference, so a missing tempo, read as 120, does not add the key.
    if (clamped != tempo)
        object()["tempo"] = picojson::value(clamped);
}

std::optional<double> IoConfigModel::parseTempo(std::string_view text)
{
    std::size_t start = 0;
    // Blanks and a plus sign are consumed by hand because from_chars accepts neither.
    while (start < text.size() && (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r')))
        ++start;
    bool negative = false;
    if (start < text.size() && (text[start] == '+' || text[start] == '-')) {
        negative = text[start] == '-';
        ++start;
    }
    // A second sign would be accepted by from_chars; "%f" takes only one.
    if (start < text.size() && (text[start] == '+' || text[start] == '-'))
        return std::nullopt;
    double number = 0.0;
    const char* first = text.data() + start;
    // Reading stops at the first character that doesn't fit, so "128.5 bpm" gives 128.5 and
    // "120,5" gives 120.
    const auto result = std::from_chars(first, text.data() + text.size(), number, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large reads as an infinity, too small as nothing worth keeping: neither is a tempo.
        return std::nullopt;
    }
    // Text without a number fails with an error code, but from_chars does read "nan" and "inf", so
    // those need the finite test.
    if (result.ec != std::errc() || !std::isfinite(number))
        return std::nullopt;
    return negative ? -number : number;
}

std::optional<double> IoConfigModel::enterTempo(std::string_view text, bool commit)
{
    if (!commit)
        return std::nullopt;
    const std::optional<double> number = parseTempo(text);
    if (!number)
        return std::nullopt;
    // "500" becomes 300 and "-5" becomes 30. The clamped number is the one stored, sent and
    // returned, so the caller's tempo agrees with the host's.
    const double tempo = std::clamp(*number, kMinTempo, kMaxTempo);
    object()["tempo"] = picojson::value(tempo);
    applyConfig();
    return tempo;
}

} // namespace Krv
