/*
 * Carries JSON texts between the plug-in and its host through hostVendorSpecific. The asking and
 * parsing for each request is done in query(), and its wrappers differ in what they make of a
 * failure: pass it on, return null or return an empty object. In the other direction applyConfig()
 * writes a whole configuration as text, and resetAudioEngine() chains the two. No state is kept
 * between calls.
 */
#include "gui/ioconfig/IoConfigExchange.h"

#include "framework/json/JsonWriter.h"
#include "plugin/shell/MiniHostProtocol.h"
#include "plugin/vst/AudioEffectX.h"

#include <cstring>
#include <string_view>

namespace Krv {

bool IoConfigExchange::query(AudioEffectX& plugin, std::int32_t code, picojson::value& target, std::string* error)
{
    if (error != nullptr)
        error->clear();
    const char* text = nullptr;
    // The host's text pointer comes back through &text. It starts null, so a handled answer that
    // sets no text is still rejected below.
    const VstIntPtr answer = plugin.hostVendorSpecific(MiniHost::kQuery, code, static_cast<void*>(&text), 0.0f);
    if (answer != MiniHost::kHandled || text == nullptr)
        return false;
    picojson::value parsed;
    const std::string message = picojson::parse(parsed, std::string_view(text, std::strlen(text)));
    if (!message.empty()) {
        if (error != nullptr)
            *error = message;
        // True means answered, not parsed: without an error string, a caller sees a broken text
        // only as a target that kept its old value.
        return true;
    }
    target = std::move(parsed);
    return true;
}

bool IoConfigExchange::isMiniHost(AudioEffectX& plugin)
{
    std::string question = MiniHost::kIsMiniHostCanDo;
    return plugin.canHostDo(question.data()) != 0;
}

bool IoConfigExchange::queryConfigInto(AudioEffectX& plugin, picojson::value& target, std::string& error)
{
    return query(plugin, MiniHost::kGetConfig, target, &error);
}

picojson::value IoConfigExchange::queryMidiInputs(AudioEffectX& plugin)
{
    picojson::value list;
    query(plugin, MiniHost::kMidiInputs, list);
    return list;
}

bool IoConfigExchange::queryAudioDevices(AudioEffectX& plugin, picojson::value& deviceList)
{
    return query(plugin, MiniHost::kAudioDevices, deviceList);
}

picojson::value IoConfigExchange::queryConfig(AudioEffectX& plugin)
{
    picojson::value config{picojson::object()};
    picojson::value answer;
    if (query(plugin, MiniHost::kGetConfig, answer) && answer.is<picojson::object>())
        config = std::move(answer);
    return config;
}

void IoConfigExchange::applyConfig(AudioEffectX& plugin, const picojson::value& config)
{
    // The named string keeps the text alive until the call has returned.
    const std::string text = Sunfold::toJsonText(config);
    plugin.hostVendorSpecific(MiniHost::kQuery, MiniHost::kApplyConfig, const_cast<char*>(text.c_str()), 0.0f);
}

void IoConfigExchange::resetAudioEngine(AudioEffectX& plugin)
{
    applyConfig(plugin, queryConfig(plugin));
}

} // namespace Krv
