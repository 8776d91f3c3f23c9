#pragma once
// A matrix reverb made by id through the module factory and attached to a test hub at 48 kHz (at
// level 1, where the reverb is made), with helpers that render it in 128-frame blocks.

#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "framework/module/InternalPlugin.h"
#include "modules/fx/KrvOrtoVerb.h"
#include "modules/registry/ModuleList.h"
#include "support/TestHostPlugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace KrvTest {

class ReverbFixture : public ::testing::Test {
protected:
    static constexpr int kBlock = 128;

    ReverbFixture()
    {
        host.sampleRate = 48000.0f;
        host.blockSize = kBlock;
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
    }

    ~ReverbFixture() override
    {
        if (reverb && reverb->isAttached())
            reverb->detachFromEvents();
    }

    // A new reverb made by its id and attached.
    void make()
    {
        Krv::KrvEffect* fx =
            Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(&registry, "@OVERB", "reverb");
        ASSERT_NE(fx, nullptr);
        reverb.reset(dynamic_cast<Krv::KrvOrtoVerb*>(fx));
        ASSERT_NE(reverb, nullptr);
        reverb->attachToEvents(&hub);
        ASSERT_NE(voice(), nullptr);
    }

    Krv::KrvOrtoVerb::Voice* voice() { return reverb->getVoice(); }

    // Runs the pending rebuild or tone update without rendering a frame.
    void update()
    {
        float* outputs[2] = {left.data(), right.data()};
        voice()->render(outputs, outputs, 0, 0);
    }

    // One block through a reverb (the fixture's by default), in place: every frame of the input is
    // inL and inR; the output stays in left and right.
    void renderBlock(float inL = 0.0f, float inR = 0.0f, int frames = kBlock) { renderOn(*reverb, inL, inR, frames); }
    void renderOn(Krv::KrvOrtoVerb& target, float inL, float inR, int frames = kBlock)
    {
        left.assign(static_cast<std::size_t>(frames), inL);
        right.assign(static_cast<std::size_t>(frames), inR);
        float* buffers[2] = {left.data(), right.data()};
        target.processReplacing(buffers, buffers, 0, frames);
    }

    // Frames of silence through the module (blocks of 128).
    void renderSilence(int frames)
    {
        for (int done = 0; done < frames; done += kBlock)
            renderBlock();
    }

    TestHostPlugin host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
    std::unique_ptr<Krv::KrvOrtoVerb> reverb;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
};

} // namespace KrvTest
