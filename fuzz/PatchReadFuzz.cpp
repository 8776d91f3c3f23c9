// The patch reader: the input goes to an attached instrument as patch text (a chunk, a preset
// file, a quick slot). A patch it takes writes a text that reads back to the same text; every
// block rendered after a read is finite. The input also goes to the product as a host restores a
// project (open, the input as the saved state, rate, block size, resume): whatever it holds, the
// instrument has a patch after the resume, its first block is finite and the state it hands out
// is the patch, or the input itself where it was refused, never the empty text a host would save
// over the user's.
#include "FuzzShell.h"

#include "support/TestHostPlugin.h"
#include "support/engine/LayerTestModules.h"
#include "support/engine/VoiceScaleEffect.h"

#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "framework/thread/MainThread.h"
#include "plugin/description/JsonPluginDescription.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"
#include "plugin/shell/VstPlugin.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rig {
    Rig()
    {
        KrvFuzz::quietMessages();
        KrvTest::registerFxTestModules();
        KrvTest::registerLayerTestModules();
        host.sampleRate = 48000.0f;
        host.blockSize = 64;
        host.description = &description;
        description.fromString(R"({"name": "Fuzz", "vendorName": "Wrenfield", "patchFormatVersion": 2,
                                   "compatibleTemplateVersions": ["0", "1", "2"]})");
        instrument.attachToEvents(&hub);
        instrument.setActive(true);
    }

    void render()
    {
        std::vector<float> left(64, 0.0f);
        std::vector<float> right(64, 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        instrument.processAddingWithEvents(nullptr, nullptr, outputs, 64);
        for (int i = 0; i < 64; ++i)
            KRV_FUZZ_CHECK(std::isfinite(left[static_cast<std::size_t>(i)]) &&
                               std::isfinite(right[static_cast<std::size_t>(i)]),
                           "a non-finite sample after a patch read");
    }

    Sunfold::MainThread::Lock main;
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Krv::KrvInstrument instrument{"fuzz"};
};

// The product library's engine over the product archive, in a data root of its own.
struct ProjectLoad {
    static constexpr int kBlock = 64;

    ProjectLoad()
    {
        KrvFuzz::setUpShellHost();
        const std::string folder = std::string(std::getenv("KRV_DATA_ROOT")) + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        std::filesystem::copy_file(PRODUCT_ARCHIVE, folder + "Plinkette 2.krvz",
                                   std::filesystem::copy_options::overwrite_existing);
        Sunfold::MainThread::Lock lock;
        Krv::PlinkettePanel::registerClass();
    }

    void load(const std::string& state)
    {
        Krv::Plinkette* product = nullptr;
        {
            Sunfold::MainThread::Lock lock;
            product = new Krv::Plinkette(&KrvFuzz::fuzzHost);
        }
        AEffect* effect = product->getAeffect();
        KrvFuzz::dispatch(effect, effOpen);
        KrvFuzz::dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
        KrvFuzz::dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        KrvFuzz::dispatch(effect, effSetBlockSize, 0, kBlock);
        KrvFuzz::dispatch(effect, effMainsChanged, 0, 1);
        KRV_FUZZ_CHECK(product->getInstrument() != nullptr && product->getInstrument()->isPatchRead(),
                       "an instrument without a patch after the first resume");
        std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        effect->processReplacing(effect, nullptr, outputs, kBlock);
        for (int i = 0; i < kBlock; ++i)
            KRV_FUZZ_CHECK(std::isfinite(left[static_cast<std::size_t>(i)]) && std::isfinite(right[static_cast<std::size_t>(i)]),
                           "a non-finite sample after a project load");
        void* data = nullptr;
        const VstIntPtr size = KrvFuzz::dispatch(effect, effGetChunk, 0, 0, &data);
        // A state the instrument refused is handed back as the host gave it, so that the host's
        // next save keeps the user's project; any other is the patch now playing.
        KRV_FUZZ_CHECK(size > 0 && data != nullptr, "a project load that hands out nothing");
        const std::string saved(static_cast<const char*>(data), static_cast<std::size_t>(size));
        KRV_FUZZ_CHECK(saved == state || (saved != Sunfold::VstPlugin::dummyChunkText() &&
                                          saved.find(Krv::KrvInstrument::kPatchKey) != std::string::npos),
                       "a project load that hands out neither the patch nor the project's own state");
        KrvFuzz::dispatch(effect, effClose);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig* rig = new Rig();
    static ProjectLoad* project = new ProjectLoad();
    const std::string text(reinterpret_cast<const char*>(data), size);
    project->load(text);
    if (!rig->instrument.fromString(text))
        return 0;
    rig->render();
    const std::string written = rig->instrument.toString();
    KRV_FUZZ_CHECK(rig->instrument.fromString(written), "a written patch that does not read back");
    KRV_FUZZ_CHECK(rig->instrument.toString() == written, "a written patch that reads back differently");
    rig->render();
    return 0;
}
