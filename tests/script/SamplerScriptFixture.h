#pragma once
// A "@Sampler" module in the layer of the script fixture, handed to scripts as the global "smp",
// with a project whose package (written by the test) holds a plain sample (root key 64, 5000
// frames), a sliced one (root 48, 4000 frames, slices at 0, 1000, 2000 and 3000), a stereo one
// (root 72, 1500 frames) and the multisamples "Kit" (plain, then sliced from slice 1 to 3) and
// "Solo" (the stereo sample).
#include "ModuleScriptFixture.h"
#include "sampler/SamplerTestSupport.h"

#include "engine/project/KrvProject.h"
#include "sampler/engine/RegionSnapshot.h"
#include "sampler/engine/SamplerEngine.h"

#include <memory>
#include <string>
#include <vector>

namespace KrvTest {

using Krv::Sampler::Engine;

inline std::vector<float> ramp(int frames)
{
    std::vector<float> s(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<float>(i % 100) / 100.0f;
    return s;
}

class SamplerScriptTest : public ModuleScriptFixture {
protected:
    void SetUp() override
    {
        ModuleScriptFixture::SetUp();
        host->description = &description;
        project = std::make_unique<Krv::KrvProject>(hub.get());
        ASSERT_NE(project->addContent(package.folder(), ""), nullptr);
        plain = package.addFloat(ramp(5000), 1, "", 44100, 64);
        sliced = package.addFloat(ramp(4000), 1, "\"B\":true,\"b\":4,\"h\":[0,1000,2000,3000]", 44100, 48);
        other = package.addFloat(ramp(3000), 2, "", 44100, 72);
        package.write("multisamples/Kit.krvm", "{\"name\":\"Kit\",\"r\":[" + regionJson(plain, 0, 60) + "," +
                                                   regionJson(sliced, 61, 127, "\"SS\":1,\"SE\":3") + "]}");
        package.write("multisamples/Solo.krvm", "{\"name\":\"Solo\",\"r\":[" + regionJson(other, 0, 127) + "]}");
        // Added after the project exists, so the module finds it when it attaches. (The test
        // modules hold "@Sampler" in the factory, so the module is made here.)
        sampler = new Engine(instrument->getPluginsRegistry(), "smp");
        sampler->setLayer(layer);
        sampler->attachToEvents(hub.get());
        layer->getOscillators().add(sampler);
        layer->reserveVoiceResources();
        expose<Krv::KrvPlugin>("smp", sampler);
    }
    void TearDown() override
    {
        if (instrument)
            instrument->detachFromEvents();
        instrument.reset();
        project.reset();
        ModuleScriptFixture::TearDown();
    }

    // What the audio thread would play now: the module's newest snapshot, adopted here.
    Krv::Sampler::RegionSnapshot& playing()
    {
        Krv::Sampler::RegionSnapshot* s = sampler->currentSnapshot();
        EXPECT_NE(s, nullptr);
        return *s;
    }

    Sunfold::JsonPluginDescription description;
    SamplerPackage package;
    std::unique_ptr<Krv::KrvProject> project;
    std::string plain;
    std::string sliced;
    std::string other;
    Engine* sampler = nullptr;
};

} // namespace KrvTest
