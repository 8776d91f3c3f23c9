/*
 * Pins down the conversions between numbers and text. Formatting comes as a string of any length
 * or into a fixed buffer, and reading comes in two kinds: the strict parsers accept a text only as
 * a whole, while scanLeadingNumber takes the number a text starts with. A failed read leaves the
 * caller's variable as it was. The fixture at the end repeats the main cases, JSON included, under
 * a locale with a decimal comma, which must make no difference.
 */
#include <gtest/gtest.h>

#include "framework/json/Json.h"
#include "framework/json/JsonWriter.h"
#include "framework/platform/NumberText.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

TEST(NumberText, FormatsLikePrintfInTheCLocale)
{
    EXPECT_EQ(Sunfold::formatText("%.2f dB", -6.0206), "-6.02 dB");
    EXPECT_EQ(Sunfold::formatText("%d%%", 42), "42%");
    // 300 padded characters, the bar and "end" make 304, too long for a small fixed buffer inside
    // the formatter.
    const std::string longText = Sunfold::formatText("%300s|%s", "x", "end");
    EXPECT_EQ(longText.size(), 304u);
    EXPECT_EQ(longText.substr(longText.size() - 5), "x|end");

    // Exactly room for "3.142" and its terminator.
    char small[6];
    EXPECT_EQ(Sunfold::formatTextInto(small, sizeof small, "%.3f", 3.14159), 5);
    EXPECT_STREQ(small, "3.142");
    // The result is the length of the uncut text, as with snprintf: "3.1416" has 6 characters, and
    // a result not below the buffer's size tells the caller that the text was cut.
    EXPECT_EQ(Sunfold::formatTextInto(small, sizeof small, "%.4f", 3.14159), 6); // cut, still terminated
    EXPECT_STREQ(small, "3.141");
}

TEST(NumberText, ParsesWholeTextsOnly)
{
    // A number out of range counts as parsed and is clamped to the nearest limit, while a blank, a
    // fraction or an exponent makes the text fail.
    const struct {
        const char* text;
        bool ok;
        std::int32_t value;
    } ints[] = {
        {"42", true, 42},           {"-17", true, -17},   {"+5", true, 5},
        {"0042", true, 42},         {"3000000000", true, INT32_MAX},
        {"-3000000000", true, INT32_MIN},
        {"", false, 0},             {" 1", false, 0},     {"1 ", false, 0},
        {"1.0", false, 0},          {"1e3", false, 0},    {"0x10", false, 0},
        {"-", false, 0},
    };
    for (const auto& c : ints) {
        // No row expects -99, so finding it afterwards shows that a failed parse did not write to
        // the variable.
        std::int32_t v = -99;
        EXPECT_EQ(Sunfold::parseInt32(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }

    const struct {
        const char* text;
        bool ok;
        double value;
    } doubles[] = {
        {"1.5", true, 1.5}, {"-0.25", true, -0.25}, {"1.5e3", true, 1500.0}, {"2", true, 2.0},
        {"1,5", false, 0},  {"", false, 0},          {" 1.5", false, 0},       {"1.5x", false, 0},
        {"1.0.0", false, 0},
    };
    for (const auto& c : doubles) {
        double v = -99.0;
        EXPECT_EQ(Sunfold::parseDouble(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99.0) << c.text;
    }
    double inf = 0;
    // Too large for a double: accepted as infinity, in line with the clamping of integers.
    EXPECT_TRUE(Sunfold::parseDouble("1.0e999", inf));
    EXPECT_TRUE(std::isinf(inf));
    // The text is a view: what follows it is not read.
    std::int32_t part = 0;
    EXPECT_TRUE(Sunfold::parseInt32(std::string_view("123456", 3), part));
    EXPECT_EQ(part, 123);
    // A zero byte inside the view is an ordinary wrong character and not the end of the text. The
    // literal is split because "\03" would be read as one octal escape.
    EXPECT_FALSE(Sunfold::parseInt32(std::string_view("12\0" "3", 4), part));
}

// The module commands' numbers: what a text starts with, the rest ignored.
TEST(NumberText, ScansTheNumberATextStartsWith)
{
    // Leading white space is skipped here. A number out of range fails, where parseInt32 would
    // clamp it.
    const struct {
        const char* text;
        bool ok;
        int value;
    } ints[] = {
        {"42", true, 42},
        {"  7 and more", true, 7},
        {"\t\n-3", true, -3},
        {"+5", true, 5},
        {"12abc", true, 12},
        {"1.9", true, 1},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"3000000000", false, 0},
    };
    for (const auto& c : ints) {
        int v = -99;
        EXPECT_EQ(Sunfold::scanLeadingNumber(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }

    // The comma ends the number, so "1,5" gives 1 and not an error.
    const struct {
        const char* text;
        bool ok;
        float value;
    } floats[] = {
        {"0.5", true, 0.5f},
        {" -0.25x", true, -0.25f},
        {"+1e2", true, 100.0f},
        {"1,5", true, 1.0f},
        {".5", true, 0.5f},
        {"x1", false, 0.0f},
        {"", false, 0.0f},
    };
    for (const auto& c : floats) {
        float v = -99.0f;
        EXPECT_EQ(Sunfold::scanLeadingNumber(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99.0f) << c.text;
    }
}

// A host may switch the process to a locale with a decimal comma.
class CommaLocale : public testing::Test {
protected:
    // Looks for an installed locale by printing 1.5, because a locale that can be set need not
    // have a decimal comma. Without one the test is skipped, not failed.
    void SetUp() override
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%.1f", 1.5);
                if (std::string(buf) == "1,5")
                    return;
            }
        }
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // The locale belongs to the whole process, so the tests that follow would run under it too.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, NumbersAndJsonIgnoreTheProcessLocale)
{
    EXPECT_EQ(Sunfold::formatText("%.2f", 1.5), "1.50");
    char buf[16];
    Sunfold::formatTextInto(buf, sizeof buf, "%g", 0.25);
    EXPECT_STREQ(buf, "0.25");

    double d = 0;
    EXPECT_TRUE(Sunfold::parseDouble("1.5", d));
    EXPECT_EQ(d, 1.5);
    // The C library would read this as 1.5 under the current locale.
    EXPECT_FALSE(Sunfold::parseDouble("1,5", d));
    float scanned = 0.0f;
    EXPECT_TRUE(Sunfold::scanLeadingNumber("0.75", scanned));
    EXPECT_EQ(scanned, 0.75f);

    picojson::value v;
    ASSERT_EQ(picojson::parse(v, std::string_view("[0.75,-2.5e1]")), "");
    EXPECT_EQ(v.get(0).get<double>(), 0.75);
    EXPECT_EQ(v.get(1).get<double>(), -25.0);
    // The point stays a point in written JSON as well, and the exponent is gone: -2.5e1 comes out
    // as -25 with eight decimals.
    EXPECT_EQ(Sunfold::toJsonText(v), "[0.75000000,-25.00000000]");
}
