#pragma once
// A fixture with an attached instrument whose factories know the concrete routing modules and
// the voice-rendered scale effect, and helpers that build groups and run effects in place.

#include "InstrumentFixture.h"
#include "support/engine/VoiceScaleEffect.h"

#include "modules/fx/BusSendEffect.h"
#include "modules/fx/EffectsBus.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/registry/ModuleList.h"

#include <string>

namespace KrvTest {

class FxFixture : public InstrumentFixture {
protected:
    FxFixture()
    {
        registerFxTestModules();
        activate();
    }

    // A group (or bus) in the instrument's effect rack, read from its children's states.
    template <class G = Krv::ParallelEffectChain>
    G* addGroup(const std::string& typeId, const std::string& uid, const std::string& children)
    {
        auto* group = dynamic_cast<G*>(instrument->addEffect(typeId));
        EXPECT_NE(group, nullptr);
        const std::string state = "{\"path\":\"" + typeId + "\",\"uid\":\"" + uid + "\",\"fxs\":{\"a\":[" +
                                  children + "]},\"mods\":[]}";
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        EXPECT_TRUE(group->read(parsed(state)));
        return group;
    }

    // Runs the effect in place over a stereo buffer of `frames` frames holding `in` (left) and
    // -in (right); the left output.
    std::vector<float> run(Krv::KrvEffect* effect, const std::vector<float>& in)
    {
        std::vector<float> l = in;
        std::vector<float> r(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            r[i] = -in[i];
        float* buffers[2] = {l.data(), r.data()};
        effect->processReplacing(buffers, buffers, 0, static_cast<int>(in.size()));
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_FLOAT_EQ(r[i], -l[i]) << "frame " << i;
        return l;
    }
};

} // namespace KrvTest
