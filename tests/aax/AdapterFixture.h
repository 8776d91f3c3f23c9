#pragma once
// The adapter over the stub effect, driven by the test host's objects through the ACF entry points
// linked into the test.
#include "aax/LinkedPlugin.h"
#include "aax/StubEffect.h"

#include <gtest/gtest.h>

#include <memory>

namespace AaxTest {

class AdapterFixture : public ::testing::Test {
protected:
    void SetUp() override { stubConfig() = StubConfig{}; }
    void TearDown() override
    {
        instances_.clear();
        if (library_) {
            library_->shutdown();
            library_.reset();
        }
        EXPECT_EQ(ACFCanUnloadNow(nullptr), 0);
        EXPECT_TRUE(stubEffects().empty());
    }

    // Registers with the current stub configuration (once).
    AaxTestHost::AaxPluginLibrary& library()
    {
        if (!library_) {
            library_ = std::make_unique<AaxTestHost::AaxPluginLibrary>(linkedEntryPoints());
            library_->startup();
            result_ = library_->registerPlugin();
        }
        return *library_;
    }
    ACFRESULT registration()
    {
        library();
        return result_;
    }
    const AaxTestHost::EffectRecord& effect() { return library().effect(); }

    // A new instance of the last component (stereo where there is one); its stub is lastStub().
    AaxTestHost::AaxInstance& instance(float rate = 48000.0f, int32_t maxBlock = 4096)
    {
        const auto& e = effect();
        instances_.push_back(std::make_unique<AaxTestHost::AaxInstance>(e, e.components.size() - 1, rate, maxBlock));
        return *instances_.back();
    }
    StubEffect& stub() { return *lastStub(); }

    std::unique_ptr<AaxTestHost::AaxPluginLibrary> library_;
    ACFRESULT result_ = 0;
    std::vector<std::unique_ptr<AaxTestHost::AaxInstance>> instances_;
};

} // namespace AaxTest
