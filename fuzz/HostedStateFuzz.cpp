// The hosted-effect wrapper's state reader: a JSON text read as the state of a wrapper over an
// effect that keeps chunks. A "chunk" that decodes reaches the hosted effect as exactly its bytes;
// one that does not leaves the hosted chunk as it was and the load says so. Whatever the wrapper
// kept, it saves; a fresh wrapper loads that and saves the same text again.
#include "FuzzSupport.h"

#include "engine/events/PluginEvents.h"
#include "framework/json/Json.h"
#include "framework/json/JsonWriter.h"
#include "framework/util/Base64.h"
#include "plugin/product/KrvVstToEffectWrapper.h"
#include "plugin/vst/AudioEffectX.h"
#include "support/TestHostPlugin.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

class ChunkEffect : public AudioEffectX {
public:
    explicit ChunkEffect(audioMasterCallback host) : AudioEffectX(host, 0, 4) { setNumOutputs(2); }
    void processReplacing(float**, float**, VstInt32) override {}
    VstInt32 getChunk(void** data, bool) override
    {
        *data = chunk.data();
        return VstInt32(chunk.size());
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool) override
    {
        chunk.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
        return 1;
    }
    std::string chunk = "kept";
};

class Wrapper : public Krv::KrvVstToEffectWrapper {
public:
    Wrapper(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvVstToEffectWrapper(registry, uid)
    {
        effect = new ChunkEffect(&hostCallback);
        setEffect(effect);
    }
    const Krv::KrvPluginInfo* getPluginInfo() override
    {
        static const Krv::KrvPluginInfo info{"@FuzzHosted", "Fuzz hosted", "Effects", 0x54};
        return &info;
    }
    ChunkEffect* effect;
};

struct Engine {
    Engine() { host.sampleRate = 48000.0f; }
    KrvTest::TestHostPlugin host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
};

std::string loadAndSave(Engine& engine, const std::string& text, bool* loaded, std::string* chunk)
{
    auto wrapper = std::make_unique<Wrapper>(&engine.registry, "fuzzed");
    wrapper->attachToEvents(&engine.hub);
    const bool ok = wrapper->loadStateFromString(text);
    if (loaded)
        *loaded = ok;
    if (chunk)
        *chunk = wrapper->effect->chunk;
    picojson::value saved(picojson::object_type);
    wrapper->saveState(saved);
    wrapper->detachFromEvents();
    return Sunfold::toJsonText(saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Engine engine;
    KrvFuzz::quietMessages();
    const std::string text(reinterpret_cast<const char*>(data), size);
    picojson::value state;
    if (!picojson::parse(state, text).empty() || !state.is<picojson::object>())
        return 0;

    bool loaded = false;
    std::string chunk;
    const std::string saved = loadAndSave(engine, text, &loaded, &chunk);
    if (state.contains("chunk")) {
        const picojson::value& value = state.get("chunk");
        bool decodes = value.is<std::string>();
        std::string bytes;
        if (decodes) {
            try {
                bytes = Sunfold::base64Decode(value.get<std::string>());
            } catch (const Poco::Exception&) {
                decodes = false;
            }
        }
        if (decodes)
            KRV_FUZZ_CHECK(chunk == bytes, "a decodable chunk does not reach the hosted effect as its bytes");
        else {
            KRV_FUZZ_CHECK(chunk == "kept", "a chunk that does not decode changed the hosted state");
            KRV_FUZZ_CHECK(!loaded, "a chunk that does not decode was reported as loaded");
        }
    }
    // An empty hosted chunk is not saved, so a fresh wrapper keeps its effect's own chunk: only a
    // non-empty one can come back.
    if (chunk.empty())
        return 0;
    const std::string again = loadAndSave(engine, saved, nullptr, nullptr);
    if (again != saved)
        std::fprintf(stderr, "saved:\n%s\nread back and saved:\n%s\n", saved.c_str(), again.c_str());
    KRV_FUZZ_CHECK(again == saved, "a wrapper's saved state does not read back to itself");
    return 0;
}
