// The host-parameter description: counts, names, the automation flag and the VST 2 parameter
// properties from "parameters.json", with every default.
#include "plugin/description/JsonParametersDescription.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Sunfold::JsonParametersDescription;

// A text the parser refuses fails the test here, with the text in the message, but doesn't stop
// it: the caller still gets the description and goes on with it.
JsonParametersDescription fromText(const std::string& text)
{
    JsonParametersDescription d;
    EXPECT_TRUE(d.fromString(text)) << text;
    return d;
}

// Fills the whole record with a known byte before the call, so a test can tell a field that was
// written, even with 0, from one that was left alone.
VstParameterProperties propertiesOf(const JsonParametersDescription& d, int index)
{
    VstParameterProperties p;
    std::memset(&p, 0x5A, sizeof p); // fields the description leaves alone keep this pattern
    EXPECT_TRUE(d.getParameterProperties(index, &p));
    return p;
}

// The fill byte 0x5A repeated over the four bytes of a VstInt32. A 16-bit field left alone reads
// 0x5A5A instead, and a character 0x5A.
constexpr VstInt32 untouched = 0x5A5A5A5A;

TEST(ParametersDescription, BareArrayGivesTheListWithoutCategories)
{
    JsonParametersDescription d = fromText(R"([{"n":"Cutoff"},{"n":"Reso"},{"n":"Drive","fl":32,"cat":0}])");
    EXPECT_EQ(d.getParameterCount(), 3);
    EXPECT_EQ(d.getName(1), "Reso");
    EXPECT_TRUE(d.getCategories().is<picojson::null>());
    const VstParameterProperties p = propertiesOf(d, 2);
    // This 0 comes from "cat":0; a category never written would read 0x5A5A.
    EXPECT_EQ(p.category, 0);
    EXPECT_EQ(p.numParametersInCategory, 0x5A5A) << "no category list: nothing more is written";
}

TEST(ParametersDescription, EmptyDescriptionHasNoParameters)
{
    JsonParametersDescription d;
    EXPECT_EQ(d.getParameterCount(), 0);
    EXPECT_FALSE(d.canBeAutomated(0));
    VstParameterProperties p{};
    EXPECT_FALSE(d.getParameterProperties(0, &p));
}

TEST(ParametersDescription, ObjectWithoutListIsRefusedAndKeepsThePreviousOne)
{
    // Starts with two names and a category list, so that a refused text which cleared or half
    // replaced either would show in the loop below.
    JsonParametersDescription d = fromText(R"({"p":[{"n":"A"},{"n":"B"}],"c":[{"cl":"X"}]})");
    // An object without "p", then a number, a string and a null: valid JSON each, but none holds a
    // parameter list.
    for (const char* refused : {R"({"c":[]})", "42", R"("p")", "null"}) {
        EXPECT_FALSE(d.fromString(refused)) << refused;
        EXPECT_EQ(d.getParameterCount(), 2) << refused;
        EXPECT_EQ(d.getName(0), "A");
        EXPECT_TRUE(d.getCategories().is<picojson::array>());
    }
    // An array replaces the list and keeps the categories; an object replaces both.
    EXPECT_TRUE(d.fromString(R"([{"n":"C"}])"));
    EXPECT_EQ(d.getName(0), "C");
    EXPECT_TRUE(d.getCategories().is<picojson::array>());
    // This object has a list, though an empty one, so it is accepted; having no "c", it drops the
    // categories that the array before it kept.
    EXPECT_TRUE(d.fromString(R"({"p":[]})"));
    EXPECT_EQ(d.getParameterCount(), 0);
    EXPECT_TRUE(d.getCategories().is<picojson::null>());
}

TEST(ParametersDescription, AutomationFlag)
{
    JsonParametersDescription d = fromText(R"([{}, {"cba":false}, {"cba":true}, {"cba":0}])");
    EXPECT_TRUE(d.canBeAutomated(0)) << "absent means automatable";
    EXPECT_FALSE(d.canBeAutomated(1));
    EXPECT_TRUE(d.canBeAutomated(2));
    EXPECT_TRUE(d.canBeAutomated(3)) << "a number is not a boolean: the default holds";
    // One index below the list and one just past its four entries: both answer false, not the
    // default of true.
    EXPECT_FALSE(d.canBeAutomated(-1));
    EXPECT_FALSE(d.canBeAutomated(4));
}

TEST(ParametersDescription, NamesAreCopiedBoundedAndTerminated)
{
    JsonParametersDescription d = fromText(R"([{"n":"Filter Cutoff","sn":"Cut"}])");
    char text[64];
    d.getParameterName(0, text, 0);
    EXPECT_STREQ(text, "Filter Cutoff") << "maxLength 0 copies the whole name";
    // The limit counts characters without the terminator: 6 gives the six letters of "Filter" and
    // a zero in text[6], so the buffer needs 7 bytes. The call before left a space there, so the
    // comparison fails if the zero isn't written.
    d.getParameterName(0, text, 6);
    EXPECT_STREQ(text, "Filter");
    d.getParameterShortName(0, text, 8);
    EXPECT_STREQ(text, "Cut");
    // Old text in the buffer makes a call that writes nothing fail the comparison.
    std::strcpy(text, "stale");
    d.getParameterName(5, text, 0);
    EXPECT_STREQ(text, "") << "outside the list: an empty name";
    std::strcpy(text, "stale");
    // Index 0 is in the list, yet its label is empty too: the old text must be cleared here as
    // well.
    d.getParameterLabel(0, text);
    EXPECT_STREQ(text, "");
}

TEST(ParametersDescription, PropertiesWithoutFlagsWriteOnlyNamesAndFlags)
{
    JsonParametersDescription d = fromText(R"([{"n":"Level","sn":"Lvl"}])");
    const VstParameterProperties p = propertiesOf(d, 0);
    EXPECT_STREQ(p.label, "Level");
    EXPECT_STREQ(p.shortLabel, "Lvl");
    // Without "fl" the flags are still written, as 0; the number fields after them keep the
    // pattern.
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.minInteger, untouched);
    EXPECT_EQ(p.stepInteger, untouched);
    EXPECT_EQ(p.displayIndex, 0x5A5A);
}

// One parameter's JSON and the seven number fields expected from it; a field that the flags don't
// select is expected to keep the fill pattern.
struct FlagCase {
    const char* json;
    VstInt32 minInteger, maxInteger, stepInteger, largeStepInteger;
    float stepFloat, smallStepFloat, largeStepFloat;
};

TEST(ParametersDescription, EachFlagFillsItsFieldsWithDefaults)
{
    // The pattern's bits seen as a float. They are copied, since a conversion would give the
    // number 1515870810 with other bits.
    const float none = [] {
        float f;
        const VstInt32 bits = untouched;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }();
    // Bit 2 selects the integer range, 4 the float steps and 8 the integer steps; 10 and 14 are
    // sums of these. A value of the wrong kind gives way to the default: "mi1":1.0 leaves the
    // minimum at 0 and "si1":2.5 the step at 1, as a string or null does for a float step.
    const FlagCase cases[] = {
        {R"([{"fl":2}])", 0, 100, untouched, untouched, none, none, none},
        {R"([{"fl":2,"mi1":-5,"mi2":5}])", -5, 5, untouched, untouched, none, none, none},
        {R"([{"fl":4}])", untouched, untouched, untouched, untouched, 0.01f, 0.001f, 0.1f},
        {R"([{"fl":4,"sf1":0.5,"sf2":0.25,"sf3":2.5}])", untouched, untouched, untouched, untouched, 0.5f, 0.25f, 2.5f},
        // Whole numbers are the steps they say; a whole number where an integer is asked stays whole.
        {R"([{"fl":4,"sf1":1,"sf2":0,"sf3":10}])", untouched, untouched, untouched, untouched, 1.0f, 0.0f, 10.0f},
        {R"([{"fl":4,"sf1":"1","sf2":null}])", untouched, untouched, untouched, untouched, 0.01f, 0.001f, 0.1f},
        {R"([{"fl":10,"mi1":1.0,"si1":2.5}])", 0, 100, 1, 2, none, none, none},
        {R"([{"fl":8}])", untouched, untouched, 1, 2, none, none, none},
        {R"([{"fl":14,"si1":3,"si2":9,"mi2":7}])", 0, 7, 3, 9, 0.01f, 0.001f, 0.1f},
    };
    for (const FlagCase& c : cases) {
        JsonParametersDescription d = fromText(c.json);
        const VstParameterProperties p = propertiesOf(d, 0);
        EXPECT_EQ(p.minInteger, c.minInteger) << c.json;
        EXPECT_EQ(p.maxInteger, c.maxInteger) << c.json;
        EXPECT_EQ(p.stepInteger, c.stepInteger) << c.json;
        EXPECT_EQ(p.largeStepInteger, c.largeStepInteger) << c.json;
        // Compares bits, so a step must be exactly the float expected, and an untouched one
        // exactly the pattern.
        EXPECT_EQ(std::memcmp(&p.stepFloat, &c.stepFloat, sizeof(float)), 0) << c.json;
        EXPECT_EQ(std::memcmp(&p.smallStepFloat, &c.smallStepFloat, sizeof(float)), 0) << c.json;
        EXPECT_EQ(std::memcmp(&p.largeStepFloat, &c.largeStepFloat, sizeof(float)), 0) << c.json;
    }
}

TEST(ParametersDescription, DisplayIndexDefaultsToTheParameterIndex)
{
    // The parameter without "di" stands at index 2, so a default of 0 would not pass for its
    // index.
    JsonParametersDescription d = fromText(R"([{}, {}, {"fl":16}, {"fl":16,"di":7}])");
    EXPECT_EQ(propertiesOf(d, 2).displayIndex, 2);
    EXPECT_EQ(propertiesOf(d, 3).displayIndex, 7);
}

TEST(ParametersDescription, CategoryFromTheCategoryList)
{
    JsonParametersDescription d = fromText(R"({"p":[{"fl":32,"cat":1},{"fl":32},{"fl":32,"cat":2},{"fl":32,"cat":0}],
        "c":[{"n":4}, {"cl":"Osc","n":3}]})");
    VstParameterProperties p = propertiesOf(d, 0);
    EXPECT_EQ(p.category, 1);
    EXPECT_STREQ(p.categoryLabel, "Osc");
    // The count is the entry's "n", not a tally of the parameters: only one of them names category
    // 1, yet 3 is reported.
    EXPECT_EQ(p.numParametersInCategory, 3);

    // Without "cat" the parameter falls in category 0, whose entry has a count but no label.
    p = propertiesOf(d, 1);
    EXPECT_EQ(p.category, 0);
    EXPECT_EQ(p.numParametersInCategory, 4);
    EXPECT_EQ(static_cast<unsigned char>(p.categoryLabel[0]), 0x5A) << "no \"cl\": the label is left unset";

    p = propertiesOf(d, 2);
    // The list has entries 0 and 1 only. The number 2 is still reported as given, but no count is
    // looked up for it.
    EXPECT_EQ(p.category, 2) << "outside the category list";
    EXPECT_EQ(p.numParametersInCategory, 0x5A5A);
}

TEST(ParametersDescription, LongTextsStayInsideTheRecordAndTerminated)
{
    const std::string longName(100, 'n');
    JsonParametersDescription d = fromText(R"({"p":[{"n":")" + longName + R"(","sn":"ShortName","fl":32}],
        "c":[{"cl":"A category label that is far too long"}]})");
    const VstParameterProperties p = propertiesOf(d, 0);
    EXPECT_EQ(std::string(p.label), longName.substr(0, sizeof p.label - 1));
    // Seven characters and the terminator fill the 8 bytes of the short label, so "ShortName"
    // loses its last two.
    EXPECT_STREQ(p.shortLabel, "ShortNa");
    // 23 characters, as the category label's 24 bytes include the terminator.
    EXPECT_EQ(std::string(p.categoryLabel), std::string("A category label that is far too long").substr(0, 23));
    // The reserved bytes come right after the category label in the record, so a label one byte
    // too long would overwrite this one.
    EXPECT_EQ(static_cast<unsigned char>(p.future[0]), 0x5A) << "nothing written past the category label";
}

TEST(ParametersDescription, WritesWhatItRead)
{
    // The flag is false because true is the default: if writing lost it, the copy would read true.
    JsonParametersDescription d = fromText(R"({"p":[{"n":"A","cba":false}],"c":[{"cl":"X","n":1}]})");
    JsonParametersDescription copy;
    ASSERT_TRUE(copy.fromString(d.toString()));
    EXPECT_EQ(copy.getName(0), "A");
    EXPECT_FALSE(copy.canBeAutomated(0));
    EXPECT_EQ(copy.getCategories(), d.getCategories());

    // A value already parsed is handed over instead of text; as a bare array, it replaces the
    // list, so "T" takes the place of "A".
    picojson::value taken = picojson::value(picojson::array{picojson::value(picojson::object{{"n", "T"}})});
    EXPECT_TRUE(copy.take(std::move(taken)));
    EXPECT_EQ(copy.getName(0), "T");
}

} // namespace
