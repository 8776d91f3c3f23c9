// The product's parameter texts: the text a host (or the editor's value display) reads right after
// setting a value shows that value, whether or not blocks run in between.
#include "tests/plugin/engine/ProductFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using ProductHost::ProductFixture;

struct TextCase {
    VstInt32 index;
    float value;
    const char* text;
};

// Values of the clavinet's percent, switch, click and wah-mode parameters, each moved away from the
// one before so that a stale text shows.
const TextCase kTextCases[] = {
    {4, 0.37f, "037"},      {4, 0.90f, "090"},          {9, 1.0f, "Individual"}, {9, 0.0f, "Parallel"},
    {10, 0.0f, "OFF"},      {10, 0.55f, "055"},         {11, 0.4f, "AUTO"},      {11, 0.6f, "FOLLOW"},
    {11, 0.9f, "MANUAL"},   {11, 0.1f, "OFF"},          {8, 1.0f, "ON"},         {8, 0.2f, "OFF"},
};

class ProductParameterText : public ProductFixture {
protected:
    std::string text(AEffect* effect, VstInt32 index)
    {
        char display[kHostParamTextSize] = {};
        dispatch(effect, effGetParamDisplay, index, 0, display);
        return display;
    }
};

TEST_F(ProductParameterText, SetParameterThenTheTextWithNoBlockBetweenShowsTheNewValue)
{
    Krv::Plinkette* product = makeProduct();
    AEffect* effect = product->getAeffect();
    start(effect);
    for (const TextCase& c : kTextCases) {
        effect->setParameter(effect, c.index, c.value);
        EXPECT_EQ(text(effect, c.index), c.text) << c.index << " = " << c.value;
    }
    // Suspended, as a stopped host leaves it.
    dispatch(effect, effMainsChanged, 0, 0);
    for (const TextCase& c : kTextCases) {
        effect->setParameter(effect, c.index, c.value);
        EXPECT_EQ(text(effect, c.index), c.text) << "suspended: " << c.index << " = " << c.value;
    }
}

TEST_F(ProductParameterText, TheTextOfAChangeTheBlocksHaveNotAppliedYetShowsIt)
{
    Krv::Plinkette* product = makeProduct();
    AEffect* effect = product->getAeffect();
    start(effect);
    const std::uint32_t skippedBefore = product->getInstrument()->getSkippedBlocks();
    ShellTest::BlockLoop audio(effect, &ShellTest::notesInTurns);
    audio.waitForBlocks(2);
    for (const TextCase& c : kTextCases) {
        effect->setParameter(effect, c.index, c.value);
        EXPECT_EQ(text(effect, c.index), c.text) << c.index << " = " << c.value;
    }
    audio.stop();
    EXPECT_EQ(product->getInstrument()->getSkippedBlocks(), skippedBefore) << "a text silenced a block";
}

// A host that honours the switch flag draws a two-state control: only parameters with two texts
// may carry it, or a host's generic editor could not reach the others' values.
TEST_F(ProductParameterText, OnlyParametersWithTwoTextsAreSwitches)
{
    Krv::Plinkette* product = makeProduct();
    AEffect* effect = product->getAeffect();
    start(effect);
    for (VstInt32 index = 0; index < effect->numParams; ++index) {
        VstParameterProperties properties{};
        if (dispatch(effect, effGetParameterProperties, index, 0, &properties) == 0)
            continue;
        if ((properties.flags & kVstParameterIsSwitch) == 0)
            continue;
        std::set<std::string> texts;
        for (int step = 0; step <= 100; ++step) {
            effect->setParameter(effect, index, step / 100.0f);
            texts.insert(text(effect, index));
        }
        EXPECT_LE(texts.size(), 2u) << "parameter " << index << " is flagged as a switch";
    }
}

} // namespace
