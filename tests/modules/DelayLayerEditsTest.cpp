// Edits a script makes to the delay-line effects of an instrument that plays, headless through the
// instrument and a layer (a sine held on L1, 8 kHz): a full-wet delay added to a sounding chain
// plays its empty lines until its first echo.

#include "engine/InstrumentFixture.h"

#include "engine/factory/PluginFactory.h"
#include "modules/fx/KrvChorus.h"
#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvOrtoVerb.h"
#include "modules/fx/KrvWaveguide.h"
#include "modules/registry/ModuleList.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace KrvTest {
namespace {

using Krv::KrvDelay;

constexpr int kBlock = 128;

class DelayEditsTest : public InstrumentFixture {
protected:
    DelayEditsTest()
    {
        host.sampleRate = 8000.0f;
        host.blockSize = kBlock;
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
        activate();
        layer = addLayer("L1");
        addSine(layer, "L1.sine", false);
    }

    // An effect of that type in L1, as a script adds it (made and attached, then put in), at the
    // level with that Dry/Wet.
    Krv::KrvEffect* addEffect(const std::string& type, const std::string& uid, int level, float dryWet)
    {
        Krv::KrvEffect* fx = layer->getEffects().createModule(type, uid);
        EXPECT_NE(fx, nullptr) << type;
        fx->setParameter(Krv::KrvEffect::kDryWet, dryWet);
        if (fx->getProcessingLevel() != level)
            fx->setProcessingLevel(level);
        layer->addEffect(fx);
        return fx;
    }

    // Blocks with the note held, appended to `out`; the first one starts the note.
    void play(int blocks, std::vector<float>& out)
    {
        for (int b = 0; b < blocks; ++b) {
            EventList events;
            if (!noteStarted_)
                events.note(0, 0x90, 69, 100);
            noteStarted_ = true;
            render(kBlock, &events);
            out.insert(out.end(), left.begin(), left.end());
        }
    }

    // The blocks of `out` from `from` whose left channel is exactly zero.
    static int silentBlocks(const std::vector<float>& out, std::size_t from)
    {
        int silent = 0;
        for (std::size_t at = from; at + kBlock <= out.size(); at += kBlock)
            silent += std::all_of(out.begin() + static_cast<long>(at),
                                  out.begin() + static_cast<long>(at + kBlock),
                                  [](float x) { return x == 0.0f; })
                          ? 1
                          : 0;
        return silent;
    }

    // The room every voice's lines have, or -1 when they differ.
    static std::int32_t lineRoom(Krv::KrvEffect* fx)
    {
        std::int32_t room = 0;
        fx->forEachVoice([&room](Krv::KrvPlugin::KrvVoice* v, bool) {
            std::int32_t r = 0;
            if (auto* d = dynamic_cast<KrvDelay::Voice*>(v))
                r = std::min(d->leftLine.reserved(), d->rightLine.reserved());
            else if (auto* c = dynamic_cast<Krv::KrvChorus::Voice*>(v))
                r = std::min(c->leftLine.reserved(), c->rightLine.reserved());
            else if (auto* w = dynamic_cast<Krv::KrvWaveguide::Voice*>(v))
                r = std::min(w->leftUnit.lineA.reserved(), w->rightUnit.lineB.reserved());
            room = room == 0 || room == r ? r : -1;
        });
        return room;
    }

    static int voiceCount(Krv::KrvPlugin* module)
    {
        int voices = 0;
        module->forEachVoice([&voices](Krv::KrvPlugin::KrvVoice*, bool) { ++voices; });
        return voices;
    }

    Krv::KrvLayer* layer = nullptr;

private:
    bool noteStarted_ = false;
};

// ---------------------------------------------------------------------------------------------
// A delay added to a chain that sounds

// The delay at its defaults (Dry/Wet 1, 250.5 ms) after the layers: its output is the delayed
// signal alone, from empty lines. Until the sine comes back through the ring the chain is the
// delay's silence (the damping filter's anti-denormal offsets alone), not its dry input; from the
// first echo on, the sine again.
TEST_F(DelayEditsTest, AFullWetDelayAddedToASoundingChainIsSilentUntilItsFirstEchoAndNoLonger)
{
    std::vector<float> out;
    play(8, out);
    ASSERT_GT(std::abs(out.back()) + std::abs(out[out.size() - 3]), 0.0f);
    Krv::KrvEffect* fx = instrument->addEffect("@Delay");
    ASSERT_NE(fx, nullptr);
    const std::size_t added = out.size();
    play(40, out);

    // The ring of n = int(0.2505 s x 8000) = 2004 samples gives back its first sample 2003 frames
    // after the delay's first block.
    const std::size_t echo = 2003;
    float quiet = 0.0f;
    for (std::size_t i = added; i < added + echo; ++i)
        quiet = std::max(quiet, std::abs(out[i]));
    EXPECT_LT(quiet, 1e-12f) << "the empty lines, not the dry input";
    float loud = 0.0f;
    for (std::size_t i = added + echo; i < added + echo + 64; ++i)
        loud = std::max(loud, std::abs(out[i]));
    EXPECT_GT(loud, 1e-4f) << "the first echo";
    float later = 0.0f;
    for (std::size_t i = added + 2 * echo; i < out.size(); ++i)
        later = std::max(later, std::abs(out[i]));
    EXPECT_GT(later, 0.05f);
}

} // namespace
} // namespace KrvTest
