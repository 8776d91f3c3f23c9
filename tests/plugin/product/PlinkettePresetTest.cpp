// A patch naming "@Plinkette" makes the product module with a fresh clavinet at its defaults.

#include "plugin/product/PlinkettePanel.h"

#include "engine/InstrumentFixture.h"
#include "plugin/clavinet/MyVsti.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>


namespace {

// Host callback for a clavinet built outside any module; it answers 0 to each opcode and, unlike
// realHost, records nothing.
VstIntPtr quietHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }

class PlinkettePresetTest : public KrvTest::InstrumentFixture {};

TEST_F(PlinkettePresetTest, PatchNamingPlinketteGivesItsDefaults)
{
    // Registration comes before fromString, which needs the "@Plinkette" key to make the module.
    // Repeating it leaves one entry, so both tests can call it.
    Krv::PlinkettePanel::registerClass();
    activate();
    // The module's entry carries no "parameters", so the values checked below can only be
    // defaults.
    const std::string patch = R"({
      "path": "@KrvInstrument", "uid": "Inst", "programName": "Clavinet",
      "parameters": [0.7, 0.4, 0.5, 0.0, 0.0, 0.0, 1.0],
      "patchFormatVersion": 1, "mods": [], "midiPlayers": [], "fxs": {"a": []},
      "layers": [
        {"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 0.8, 0.5], "oscs": [],
         "fxs": {"a": [{"path": "@Plinkette", "uid": "L1.clav"}]}, "mods": []}
      ]})";
    ASSERT_TRUE(instrument->fromString(patch));
    // The cast gives null both for an unknown uid and for a module of another type, so one
    // assertion covers both before the pointer is used.
    auto* module = dynamic_cast<Krv::PlinkettePanel*>(instrument->getPluginsRegistry()->find("L1.clav"));
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->getNumParameters(), 21);

    MyVsti fresh(&quietHost);
    for (int i = 0; i < Krv::KrvEffect::kNumEffectParameters; ++i)
        EXPECT_FLOAT_EQ(module->getParameter(i), module->getParameterDefault(i)) << i;
    // Clavinet parameter i sits behind the effect's own, at kNumEffectParameters + i.
    for (int i = 0; i < MyVsti::kNumParameters; ++i)
        EXPECT_FLOAT_EQ(module->getParameter(Krv::KrvEffect::kNumEffectParameters + i), fresh.getParameter(i)) << i;
}

} // namespace

namespace {

// The instrument hands its MIDI to every effect of its own rack: there the clavinet plays.
TEST_F(PlinkettePresetTest, InstrumentEffectPlaysTheNotes)
{
    Krv::PlinkettePanel::registerClass();
    activate();
    // With no layers and no other effect, sound can only come from this module.
    const std::string patch = R"({
      "path": "@KrvInstrument", "uid": "Inst", "programName": "Clavinet",
      "parameters": [0.7, 0.4, 0.5, 0.0, 0.0, 0.0, 1.0],
      "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
      "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}]},
      "layers": []})";
    ASSERT_TRUE(instrument->fromString(patch));
    ASSERT_NE(dynamic_cast<Krv::PlinkettePanel*>(instrument->getPluginsRegistry()->find("clav")), nullptr);
    // A block before the note must be exactly zero, which ties the later peak to the note.
    render(512);
    float silent = 0.0f;
    for (float x : left)
        silent = std::max(silent, std::abs(x));
    EXPECT_EQ(silent, 0.0f);
    send(0x90, 60, 100);
    float peak = 0.0f;
    // The peak spans 8 × 512 = 4096 frames, so the note need not be heard in the first block.
    for (int block = 0; block < 8; ++block) {
        render(512);
        for (float x : left)
            peak = std::max(peak, std::abs(x));
    }
    EXPECT_GT(peak, 1e-3f);
}

} // namespace
