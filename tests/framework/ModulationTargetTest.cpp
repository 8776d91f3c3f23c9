/*
 * Checks how modulation links turn a parameter's base value into its modulated value. The test
 * source hands out outputs and a depth from plain fields, and the test target supplies base values
 * and counts what is stored. makeLink enters a link at both its ends; applyModulations then plays
 * one tick, folding the links of a parameter into its base value and storing the result through
 * setModulatedValue. The later tests cover the life of links: what happens to the stored value and
 * to the other end when a link is disconnected or when its source or target is destroyed.
 */
#include <gtest/gtest.h>

#include "framework/modulation/ModulationLink.h"
#include "framework/modulation/ModulationSource.h"
#include "framework/modulation/ModulationTarget.h"

#include <vector>

namespace {

// A source steered by its fields. With the defaults, depth 1 and not bipolar, a link's gain is its
// amount alone. The index is not checked, so a link's output must lie in 0 to 3.
class TestSource : public Sunfold::ModulationSource {
public:
    std::vector<float> outputs = std::vector<float>(4, 0.0f);
    float depthValue = 1.0f;
    bool bipolar = false;

    float output(int index) override { return outputs[static_cast<std::size_t>(index)]; }
    float depth() override { return depthValue; }
    bool isDepthBipolar() override { return bipolar; }
};

// A target with four parameters. Base values start at 0.5 and modulated values at 0, so a
// parameter that was reset to its base can be told from one that was left alone.
class TestTarget : public Sunfold::ModulationTarget {
public:
    std::vector<float> base = std::vector<float>(4, 0.5f);
    std::vector<int> bipolarParameters;
    int stores = 0;

    // The count must match the size of base, which getBaseValue indexes without a check.
    TestTarget() { resizeValues(4, 0.0f); }
    float getBaseValue(int index) override { return base[static_cast<std::size_t>(index)]; }
    bool isBipolar(int) override { return false; }
    void setModulatedValue(int index, float value) override
    {
        // Counts the store and then passes it on, since the getter reads what the base class
        // keeps.
        ++stores;
        ModulationTarget::setModulatedValue(index, value);
    }
};

// Fills in the link before connecting it, because connect needs to know both ends to enter the
// link there. The pointer is returned for tests that disconnect the link or look at its settings
// later.
Sunfold::ModulationLink* makeLink(TestSource& source, Sunfold::ModulationTarget& target, int parameter,
                                  const Sunfold::ModulationLinkSettings& settings, int output = 0)
{
    auto* link = new Sunfold::ModulationLink();
    link->source = &source;
    link->target = &target;
    link->parameter = static_cast<std::uint32_t>(parameter);
    link->output = output;
    link->settings = settings;
    link->connect();
    return link;
}

// Leaves the other settings at their defaults; the tests rely on a default link being enabled and
// acting at every tick.
Sunfold::ModulationLinkSettings settingsOf(int mode, float amount, float min = 0.0f, float max = 1.0f)
{
    Sunfold::ModulationLinkSettings s;
    s.mode = mode;
    s.amount = amount;
    s.min = min;
    s.max = max;
    return s;
}

// One row of the formula table. The name becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct FormulaCase {
    const char* name;
    int mode;
    float amount;
    float depth;
    bool bipolar;
    // The source's output, 0 to 1, is mapped into this range first: with 0.5 to 1, an output of 0
    // counts as 0.5, which is neutral when adding.
    float min;
    float max;
    float output;
    float base;
    float expected;
};

class ModulationFormula : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(ModulationFormula, OneLinkGivesTheTabledValue)
{
    const FormulaCase& c = GetParam();
    TestSource source;
    TestTarget target;
    source.outputs[0] = c.output;
    source.depthValue = c.depth;
    source.bipolar = c.bipolar;
    target.base[1] = c.base;
    // Linked to parameter 1 but fed from output 0, so mixing up the two indices would show.
    makeLink(source, target, 1, settingsOf(c.mode, c.amount, c.min, c.max));

    target.applyModulations();

    EXPECT_FLOAT_EQ(target.getModulatedValue(1), c.expected);
    // The same fold without storing.
    EXPECT_FLOAT_EQ(target.computeModulatedValue(1, c.base), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModulationFormula,
    ::testing::Values(
        FormulaCase{"ScaleQuarter", 0, 1.0f, 1.0f, false, 0.0f, 1.0f, 0.25f, 0.8f, 0.2f},
        FormulaCase{"ScaleHalfAmount", 0, 0.5f, 1.0f, false, 0.0f, 1.0f, 0.0f, 0.8f, 0.4f},
        FormulaCase{"AddCentreIsNeutral", 1, 1.0f, 1.0f, false, 0.0f, 1.0f, 0.5f, 0.3f, 0.3f},
        FormulaCase{"AddTopAddsW", 1, 0.25f, 1.0f, false, 0.0f, 1.0f, 1.0f, 0.3f, 0.55f},
        FormulaCase{"AddBottomSubtractsW", 1, 0.25f, 1.0f, false, 0.0f, 1.0f, 0.0f, 0.3f, 0.05f},
        FormulaCase{"AddMappedIntoRange", 1, 1.0f, 1.0f, false, 0.5f, 1.0f, 0.0f, 0.3f, 0.3f},
        FormulaCase{"CentredScaleZeroGainIsHalf", 2, 0.0f, 1.0f, false, 0.0f, 1.0f, 0.7f, 0.9f, 0.5f},
        FormulaCase{"CentredScale", 2, 1.0f, 1.0f, false, 0.0f, 1.0f, 0.5f, 0.8f, 0.65f},
        FormulaCase{"TopScaleZeroGainIsOne", 3, 0.0f, 1.0f, false, 0.0f, 1.0f, 0.7f, 0.2f, 1.0f},
        FormulaCase{"TopScale", 3, 1.0f, 1.0f, false, 0.0f, 1.0f, 0.5f, 0.8f, 0.9f},
        FormulaCase{"BipolarMiddleDepthScaleNeutral", 0, 1.0f, 0.5f, true, 0.0f, 1.0f, 0.9f, 0.6f, 0.6f},
        FormulaCase{"BipolarMiddleDepthAddNeutral", 1, 1.0f, 0.5f, true, 0.0f, 1.0f, 0.9f, 0.6f, 0.6f},
        FormulaCase{"BipolarFullDepthCentre", 1, 1.0f, 1.0f, true, 0.0f, 1.0f, 0.0f, 0.6f, 0.6f},
        FormulaCase{"BipolarLowDepthInverts", 1, 0.25f, 0.0f, true, 0.0f, 1.0f, -1.0f, 0.5f, 0.75f},
        FormulaCase{"AboveOneStoresOne", 1, 1.0f, 1.0f, false, 0.0f, 1.0f, 1.0f, 0.7f, 1.0f},
        FormulaCase{"BelowZeroStoresZero", 1, 1.0f, 1.0f, false, 0.0f, 1.0f, 0.0f, 0.7f, 0.0f},
        FormulaCase{"UnknownModeDoesNothing", 7, 1.0f, 1.0f, false, 0.0f, 1.0f, 0.0f, 0.7f, 0.7f}),
    [](const ::testing::TestParamInfo<FormulaCase>& info) { return info.param.name; });

class ModulationTargetTest : public ::testing::Test {
protected:
    TestSource source;
    TestTarget target;
};

TEST_F(ModulationTargetTest, RebuildsFromTheBaseValueAtEveryTick)
{
    source.outputs[0] = 0.5f;
    makeLink(source, target, 2, settingsOf(0, 1.0f));
    target.base[2] = 0.8f;
    target.applyModulations();
    EXPECT_FLOAT_EQ(target.getModulatedValue(2), 0.4f);
    // Starting from the stored 0.4 instead of the base 0.8 would give 0.2 here.
    target.applyModulations();
    EXPECT_FLOAT_EQ(target.getModulatedValue(2), 0.4f) << "no accumulation across ticks";
    target.base[2] = 0.6f;
    target.applyModulations();
    EXPECT_FLOAT_EQ(target.getModulatedValue(2), 0.3f);
}

TEST_F(ModulationTargetTest, LinksCombineWhateverTheirOrder)
{
    source.outputs = {0.5f, 1.0f, 0.0f, 0.0f};
    TestTarget other;
    // The two targets get the same pair of links in opposite order. Scaling has to come before
    // adding in both: 0.6 * 0.5 + 0.1 = 0.4, whereas adding first would give (0.6 + 0.1) * 0.5 =
    // 0.35.
    makeLink(source, target, 0, settingsOf(0, 1.0f), 0);
    makeLink(source, target, 0, settingsOf(1, 0.1f), 1);
    makeLink(source, other, 0, settingsOf(1, 0.1f), 1);
    makeLink(source, other, 0, settingsOf(0, 1.0f), 0);
    target.base[0] = other.base[0] = 0.6f;
    target.applyModulations();
    other.applyModulations();
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.6f * 0.5f + 0.1f);
    EXPECT_FLOAT_EQ(other.getModulatedValue(0), target.getModulatedValue(0));
}

TEST_F(ModulationTargetTest, ParametersWithoutLinksAreNotTouched)
{
    makeLink(source, target, 1, settingsOf(0, 1.0f));
    target.applyModulations();
    EXPECT_EQ(target.stores, 1);
    // Still the initial 0 and not the base value 0.5: a parameter without links is not even reset.
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.0f);
}

TEST_F(ModulationTargetTest, InactiveLinksAndDisabledSourcesContributeNothing)
{
    // Output 0 in scale mode would pull the value to 0, so a contribution from either link could
    // not go unnoticed.
    source.outputs[0] = 0.0f;
    Sunfold::ModulationLinkSettings off = settingsOf(0, 1.0f);
    off.enabled = false;
    makeLink(source, target, 0, off);
    TestSource disabled;
    disabled.setEnabled(false);
    makeLink(disabled, target, 0, settingsOf(0, 1.0f));
    target.base[0] = 0.7f;
    target.applyModulations();
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.7f);
    EXPECT_FALSE(target.hasActiveLink(0));
}

TEST_F(ModulationTargetTest, OnceLinkActsAtOneTickOnly)
{
    source.outputs[0] = 0.0f;
    Sunfold::ModulationLinkSettings once = settingsOf(1, 0.25f);
    once.once = true;
    Sunfold::ModulationLink* link = makeLink(source, target, 0, once);
    target.base[0] = 0.5f;
    EXPECT_TRUE(target.hasActiveLink(0));
    target.applyModulations();
    // Output 0 in add mode subtracts the amount: 0.5 - 0.25 = 0.25.
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.25f);
    // The link switches itself off after its tick, which is why the next one gives the plain base
    // value.
    EXPECT_FALSE(link->settings.enabled);
    target.applyModulations();
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.5f);
    // Re-armed by new settings.
    link->updateSettings(once);
    target.applyModulations();
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.25f);
}

TEST_F(ModulationTargetTest, RemovingTheLastLinkResetsToTheBaseValue)
{
    source.outputs[0] = 0.0f;
    Sunfold::ModulationLink* first = makeLink(source, target, 0, settingsOf(0, 1.0f));
    Sunfold::ModulationLink* second = makeLink(source, target, 0, settingsOf(0, 1.0f));
    target.base[0] = 0.9f;
    target.applyModulations();
    ASSERT_FLOAT_EQ(target.getModulatedValue(0), 0.0f);

    first->disconnect();
    delete first;
    // Disconnecting does not recompute the value; it stays at the last tick's result while the
    // parameter has a link.
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.0f) << "another link is left";
    second->disconnect();
    // A second call must do nothing, as the first one already cleared both ends.
    second->disconnect();
    // Back at the base value without another tick: nothing would store this parameter again once
    // its links are gone.
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.9f);
    EXPECT_EQ(second->source, nullptr);
    EXPECT_EQ(second->target, nullptr);
    EXPECT_EQ(source.getNumLinks(), 0u);
    delete second;
}

TEST_F(ModulationTargetTest, RemoveAllLinksKeepsTheModulatedValues)
{
    source.outputs[0] = 0.0f;
    makeLink(source, target, 0, settingsOf(0, 1.0f));
    makeLink(source, target, 3, settingsOf(0, 1.0f));
    target.applyModulations();
    // Unlike disconnecting the last link, this leaves the stored 0 in place; a reset would show
    // the base value 0.5.
    target.removeAllLinks();
    EXPECT_EQ(target.getNumLinks(), 0u);
    EXPECT_EQ(source.getNumLinks(), 0u);
    EXPECT_FLOAT_EQ(target.getModulatedValue(0), 0.0f);
    EXPECT_FLOAT_EQ(target.getModulatedValue(3), 0.0f);
}

TEST_F(ModulationTargetTest, LinkAimedAtAnotherTargetIsIgnored)
{
    TestTarget other;
    Sunfold::ModulationLink link;
    link.source = &source;
    link.target = &other;
    // The target compares the link's own target with itself before taking it. The link lives on
    // the stack and is never connected, so nothing may keep a pointer to it.
    target.addLink(&link);
    EXPECT_EQ(target.getNumLinks(), 0u);
}

TEST_F(ModulationTargetTest, DestroyedSourceTakesItsLinksAlong)
{
    auto* transient = new TestSource();
    transient->outputs[0] = 0.0f;
    makeLink(*transient, target, 1, settingsOf(0, 1.0f));
    target.base[1] = 0.4f;
    target.applyModulations();
    ASSERT_FLOAT_EQ(target.getModulatedValue(1), 0.0f);
    // Acts like disconnecting the links one by one: the target forgets them and the parameter
    // falls back to its base value.
    delete transient;
    EXPECT_EQ(target.getNumLinks(), 0u);
    EXPECT_FLOAT_EQ(target.getModulatedValue(1), 0.4f);
}

TEST_F(ModulationTargetTest, DestroyedTargetLeavesItsSourcesClean)
{
    auto* transient = new TestTarget();
    makeLink(source, *transient, 0, settingsOf(0, 1.0f));
    ASSERT_EQ(source.getNumLinks(), 1u);
    // Otherwise the source would go on holding a link whose target no longer exists.
    delete transient;
    EXPECT_EQ(source.getNumLinks(), 0u);
}

TEST_F(ModulationTargetTest, OutOfRangeValuesAreIgnored)
{
    // Parameters run from 0 to 3, so these are the nearest indices on either side. Writes there
    // are dropped and reads give 0.
    target.setModulatedValue(-1, 0.3f);
    target.setModulatedValue(4, 0.3f);
    EXPECT_FLOAT_EQ(target.getModulatedValue(4), 0.0f);
    EXPECT_FLOAT_EQ(target.getModulatedValue(-1), 0.0f);
}

} // namespace
