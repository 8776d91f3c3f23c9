// Every module type of the engine saves and restores itself exactly. Each type id is made with a
// uid, attached to the test instrument, given non-default parameters and settings and its own keys,
// written to text; a new module of the same id reads the text, gets "FinalizeLoadState" and writes
// it again: the texts are byte-identical and every non-default value reads back.
//
// The table names every type id; an id that no module class registered yet is skipped (and shown
// as "not registered"), so the table covers each class as soon as it joins the module list.

#include "ModulatorFixture.h"

#include "engine/effect/KrvEffect.h"
#include "engine/osc/KrvOsc.h"
#include "engine/plugin/ModuleMessages.h"

#include <set>
#include <string>
#include <vector>

namespace KrvTest {
namespace {

struct RoundTripRow {
    const char* id;
    // Parameters the module resets or ignores at load (by name or by index): left at default.
    std::set<std::string> keepNames;
    std::set<int> keepIndices;
    // Keys of the class's own, merged into the written state before the first read (JSON object).
    const char* ownKeys;
    // Arrays of numbers in the written state whose elements are moved off their values before the
    // first read (the class writes them whole, at their own length).
    std::set<std::string> perturb = {};
};

void PrintTo(const RoundTripRow& row, std::ostream* os)
{
    *os << row.id;
}

// A ramp of 512 steps for the free-draw curve.
std::string rampSteps()
{
    std::string steps = R"({"steps": [)";
    for (int i = 0; i < 512; ++i)
        steps += (i ? ", " : "") + std::to_string(i) + ".0";
    return steps + "]}";
}

const std::vector<RoundTripRow>& rows()
{
    static const std::string steps = rampSteps();
    static const std::vector<RoundTripRow> table = {
        {"@SCycle", {}, {}, "{}", {"levels", "phases"}},
        {"@ADSR", {}, {}, "{}"},
        {"lLFO", {"Speed x"}, {}, "{}"},
        {"@SVF", {}, {}, "{}"},
        {"@SVF2", {}, {}, "{}"},
        {"@TRF", {}, {}, "{}"},
        {"@TRF0", {}, {}, "{}"},
        {"@Delay", {}, {}, "{}"},
        {"@Chorus", {}, {}, "{}"},
        {"@Waveguide", {}, {}, "{}"},
        {"@OVERB", {}, {23, 24}, "{}"},
        {"@Gain", {}, {}, "{}"},
        {"@Mono", {}, {}, "{}"},
        {"@Limiter", {}, {}, "{}"},
        {"@Phaser", {}, {}, "{}"},
        {"@Compressor", {}, {}, "{}"},
        {"@SineShaper", {}, {}, "{}"},
        {"@ParallelChain", {}, {}, R"({"fxs": [{"path": "@TestFx", "uid": "rt-child-fx"}],
                                        "mods": [{"path": "lTestMod", "uid": "rt-child-mod"}]})"},
        {"@FxBus", {}, {}, "{}"},
        {"@BusSend", {}, {}, R"({"bus": "rt-bus"})"},
        {"lXY", {"LearnX", "LearnY"}, {}, "{}"},
        {"@SMO", {}, {}, "{}"},
        {"nVel", {}, {}, "{}"},
        {"nOffVel", {}, {}, "{}"},
        {"nCC", {"Learn"}, {}, "{}"},
        {"nCnt", {}, {}, "{}"},
        {"lFreeDrawStepper", {"Record"}, {}, steps.c_str()},
    };
    return table;
}

// The links every modulator gets: three fully keyed rows, one per target.
const char* const kLinkRows = R"([
    {"uid": "rt-t1", "p": 3, "s": 0, "k": 0.5, "m": 0.25, "M": 0.75, "t": 1, "e": false, "o": true},
    {"uid": "rt-t2", "p": 4, "s": 0, "k": -0.25, "m": 0.125, "M": 0.875, "t": 0, "e": true, "o": false},
    {"uid": "rt-t3", "p": 3, "s": 0, "k": 0.75, "m": 0.0, "M": 0.5, "t": 1, "e": true, "o": true}])";

// Settings with every number and flag moved off its default (arrays and texts stay).
void moveOffDefaults(picojson::value& v)
{
    if (!v.is<picojson::object>())
        return;
    for (auto& [key, value] : v.get<picojson::object>()) {
        if (value.is<bool>())
            value = picojson::value(!value.get<bool>());
        else if (value.is<std::int32_t>())
            value = picojson::value(static_cast<std::int32_t>(value.get<std::int32_t>() + 1));
        else if (value.is<double>())
            value = picojson::value(static_cast<double>(static_cast<float>(value.get<double>() * 0.5 + 0.125)));
    }
}

class ModuleRoundTripTest : public ModulatorFixture, public ::testing::WithParamInterface<RoundTripRow> {
protected:
    ModuleRoundTripTest()
    {
        activate();
        // The three link targets and the bus a send names.
        for (const char* uid : {"rt-t1", "rt-t2", "rt-t3"})
            attach(Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(registry(), kTestFx, uid), 1);
        if (Krv::KrvEffect* bus = Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(registry(), "@FxBus", "rt-bus"))
            attach(bus, 1);
    }

    Sunfold::InternalPluginRegistry* registry() { return instrument->getPluginsRegistry(); }

    Krv::KrvPlugin* attach(Krv::KrvPlugin* module, int level)
    {
        if (!module)
            return nullptr;
        module->setInstrument(instrument.get());
        if (module->getProcessingLevel() != level && module->supportsProcessingLevel(level))
            module->setProcessingLevel(level);
        module->attachToEvents(&hub);
        modules_.emplace_back(module);
        return module;
    }

    // A module of the id in whichever factory knows it; null when none does.
    Krv::KrvPlugin* create(const std::string& id, const std::string& uid)
    {
        Krv::KrvPlugin* module = Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(registry(), id, uid);
        if (!module)
            module = Krv::ModulePluginFactory<Krv::KrvOsc>::instance()->createPlugin(registry(), id, uid);
        if (!module)
            module = Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(registry(), id, uid);
        if (!module)
            return nullptr;
        return attach(module, module->canBeGlobal() ? 1 : 0);
    }

    void drop(Krv::KrvPlugin* module)
    {
        for (auto it = modules_.begin(); it != modules_.end(); ++it)
            if (it->get() == module) {
                module->detachFromEvents();
                modules_.erase(it);
                return;
            }
    }

    static std::string text(Krv::KrvPlugin* module)
    {
        picojson::value v;
        module->write(v);
        return v.serialize();
    }
};

TEST_P(ModuleRoundTripTest, SavesAndRestoresExactly)
{
    const RoundTripRow& row = GetParam();
    Krv::KrvPlugin* first = create(row.id, "rt-a");
    if (!first)
        GTEST_SKIP() << row.id << ": not registered";

    // Non-default parameters.
    const int n = first->getNumParameters();
    std::vector<float> values(static_cast<std::size_t>(n));
    std::vector<bool> moved(static_cast<std::size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        values[k] = first->getParameter(i);
        if (row.keepNames.count(first->getParameterName(i)) || row.keepIndices.count(i))
            continue;
        const float v = first->getParameterDefault(i) != 0.375f ? 0.375f : 0.625f;
        first->setParameter(i, v);
        values[k] = v;
        moved[k] = true;
    }
    // Non-default settings.
    picojson::value settings;
    if (Krv::KrvPlugin::Settings* s = first->getSettings()) {
        s->write(settings);
        moveOffDefaults(settings);
        s->read(settings);
        first->settingsChanged();
        picojson::value taken;
        s->write(taken);
        EXPECT_EQ(taken.serialize(), settings.serialize()) << row.id << ": the settings reader takes every key";
    }
    // The class's own keys, and the modulator keys.
    picojson::value state;
    first->write(state);
    picojson::object& o = state.get<picojson::object>();
    for (const std::string& key : row.perturb) {
        if (!o.count(key) || !o[key].is<picojson::array>())
            continue;
        picojson::array& numbers = o[key].get<picojson::array>();
        for (std::size_t k = 0; k < numbers.size(); ++k)
            if (numbers[k].is<double>())
                numbers[k] = picojson::value(static_cast<double>(k % 7) * 0.125);
    }
    const picojson::value ownKeys = parsed(row.ownKeys);
    for (const auto& [key, value] : ownKeys.get<picojson::object>())
        o[key] = value;
    auto* modulator = dynamic_cast<Krv::KrvModulator*>(first);
    if (modulator) {
        o["links"] = parsed(kLinkRows);
        o["customOutputs"] = parsed(R"(["One", "Two"])");
        o["o"] = picojson::value(std::int32_t(7));
        o["bp"] = picojson::value(true);
    }
    const picojson::object added = o;
    ASSERT_TRUE(first->read(state)) << row.id;
    first->handleMessage(Krv::kFinalizeLoadState, nullptr);
    // What the module holds now is what it saves (a class may snap a value to its steps on load).
    for (int i = 0; i < n; ++i)
        values[static_cast<std::size_t>(i)] = first->getParameter(i);
    const std::string written = text(first);
    drop(first);
    // The keys given are written back as they were (a child module's state gains its defaults, so
    // "fxs" and "mods" only need to come back the same from the second module).
    const picojson::value writtenState = parsed(written);
    if (modulator) {
        for (const char* key : {"links", "customOutputs", "o", "bp"})
            EXPECT_EQ(writtenState.get(key).serialize(), added.at(key).serialize()) << row.id << " " << key;
    }
    for (const auto& [key, value] : ownKeys.get<picojson::object>()) {
        if (key != "fxs" && key != "mods") {
            EXPECT_EQ(writtenState.get(key).serialize(), value.serialize()) << row.id << " " << key;
        }
    }

    Krv::KrvPlugin* second = create(row.id, "rt-b");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->read(parsed(written))) << row.id;
    second->handleMessage(Krv::kFinalizeLoadState, nullptr);
    EXPECT_EQ(text(second), written) << row.id;

    for (int i = 0; i < n; ++i) {
        if (moved[static_cast<std::size_t>(i)]) {
            EXPECT_EQ(second->getParameter(i), values[static_cast<std::size_t>(i)])
                << row.id << " parameter " << i << " " << second->getParameterName(i);
        }
    }
    if (Krv::KrvPlugin::Settings* s = second->getSettings()) {
        picojson::value again;
        s->write(again);
        EXPECT_EQ(again.serialize(), settings.serialize()) << row.id;
    }
    if (modulator) {
        auto* restored = dynamic_cast<Krv::KrvModulator*>(second);
        ASSERT_NE(restored, nullptr);
        ASSERT_EQ(restored->getLinks().size(), 3u) << row.id;
        EXPECT_EQ(restored->getLinks().getTargetUid(1), "rt-t2");
        EXPECT_FLOAT_EQ(restored->getLinks().getAmount(1), -0.25f);
        EXPECT_FALSE(restored->getLinks().isEnabled(0));
        EXPECT_TRUE(restored->getLinks().isOnce(2));
        EXPECT_EQ(restored->getCustomOutputs(), (std::vector<std::string>{"One", "Two"}));
        EXPECT_TRUE(restored->isBipolarDepth());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModuleType, ModuleRoundTripTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<RoundTripRow>& info) {
                             std::string name;
                             for (const char* c = info.param.id; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
} // namespace KrvTest
