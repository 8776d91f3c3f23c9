// The plug-in description: defaults of an empty description, typed keys, the fallbacks between
// keys, the unique id and the data folder.
#include "support/TempDir.h"

#include "plugin/description/JsonPluginDescription.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

namespace {

using Sunfold::JsonPluginDescription;

// Compares what a plug-in description's getters return with literal values, mostly after passing a
// short JSON text through this helper. The helper parses the text, lets a fresh description read
// it and returns that by value, so no description is shared between tests. A syntax error or a
// refused read is recorded with EXPECT, since gtest's ASSERT macros can't be used in a function
// that returns a value. The test is then marked failed but runs on with the description as it is.
JsonPluginDescription described(const std::string& text)
{
    picojson::value value;
    const std::string error = picojson::parse(value, text);
    EXPECT_EQ(error, "") << text;
    JsonPluginDescription description;
    EXPECT_TRUE(description.read(value)) << text;
    return description;
}

// Takes the base type, so the getters are checked through the general interface. A failure here
// reports a line of this helper, not of the caller, so two calls in one test look alike.
void expectDefaults(const Sunfold::PluginDescription& d)
{
    EXPECT_EQ(d.getVstId(), "");
    EXPECT_TRUE(d.isSynth());
    EXPECT_EQ(d.getName(), "");
    EXPECT_EQ(d.getProductName(), "");
    EXPECT_EQ(d.getVendorName(), "");
    EXPECT_EQ(d.getVendorVersion(), 1);
    EXPECT_EQ(d.getPatchFormatVersion(), 1);
    EXPECT_EQ(d.getNumInputs(), 0);
    EXPECT_EQ(d.getNumOutputs(), 2);
    EXPECT_EQ(d.getNumPrograms(), 1);
    EXPECT_TRUE(d.hasMidiOut());
    EXPECT_EQ(d.getPluginCategory(), 2);
    EXPECT_EQ(d.getTailSize(), 0);
    EXPECT_EQ(d.getInitialDelay(), 0);
    EXPECT_FALSE(d.hasInputVu());
    EXPECT_FALSE(d.hasOutputVu());
    EXPECT_EQ(d.getNumDecimators(), 0);
    EXPECT_EQ(d.getEditorWidth(), 100);
    EXPECT_EQ(d.getEditorHeight(), 100);
    EXPECT_EQ(d.getInitialPreset(), "");
    EXPECT_FALSE(d.hasJavascriptSupport());
    EXPECT_FALSE(d.hasOSCSupport());
    EXPECT_EQ(d.getControlRate(), 128);
    EXPECT_EQ(d.getModulatorsRate(), 128);
    EXPECT_EQ(d.getPitchBendRangeUp(), 12);
    EXPECT_EQ(d.getPitchBendRangeDown(), 12);
    EXPECT_EQ(d.getMaxCrossInstancesNotesCount(), 128);
    EXPECT_EQ(d.getInputLevelScaling(), 1.0f);
    EXPECT_EQ(d.getOutputLevelScaling(), 1.0f);
    // Vector equality also checks the order, so rearranging the default list fails here.
    EXPECT_EQ(d.getCanDoList(),
              (std::vector<std::string>{"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent",
                                        "receiveVstTimeInfo", "conformsToWindowRules", "supportMiniHostExtensions"}));
    // An absent key gives a JSON null rather than an exception.
    EXPECT_TRUE(d.getValue("vstid").is<picojson::null>());
    EXPECT_EQ(Sunfold::uniqueIdFromDescription(d), 0);
}

TEST(PluginDescription, AnEmptyObjectOrNothingDescribesAStereoSynth)
{
    // Reading an object without keys must leave the same result as not reading at all.
    expectDefaults(described("{}"));
    expectDefaults(JsonPluginDescription());
}

TEST(PluginDescription, OnlyAnObjectIsAccepted)
{
    // Both values differ from their defaults (an empty name, 2 outputs), so a refused read that
    // reset the description would show up below.
    JsonPluginDescription d = described(R"({"name": "Kept", "numOutputs": 4})");
    for (const char* text : {"[1]", "3", "\"text\"", "null"}) {
        picojson::value value;
        // The texts are valid JSON, so a refusal comes from read() and not from the parser.
        ASSERT_EQ(picojson::parse(value, text), "");
        EXPECT_FALSE(d.read(value)) << text;
    }
    EXPECT_EQ(d.getName(), "Kept");
    EXPECT_EQ(d.getNumOutputs(), 4);
    picojson::value written;
    d.write(written);
    EXPECT_EQ(written.get("numOutputs").get<int32_t>(), 4);
}

// Integer keys take integers only; a number key takes a whole number as the number it is.
TEST(PluginDescription, KeysAreReadInTheirOwnKind)
{
    // The values of the wrong kind also differ from the defaults: 4.0 against 2, "8" against 1, 0
    // against true. A getter that converted them would therefore be caught.
    const JsonPluginDescription d = described(R"({
        "vstid": "Plk2", "isSynth": false, "name": "Plinkette 2", "productName": "Plinkette",
        "vendorName": "Wrenfield", "vendorVersion": 2001, "patchFormatVersion": 3, "numInputs": 2,
        "numOutputs": 4.0, "numPrograms": "8", "hasMidiOut": 0, "pluginCategory": 1, "tailSize": 10,
        "initialDelay": 64, "hasInputVu": true, "hasOutputVu": true, "numDecimators": 1,
        "editorWidth": 800, "editorHeight": 600, "initialPreset": "Init.krvp",
        "hasJavascriptSupport": true, "hasOSCSupport": true, "maxCrossInstancesNotesCount": 64,
        "inputLevelScaling": 0.5, "outputLevelScaling": 2, "canDo": ["sendVstEvents", 3, "bypass"],
        "custom": {"a": 1}})");
    EXPECT_EQ(d.getVstId(), "Plk2");
    EXPECT_FALSE(d.isSynth());
    EXPECT_EQ(d.getName(), "Plinkette 2");
    EXPECT_EQ(d.getProductName(), "Plinkette");
    EXPECT_EQ(d.getVendorName(), "Wrenfield");
    EXPECT_EQ(d.getVendorVersion(), 2001);
    EXPECT_EQ(d.getPatchFormatVersion(), 3);
    EXPECT_EQ(d.getNumInputs(), 2);
    EXPECT_EQ(d.getNumOutputs(), 2);  // a real number is no integer: the default
    EXPECT_EQ(d.getNumPrograms(), 1); // nor is a text
    EXPECT_TRUE(d.hasMidiOut());      // nor is 0 a boolean
    EXPECT_EQ(d.getPluginCategory(), 1);
    EXPECT_EQ(d.getTailSize(), 10);
    EXPECT_EQ(d.getInitialDelay(), 64);
    EXPECT_TRUE(d.hasInputVu());
    EXPECT_TRUE(d.hasOutputVu());
    EXPECT_EQ(d.getNumDecimators(), 1);
    EXPECT_EQ(d.getEditorWidth(), 800);
    EXPECT_EQ(d.getEditorHeight(), 600);
    EXPECT_EQ(d.getInitialPreset(), "Init.krvp");
    EXPECT_TRUE(d.hasJavascriptSupport());
    EXPECT_TRUE(d.hasOSCSupport());
    EXPECT_EQ(d.getMaxCrossInstancesNotesCount(), 64);
    // 0.5 and 2 are exact in binary floating point, so plain equality is enough.
    EXPECT_EQ(d.getInputLevelScaling(), 0.5f);
    EXPECT_EQ(d.getOutputLevelScaling(), 2.0f); // a whole number is a number
    // A given list replaces the default one instead of extending it; the 3 is dropped and the
    // texts keep their order.
    EXPECT_EQ(d.getCanDoList(), (std::vector<std::string>{"sendVstEvents", "bypass"}));
    // The key exists but holds an object, so the caller's fallback comes back just as for a
    // missing key.
    EXPECT_EQ(d.getInt("custom", 7), 7);
    EXPECT_EQ(d.getInt("tailSize", 7), 10);
    EXPECT_EQ(d.getString("vstid", "x"), "Plk2");
    EXPECT_EQ(d.getString("missing", "x"), "x");
    EXPECT_FALSE(d.getBool("isSynth", true));
    EXPECT_TRUE(d.getBool("name", true));
    EXPECT_EQ(d.getValue("custom").get("a").get<int32_t>(), 1);
    EXPECT_TRUE(d.getValue("missing").is<picojson::null>());
    // An empty array counts as given, so the seven default entries don't return.
    EXPECT_TRUE(described(R"({"canDo": []})").getCanDoList().empty());
}

TEST(PluginDescription, RatesAndPitchBendRangesFallBackBetweenKeys)
{
    // One rate serves both getters, which must agree: modulatorsRate wins over controlRate, and
    // 128 applies without either. A bend direction takes its own key, then pitchBendRange, then
    // 12, so a range of 24 with a down value of 2 gives 24 up and 2 down.
    struct Case {
        const char* text;
        int32_t rate;
        int32_t up;
        int32_t down;
    };
    const Case cases[] = {
        {R"({"controlRate": 64})", 64, 12, 12},
        {R"({"controlRate": 64, "modulatorsRate": 32})", 32, 12, 12},
        {R"({"modulatorsRate": 16})", 16, 12, 12},
        {R"({"pitchBendRange": 24, "pitchBendRangeDown": 2})", 128, 24, 2},
        {R"({"pitchBendRangeUp": 7})", 128, 7, 12},
        {R"({"pitchBendRange": 2.5, "pitchBendRangeUp": "5"})", 128, 12, 12},
    };
    for (const auto& c : cases) {
        const JsonPluginDescription d = described(c.text);
        EXPECT_EQ(d.getControlRate(), c.rate) << c.text;
        EXPECT_EQ(d.getModulatorsRate(), c.rate) << c.text;
        EXPECT_EQ(d.getPitchBendRangeUp(), c.up) << c.text;
        EXPECT_EQ(d.getPitchBendRangeDown(), c.down) << c.text;
    }
}

TEST(PluginDescription, UniqueIdIsTheFirstFourCharactersBigEndian)
{
    // 'A' is 0x41 and lands in the highest byte, 'D' (0x44) in the lowest.
    EXPECT_EQ(Sunfold::uniqueIdFromDescription(described(R"({"vstid": "ABCD"})")), 0x41424344);
    EXPECT_EQ(Sunfold::uniqueIdFromDescription(described(R"({"vstid": "Plk2extra"})")), 0x506C6B32);
    // Fewer than four characters give 0 rather than a padded id; a numeric vstid reads as no text
    // and ends the same way.
    EXPECT_EQ(Sunfold::uniqueIdFromDescription(described(R"({"vstid": "ABC"})")), 0);
    EXPECT_EQ(Sunfold::uniqueIdFromDescription(described(R"({"vstid": 1234})")), 0);
}

TEST(PluginDescription, PinNamesCountFromOne)
{
    const JsonPluginDescription d;
    EXPECT_EQ(d.getOutputPinName(0), "Out1");
    EXPECT_EQ(d.getInputPinName(1), "In2");
    // The index isn't held to the pin count: this description has 2 outputs, yet index 15 gets a
    // name.
    EXPECT_EQ(d.getOutputPinName(15), "Out16");
}

TEST(PluginDescription, NamesFitTheHostsBuffers)
{
    const std::string longName(40, 'n');
    // 30 bytes, then a two-byte character that would straddle the limit of 31.
    const std::string straddling = std::string(30, 'a') + "\xc3\xa9" + "tail";
    // The names are pasted in unescaped, so they must not contain quotes or backslashes.
    const JsonPluginDescription d = described(R"({"name": ")" + longName + R"(", "vendorName": ")" + std::string(70, 'v')
                                              + R"(", "productName": ")" + straddling + R"("})");
    EXPECT_EQ(d.getName(), std::string(31, 'n'));
    EXPECT_EQ(d.getVendorName(), std::string(63, 'v'));
    // The product name isn't cut: all 36 bytes come back.
    EXPECT_EQ(d.getProductName(), straddling);
    // A cut at 31 bytes would keep half of the two-byte character, so it is left out whole and 30
    // bytes remain.
    EXPECT_EQ(described(R"({"name": ")" + straddling + R"("})").getName(), std::string(30, 'a'));
}

TEST(PluginDescription, DataFolderIsVendorAndNameBelowTheDataRoot)
{
    // Has to exist before getDataFolder() is called, as the expected path is built on it.
    KrvTest::ScopedDataRoot root;
    EXPECT_EQ(described(R"({"vendorName": "Wrenfield", "name": "Plinkette 2"})").getDataFolder(),
              root.path() + "/Wrenfield/Plinkette 2/");
    // Names that would act as path syntax are refused instead of being cleaned up: a parent
    // folder, a slash, backslashes and a drive colon. The doubled backslashes are JSON escapes, so
    // the name read is ..\..\x.
    for (const char* text : {R"({"vendorName": "..", "name": "x"})", R"({"vendorName": "a/b", "name": "x"})",
                             R"({"vendorName": "V", "name": "..\\..\\x"})", R"({"vendorName": "C:", "name": "x"})"})
        EXPECT_THROW(described(text).getDataFolder(), Poco::PathSyntaxException) << text;
}

} // namespace
