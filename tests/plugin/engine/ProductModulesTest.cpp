// The module classes the product registers, as a host's first instance registers them: each is
// saved under a type id that has its row in the descriptor table, the factory's copy is that row,
// and a module made from the factory describes itself with it.
#include "tests/plugin/engine/ProductFixture.h"

#include "engine/effect/KrvEffect.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/factory/PluginFactory.h"
#include "engine/midi/KrvMidiPlayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ProductHost::ProductFixture;

class ProductModules : public ProductFixture {
protected:
    // Every class of kind T, checked; how many there are.
    template <class T>
    int checkKind(const char* kind)
    {
        int classes = 0;
        for (const auto& [id, entry] : Krv::ModuleFactory<T>::instance()->getEntries()) {
            SCOPED_TRACE(std::string(kind) + " " + id);
            checkClass<T>(id, entry.info);
            ++classes;
        }
        return classes;
    }

    // The row of the id, the factory's copy of it, and a module made by the id answering with it.
    template <class T>
    void checkClass(const std::string& id, const Krv::KrvPluginInfo& registered)
    {
        const Krv::KrvPluginInfo* row = Krv::findModuleDescriptor(id);
        ASSERT_NE(row, nullptr) << "a registered class without a row";
        EXPECT_EQ(registered.id, row->id);
        EXPECT_EQ(registered.name, row->name);
        EXPECT_EQ(registered.category, row->category);
        EXPECT_EQ(registered.flags, row->flags);

        std::unique_ptr<T> module(Krv::ModulePluginFactory<T>::instance()->createPlugin(&registry_, id, "m"));
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getPluginKey(), id);
        EXPECT_EQ(module->getPluginName(), row->name);
        const Krv::KrvPluginInfo* own = module->getPluginInfo();
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->id, id);
        EXPECT_EQ(own->flags, row->flags);
    }

    Sunfold::InternalPluginRegistry registry_;
};

TEST_F(ProductModules, EveryRegisteredClassHasItsRow)
{
    makeProduct();
    EXPECT_GT(checkKind<Krv::KrvOsc>("oscillator"), 0);
    EXPECT_GT(checkKind<Krv::KrvEffect>("effect"), 0);
    EXPECT_GT(checkKind<Krv::KrvModulator>("modulator"), 0);
    checkKind<Krv::KrvMidiPlayer>("MIDI player");
    EXPECT_TRUE(Krv::ModuleFactory<Krv::KrvEffect>::instance()->isRegistered("@Plinkette"));
}

} // namespace
