// The host-parameter map: ranges, link fields, dependents (with cycles), defaults and displays.
#include "EngineFixture.h"

#include "engine/project/KrvProject.h"
#include "support/MessageCapture.h"
#include "support/engine/TestModulator.h"

namespace KrvTest {
namespace {

using Map = Krv::KrvProject::Parameters;

const char* const kMapJson = R"([
  {"id": "lvl", "m": {"t": "F", "p": 3, "l": 0.2, "h": 0.8}},
  {"id": "upper", "m": {"t": "F", "p": 4, "x1": 0.5, "x2": 1}},
  {"id": "step", "m": {"t": "F", "p": 4, "x1": 0.5, "x2": 0.5}},
  {"id": "linkOn", "m": {"t": "Mod", "ml": 0, "p": 0}},
  {"id": "linkAmount", "m": {"t": "Mod", "ml": 0, "p": 3}},
  {"id": "both", "M": ["lvl", "upper"]},
  {"id": "cycleA", "M": ["cycleB"]},
  {"id": "cycleB", "M": ["cycleA"]},
  {"id": "self", "M": ["self"]},
  {"id": "def", "d": 0.25, "m": {"t": "F", "p": 3}},
  {"id": "defInt", "d": 1, "m": {"t": "F", "p": 3}},
  {"id": "disp", "du": "O", "dp": 3, "m": {"t": "F", "p": 4}},
  {"id": "flat", "m": {"t": "F", "p": 3, "l": 0.3, "h": 0.3}},
  {"id": "two", "m": {"t": ["Gone", "F"], "p": 3}},
  {"id": "missingDependent", "M": ["nowhere"]},
  {"id": "linkMissing", "m": {"t": "Mod", "ml": 4, "p": 3}},
  {"id": "intRange", "m": {"t": "F", "p": 3, "l": 0, "h": 2}},
  {"id": "gone", "m": {"t": "Gone", "p": 3}}
])";

class ParameterMapTest : public EngineFixture {
protected:
    ParameterMapTest()
    {
        f = make<TestFx>("F");
        o = make<TestFx>("O");
        mod = new TestModulator(&registry, "Mod");
        mod->getLinks().addLink();
        // Module parameters exist once a module is attached.
        for (Krv::KrvPlugin* m : {static_cast<Krv::KrvPlugin*>(f), static_cast<Krv::KrvPlugin*>(o),
                                  static_cast<Krv::KrvPlugin*>(mod)})
            m->attachToEvents(&hub);
        map.load(kMapJson);
    }
    ~ParameterMapTest() override
    {
        for (Krv::KrvPlugin* m : {static_cast<Krv::KrvPlugin*>(f), static_cast<Krv::KrvPlugin*>(o),
                                  static_cast<Krv::KrvPlugin*>(mod)})
            m->detachFromEvents();
        delete mod;
        delete o;
        delete f;
    }
    int at(const char* id) { return map.findParameter(id); }

    MessageCapture messages;
    TestFx* f = nullptr;
    TestFx* o = nullptr;
    TestModulator* mod = nullptr;
    Map map;
};

TEST_F(ParameterMapTest, RangesMapHostValuesOntoModuleValues)
{
    struct Row {
        const char* id;
        int parameter;
        float host;
        float module;
    } rows[] = {
        {"lvl", 3, 0.0f, 0.2f},   {"lvl", 3, 0.5f, 0.5f},   {"lvl", 3, 1.0f, 0.8f},
        {"upper", 4, 0.3f, 0.0f}, {"upper", 4, 0.5f, 0.0f}, {"upper", 4, 0.75f, 0.5f},
        {"step", 4, 0.3f, 0.0f},  {"step", 4, 0.7f, 1.0f},  {"step", 4, 0.5f, 0.0f},
        {"intRange", 3, 0.25f, 0.5f},
    };
    for (const Row& row : rows) {
        map.setParameter(registry, at(row.id), row.host);
        EXPECT_NEAR(f->getParameter(row.parameter), row.module, 1e-6f) << row.id << " " << row.host;
        EXPECT_FLOAT_EQ(map.getCachedValue(at(row.id)), row.host);
    }
    f->setParameter(3, 0.5f);
    EXPECT_NEAR(map.getParameter(registry, at("lvl")), 0.5f, 1e-6f);
    // A range of one value reads back as the start of its input range.
    EXPECT_EQ(map.getParameter(registry, at("flat")), 0.0f);
    // Targets whose module is missing are passed over.
    map.setParameter(registry, at("two"), 0.4f);
    EXPECT_FLOAT_EQ(f->getParameter(3), 0.4f);
    EXPECT_FLOAT_EQ(map.getParameter(registry, at("two")), 0.4f);
}

TEST_F(ParameterMapTest, LinkFields)
{
    map.setParameter(registry, at("linkOn"), 0.6f);
    EXPECT_TRUE(mod->getLinks().isEnabled(0));
    EXPECT_EQ(map.getParameterDisplay(registry, at("linkOn")), "ON");
    map.setParameter(registry, at("linkOn"), 0.2f);
    EXPECT_FALSE(mod->getLinks().isEnabled(0));
    EXPECT_EQ(map.getParameterDisplay(registry, at("linkOn")), "OFF");
    map.setParameter(registry, at("linkAmount"), 0.75f);
    EXPECT_FLOAT_EQ(mod->getLinks().getAmount(0), 0.75f);
    EXPECT_EQ(map.getParameterDisplay(registry, at("linkAmount")), "75");
    EXPECT_EQ(map.getParameterDefault(registry, at("linkOn")), 1.0f);
    // A link the modulator does not have is ignored and reads as 0.
    map.setParameter(registry, at("linkMissing"), 0.9f);
    EXPECT_EQ(map.getParameter(registry, at("linkMissing")), 0.0f);
}

TEST_F(ParameterMapTest, DependentsIncludingCyclesEnd)
{
    map.setParameter(registry, at("both"), 0.75f);
    EXPECT_NEAR(f->getParameter(3), 0.65f, 1e-6f);
    EXPECT_NEAR(f->getParameter(4), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(map.getParameter(registry, at("both")), map.getCachedValue(at("lvl")));
    EXPECT_EQ(map.getParameterDisplay(registry, at("both")), map.getParameterDisplay(registry, at("lvl")));
    for (const char* id : {"cycleA", "self"}) {
        map.setParameter(registry, at(id), 0.5f);
        EXPECT_EQ(map.getParameterDefault(registry, at(id)), 0.0f);
        EXPECT_EQ(map.getParameterDisplay(registry, at(id)), "");
        map.getParameter(registry, at(id));
    }
    // The missing id was reported once when the map was loaded.
    bool reported = false;
    for (const auto& m : messages.messages())
        reported = reported || (m.caption == "Error looking up parameter" && m.text == "nowhere");
    EXPECT_TRUE(reported);
}

TEST_F(ParameterMapTest, DefaultsDisplaysAndIndicesOutOfRange)
{
    EXPECT_FLOAT_EQ(map.getParameterDefault(registry, at("def")), 0.25f);
    EXPECT_FLOAT_EQ(map.getParameterDefault(registry, at("defInt")), 1.0f);
    o->setParameter(3, 0.42f);
    EXPECT_EQ(map.getParameterDisplay(registry, at("disp")), o->getParameterDisplay(3, 0.42f));
    for (int i : {-1, map.getNumParameters(), 1 << 30}) {
        map.setParameter(registry, i, 0.5f);
        EXPECT_EQ(map.getParameter(registry, i), 0.0f);
        EXPECT_EQ(map.getParameterDefault(registry, i), 0.0f);
        EXPECT_EQ(map.getParameterDisplay(registry, i), "");
        EXPECT_EQ(map.getParameterId(i), "");
    }
    map.refreshValues(registry);
    EXPECT_NEAR(map.getCachedValue(at("lvl")), (f->getParameter(3) - 0.2f) / 0.6f, 1e-6f);
}

// A parameter whose modules the instrument lacks keeps the value it was set to (by the host, or a
// script that answers it) through a refresh from the modules: there is nothing to read it back from.
TEST_F(ParameterMapTest, ARefreshKeepsTheValueOfAParameterWithoutItsModules)
{
    map.setParameter(registry, at("gone"), 0.8f);
    map.setParameter(registry, at("lvl"), 0.5f);
    f->setParameter(3, 0.8f);
    map.refreshValues(registry);
    EXPECT_FLOAT_EQ(map.getCachedValue(at("gone")), 0.8f);
    EXPECT_NEAR(map.getCachedValue(at("lvl")), 1.0f, 1e-6f) << "read back from its module";
    EXPECT_EQ(map.getParameter(registry, at("gone")), 0.0f) << "no module answers it";
}

TEST_F(ParameterMapTest, TextThatDoesNotParseLeavesNoParameters)
{
    map.load("{\"p\": [");
    EXPECT_EQ(map.getNumParameters(), 0);
    ASSERT_FALSE(messages.messages().empty());
    EXPECT_EQ(messages.messages().back().caption, "Error loading parameters.json");
    map.load(R"({"p": [{"id": "a"}], "c": []})");
    EXPECT_EQ(map.getNumParameters(), 1);
    EXPECT_EQ(map.findParameter("a"), 0);
}

} // namespace
} // namespace KrvTest
