#pragma once
// A test instrument on the test hub at 48 kHz with every module class registered (the engine's
// test modules and the concrete list), and helpers that make modulators by type id, attached to the
// instrument at a processing level, and read fixture files.

#include "engine/InstrumentFixture.h"

#include "engine/factory/PluginFactory.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/KrvVoice.h"
#include "modules/registry/ModuleList.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace KrvTest {

// The text of a file in tests/modules/fixtures.
inline std::string modulatorFixtureText(const std::string& name)
{
    std::ifstream in(std::string(KRV_MODULE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

class ModulatorFixture : public InstrumentFixture {
protected:
    ModulatorFixture()
    {
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
    }
    ~ModulatorFixture() override
    {
        for (auto& module : modules_)
            module->detachFromEvents();
        modules_.clear();
    }

    // A modulator of a type id in the instrument's registry, attached at a processing level.
    template <class M = Krv::KrvModulator>
    M* modulator(const std::string& id, const std::string& uid, int level)
    {
        Krv::KrvModulator* m = Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(
            instrument->getPluginsRegistry(), id, uid);
        EXPECT_NE(m, nullptr) << id;
        if (!m)
            return nullptr;
        m->setInstrument(instrument.get());
        m->setProcessingLevel(level);
        m->attachToEvents(&hub);
        modules_.emplace_back(m);
        auto* typed = dynamic_cast<M*>(m);
        EXPECT_NE(typed, nullptr) << id;
        return typed;
    }

    // The voice of a global module (or the first voice of the pool).
    template <class V>
    V* firstVoice(Krv::KrvModulator* m)
    {
        return dynamic_cast<V*>(m->getFirstVoice());
    }

    template <class V>
    V* activeVoice(Krv::KrvModulator* m, int i = 0)
    {
        Sunfold::IVoiceManager* manager = m->getVoiceManager();
        return manager && i < manager->getActiveCount() ? dynamic_cast<V*>(manager->getActiveVoice(i)) : nullptr;
    }

    std::vector<std::unique_ptr<Krv::KrvPlugin>> modules_;
};

} // namespace KrvTest
