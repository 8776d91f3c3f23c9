// The mini host's JSON payloads, both ways. The input is three texts separated by NUL bytes: the
// MIDI input list, the audio device list and the configuration a host answers. The plug-in side
// reads them through its exchange and panel logic; whatever they hold, the configuration is an
// object, every text sent back reads back as an object, menus point at named devices and valid
// positions, and tempos stay finite and in range. The render host reads the same configuration
// text as a 'krv5': it becomes current exactly when it is an object.
#include "FuzzSupport.h"

#include "framework/json/JsonWriter.h"
#include "gui/ioconfig/IoConfigExchange.h"
#include "gui/ioconfig/IoConfigModel.h"
#include "hosts/minihost/VstHost.h"
#include "plugin/shell/MiniHostProtocol.h"
#include "plugin/vst/AudioEffectX.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string texts[3];
std::vector<std::string> sent;

VstIntPtr fakeHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
{
    if (opcode != audioMasterVendorSpecific || index != MiniHost::kQuery)
        return 0;
    if (value == MiniHost::kApplyConfig) {
        sent.emplace_back(static_cast<const char*>(ptr));
        return MiniHost::kHandled;
    }
    const int slot = value == MiniHost::kMidiInputs ? 0 : value == MiniHost::kAudioDevices ? 1 : value == MiniHost::kGetConfig ? 2 : -1;
    if (slot < 0)
        return 0;
    *static_cast<const char**>(ptr) = texts[slot].c_str();
    return MiniHost::kHandled;
}

class Effect : public AudioEffectX {
public:
    Effect() : AudioEffectX(&fakeHost, 1, 0) {}
    void processReplacing(float**, float**, VstInt32) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (std::string& text : texts) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        text = start < input.size() ? input.substr(start, end - start) : std::string();
        start = end + 1;
    }
    sent.clear();

    Effect effect;
    picojson::value config = Krv::IoConfigExchange::queryConfig(effect);
    KRV_FUZZ_CHECK(config.is<picojson::object>(), "the configuration is not an object");
    Krv::IoConfigModel model(effect, config);

    const picojson::value midi = Krv::IoConfigExchange::queryMidiInputs(effect);
    model.midiLabel(midi);
    int previous = -1;
    for (const auto& entry : Krv::IoConfigModel::midiMenu(midi)) {
        KRV_FUZZ_CHECK(entry.value > previous, "MIDI inputs out of order");
        KRV_FUZZ_CHECK(midi.get(static_cast<std::size_t>(entry.value)).is<std::string>(), "a MIDI entry is not a name");
        previous = entry.value;
    }

    model.attachDevices();
    const auto menu = model.deviceMenu();
    for (const auto& entry : menu) {
        const picojson::value& device = model.deviceList().get(static_cast<std::size_t>(entry.value.position));
        KRV_FUZZ_CHECK(device.get("name").is<std::string>(), "a device entry without a name is offered");
        KRV_FUZZ_CHECK(entry.value.firstChannel % 2 == 0 && entry.value.firstChannel >= 0, "odd first channel");
    }
    const int current = model.currentDeviceIndex();
    KRV_FUZZ_CHECK(current >= -1 && current < static_cast<int>(menu.size()), "current device out of the menu");
    if (!menu.empty())
        model.chooseDevice(menu.back().value, menu.back().label);
    KRV_FUZZ_CHECK(model.sampleRateMenu().size() == 6, "the offered rates changed");
    const int rateIndex = model.currentSampleRateIndex();
    KRV_FUZZ_CHECK(rateIndex >= -1 && rateIndex < 6, "current rate out of the menu");

    const int frames = Krv::IoConfigModel::valueToSize(Krv::IoConfigModel::sizeToValue(model.getBufferSize()));
    KRV_FUZZ_CHECK(frames >= 64 && frames <= 2048 && frames % 2 == 0, "buffer size off the slider");
    const std::string tempoText = model.tempoText();
    const auto shown = Krv::IoConfigModel::parseTempo(tempoText);
    KRV_FUZZ_CHECK(!std::isfinite(model.getTempo()) || shown.has_value(), "the shown tempo does not read back");
    // The configuration text doubles as something typed into the tempo field.
    if (const auto tempo = model.enterTempo(texts[2], true))
        KRV_FUZZ_CHECK(*tempo >= 30.0 && *tempo <= 300.0, "tempo out of range");
    Krv::IoConfigExchange::resetAudioEngine(effect);

    for (const std::string& text : sent) {
        picojson::value back;
        KRV_FUZZ_CHECK(picojson::parse(back, text).empty(), "a sent configuration does not read back");
        KRV_FUZZ_CHECK(back.is<picojson::object>(), "a sent configuration is not an object");
        KRV_FUZZ_CHECK(Sunfold::toJsonText(back) == text, "a sent configuration does not write back the same");
    }

    // The render host's side of 'krv5'.
    Minihost::VstHost host(Minihost::VstHost::Settings{});
    std::ostringstream log;
    host.setLog(&log);
    const picojson::value before = host.configuration();
    std::string applied = texts[2];
    const VstIntPtr answer =
        host.answer(audioMasterVendorSpecific, MiniHost::kQuery, MiniHost::kApplyConfig, applied.data(), 0.0f);
    picojson::value expected;
    const bool isObject = picojson::parse(expected, std::string_view(applied.c_str())).empty() &&
                          expected.is<picojson::object>();
    KRV_FUZZ_CHECK((answer == MiniHost::kHandled) == isObject, "the render host's answer disagrees with the text");
    KRV_FUZZ_CHECK(host.configuration() == (isObject ? expected : before), "the render host kept the wrong configuration");
    KRV_FUZZ_CHECK(host.takeResetRequest(), "a 'krv5' without a reset");
    host.beginRender();
    KRV_FUZZ_CHECK(host.settings().blockSize >= 1 && host.settings().sampleRate >= 8000.0, "unusable render settings");
    return 0;
}
