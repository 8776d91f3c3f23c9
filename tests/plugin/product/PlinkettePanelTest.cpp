// "@Plinkette": the clavinet through the wrapper, its registration, and its pitch after a change
// of rate.

#include "plugin/product/PlinkettePanel.h"

#include "engine/factory/PluginFactory.h"
#include "plugin/clavinet/MyVsti.h"
#include "plugin/product/ProductTestSupport.h"
#include "plugin/EffectDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

using ProductTest::HostEffect;

class PlinkettePanelTest : public ::testing::Test {
protected:
    // Attached to the hub; detached and destroyed with the fixture.
    Krv::PlinkettePanel* attached(const std::string& uid = "p1")
    {
        panels.push_back(std::make_unique<Krv::PlinkettePanel>(&registry, uid));
        panels.back()->attachToEvents(&hub);
        return panels.back().get();
    }
    void TearDown() override
    {
        for (auto& p : panels)
            p->detachFromEvents();
    }

    HostEffect host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
    std::vector<std::unique_ptr<Krv::PlinkettePanel>> panels;
};

TEST_F(PlinkettePanelTest, RegistrationLeavesOneEntry)
{
    Krv::PlinkettePanel::registerClass();
    Krv::PlinkettePanel::registerClass();
    auto* factory = Krv::ModuleFactory<Krv::KrvEffect>::instance();
    EXPECT_EQ(factory->getEntries().count("@Plinkette"), 1u);
    const Krv::KrvPluginInfo& info = factory->getInfo("@Plinkette");
    EXPECT_EQ(info.name, "Plinkette");
    EXPECT_EQ(info.category, "Effects");
    EXPECT_EQ(info.flags, 84);

    std::unique_ptr<Krv::KrvEffect> made(factory->create(&registry, "@Plinkette", "p9"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getPluginKey(), "@Plinkette");
    EXPECT_EQ(made->getPluginName(), "Plinkette");
}

TEST_F(PlinkettePanelTest, ModuleParameterFiveIsTheClavinetsFirst)
{
    auto panel = attached();
    ASSERT_EQ(panel->getNumParameters(), 21);

    MyVsti alone(&PluginTest::recordingHost);
    for (int i = 0; i < MyVsti::kNumParameters; ++i) {
        char name[256] = {};
        alone.getParameterName(i, name);
        EXPECT_EQ(panel->getParameterName(5 + i), name) << i;
        // Defaults are the clavinet's own.
        EXPECT_FLOAT_EQ(panel->getParameter(5 + i), alone.getParameter(i)) << i;
        EXPECT_FLOAT_EQ(panel->getParameterDefault(5 + i), alone.getParameter(i)) << i;
    }

    const float levelDefault = alone.getParameter(MyVsti::kLevel);
    panel->setParameter(5 + MyVsti::kLevel, 0.3f);
    alone.setParameter(MyVsti::kLevel, 0.3f);
    EXPECT_FLOAT_EQ(panel->getParameter(5 + MyVsti::kLevel), 0.3f);
    EXPECT_FLOAT_EQ(panel->getParameterDefault(5 + MyVsti::kLevel), levelDefault);
    float l[16] = {}, r[16] = {};
    float* ch[2] = {l, r};
    panel->processReplacing(ch, ch, 0, 16);
    char display[256] = {};
    alone.getParameterDisplay(MyVsti::kLevel, display);
    EXPECT_EQ(panel->getParameterDisplay(5 + MyVsti::kLevel, 0.3f), display);
}

// The clavinet's own pitch at 48 kHz, and the panel's after the hub switched from 44.1 kHz.
TEST_F(PlinkettePanelTest, RateChangeKeepsThePitch)
{
    constexpr int kFrames = 16384;
    constexpr int kBlock = 256;
    const std::vector<std::vector<std::uint8_t>> note = {{0x90, 57, 110}};

    host.sampleRate = 48000.0f;
    host.blockSize = kBlock;
    // The clavinet alone, told 48 kHz by its host.
    std::vector<float> alone;
    {
        MyVsti clavinet(&PluginTest::recordingHost);
        clavinet.setSampleRate(48000.0f);
        clavinet.setBlockSize(kBlock);
        clavinet.resume();
        PluginTest::EventList events(4);
        events.add(PluginTest::midiEvent(0, note[0][0], note[0][1], note[0][2]));
        std::vector<float> l(kBlock), r(kBlock);
        float* ch[2] = {l.data(), r.data()};
        for (int done = 0; done < kFrames; done += kBlock) {
            clavinet.processEvents(done == 0 ? events.get() : nullptr);
            clavinet.processReplacing(ch, ch, kBlock);
            alone.insert(alone.end(), l.begin(), l.end());
        }
    }
    const double expected = ProductTest::peakFrequency(alone, 48000.0, 100.0, 1200.0);

    host.sampleRate = 44100.0f;
    auto panel = attached();
    ProductTest::changeRate(host, hub, 48000.0f);
    const std::vector<float> out = ProductTest::renderModule(*panel, kFrames, kBlock, note);
    float peak = 0.0f;
    for (float x : out)
        peak = std::max(peak, std::abs(x));
    ASSERT_GT(peak, 1e-3f) << "the note must sound";
    const double found = ProductTest::peakFrequency(out, 48000.0, 100.0, 1200.0);
    // A3's second partial (440 Hz) is the clavinet's strongest; a clavinet left at 44.1 kHz would
    // put it near 479 Hz.
    EXPECT_NEAR(found, expected, 2.0);
    EXPECT_NEAR(expected, 440.0, 440.0 * 0.03);
}

// The clavinet's voice storage where it cannot be had (a module rate so high that no storage
// serves it: std::bad_alloc before any memory is touched) is the module's failure, told to its
// maker, whether the panel is made there or the hub changes the rate under it; and a rate it can
// have afterwards plays. The memory it answers it would hold is the storage's.
TEST_F(PlinkettePanelTest, TheClavinetsRefusedStorageReachesItsMaker)
{
    constexpr float kUnservable = 1.0e8f;
    const std::vector<std::vector<std::uint8_t>> note = {{0x90, 57, 110}};
    const auto sounds = [&](Krv::PlinkettePanel& panel) {
        float peak = 0.0f;
        for (float x : ProductTest::renderModule(panel, 4096, 256, note))
            peak = std::max(peak, std::abs(x));
        return peak > 1e-3f;
    };
    const struct {
        const char* name;
        // Made at the unservable rate; else made at 48 kHz and the hub's rate changes under it.
        bool madeThere;
    } rows[] = {{"MadeThere", true}, {"RateChangedUnderIt", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.sampleRate = row.madeThere ? kUnservable : 48000.0f;
        host.blockSize = 256;
        panels.push_back(std::make_unique<Krv::PlinkettePanel>(&registry, row.name));
        Krv::PlinkettePanel& panel = *panels.back();
        const std::uint64_t keptBefore = panel.getEffect()->getKeptExceptionCount();
        if (row.madeThere) {
            EXPECT_THROW(panel.attachToEvents(&hub), std::bad_alloc);
        } else {
            panel.attachToEvents(&hub);
            EXPECT_THROW(ProductTest::changeRate(host, hub, kUnservable), std::bad_alloc);
        }
        EXPECT_EQ(panel.getEffect()->getKeptExceptionCount(), keptBefore) << "not kept from its maker";
        EXPECT_EQ(panel.rateBoundBytes(kUnservable), SIZE_MAX);
        EXPECT_EQ(panel.rateBoundBytes(48000.0f), MyVsti::storageFloats(48000.0f) * sizeof(float));

        ProductTest::changeRate(host, hub, 48000.0f);
        EXPECT_TRUE(sounds(panel)) << "a rate it can have plays";
    }
}

} // namespace
