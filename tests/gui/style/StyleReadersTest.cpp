// The typed readers: what each value text reads as, and what raises.
#include "StyleTestSupport.h"

#include <Poco/Exception.h>

#include <clocale>
#include <optional>

using namespace Sunfold;
using VSTGUI::CColor;
using VSTGUI::CPoint;
using VSTGUI::CRect;

namespace {

// Pins down how each typed reader of the style sheet turns a text into a value. Most tests write a
// skin file first and then read it through the sheet, while hexadecimal colours and font texts are
// also given straight to the static parsers. An absent key gives the caller's default and a
// malformed text raises a Poco syntax exception, but an unreadable colour gives opaque magenta.
// Table tests name their keys k0, k1 and so on in table order, so the writing and reading loops
// must count alike. The last test feeds hostile texts to the readers.
class StyleReadersTest : public KrvTest::StyleTest {};

struct ColorCase {
    const char* text;
    CColor expected;
};

TEST_F(StyleReadersTest, ColourTextsReadByTheirExactScanRules)
{
    // The keys without a class form the colour table that names are looked up in.
    skinFile("colors.properties", "RED = #FF0000\nlower = #00FF00\nBAD = blue\n");
    // Six digits are red, green and blue with full alpha, and eight add the alpha at the end.
    // Fewer digits are read as one number, so #FFF is 0x000FFF, that is 0, 15, 255. What cannot be
    // read becomes opaque magenta, 255, 0, 255.
    const ColorCase cases[] = {
        {"#FF0000", {255, 0, 0, 255}},
        {"#FF000080", {255, 0, 0, 128}},
        {"#ff0000", {255, 0, 0, 255}},
        {"#FFF", {0, 15, 255, 255}}, // short forms are not expanded
        {"#FF", {0, 0, 255, 255}},
        {"None", {255, 255, 255, 0}},
        {"NONE", {255, 255, 255, 0}},
        {"none", {255, 255, 255, 0}},
        {"red", {255, 0, 0, 255}},     // names are upper-cased before the table lookup
        {"lower", {255, 0, 255, 255}}, // so a lower-case table key is never found
        {"BAD", {255, 0, 255, 255}},   // a table value must be hexadecimal
        {"#", {255, 0, 255, 255}},
        {"#xyz", {255, 0, 255, 255}},
        {"unknown", {255, 0, 255, 255}},
    };
    for (const ColorCase& c : cases) {
        EXPECT_EQ(sheet().parseColor(c.text), c.expected) << c.text;
    }
}

TEST_F(StyleReadersTest, ColourAbsentOrEmptyGivesTheDefault)
{
    // For a colour an empty text counts as absent. Booleans differ: there it raises.
    skinFile("a.properties", "A.empty =\n");
    EXPECT_EQ(sheet().getColor("A", "empty", VSTGUI::kBlueCColor), VSTGUI::kBlueCColor);
    EXPECT_EQ(sheet().getColor("A", "absent", VSTGUI::kBlueCColor), VSTGUI::kBlueCColor);
    // The hexadecimal parser itself raises, both without the leading # and on bad digits. It is
    // parseColor that turns such texts into magenta.
    EXPECT_THROW(GuiProperties::parseHexColor("red"), Poco::SyntaxException);
    EXPECT_THROW(GuiProperties::parseHexColor("#zz"), Poco::SyntaxException);
}

struct IntCase {
    const char* text;
    std::optional<std::int32_t> expected; // none: raises
};

TEST_F(StyleReadersTest, IntegersReadLikeAFormattedScan)
{
    // Reading stops at the first character that does not fit, so "12px" is 12. Only a lower-case x
    // starts a hexadecimal number: "0X1F" is read as 0 and stops at the X. A text without any
    // leading number raises.
    const IntCase cases[] = {
        {"0x1F", 31}, {"31abc", 31}, {"12px", 12}, {"-5", -5}, {"  7", 7},
        {"0X1F", 0},  {"0x", 0},     {"abc", std::nullopt}, {"x1", std::nullopt},
    };
    std::string text;
    int i = 0;
    for (const IntCase& c : cases)
        text += "I.k" + std::to_string(i++) + " = " + c.text + "\n";
    skinFile("i.properties", text);
    // The counter starts over so that each case finds the key it was written under.
    i = 0;
    for (const IntCase& c : cases) {
        const std::string key = std::string("k").append(std::to_string(i++));
        if (c.expected) {
            // The default 99 is not an expected value in the table, so a reader that silently fell
            // back on it would be noticed.
            EXPECT_EQ(sheet().getInt("I", key, 99), *c.expected) << c.text;
        } else {
            // Written out instead of EXPECT_THROW because the message is checked as well.
            try {
                sheet().getInt("I", key, 99);
                ADD_FAILURE() << c.text << " did not raise";
            } catch (const Poco::SyntaxException& e) {
                EXPECT_EQ(e.message(), "I." + key); // the full key names the culprit
            }
        }
    }
}

struct PointCase {
    const char* text;
    std::optional<CPoint> expected;
};

TEST_F(StyleReadersTest, PointsReadInThreeFormsWithoutBlanksAroundTheSeparator)
{
    // The forms are WxH, W*H and (x, y). Blanks before the second number are skipped, so "40x 20"
    // reads, but a blank before the separator breaks the match and "40 x 20" raises.
    const PointCase cases[] = {
        {"40x20", CPoint(40, 20)},   {"(40, 20)", CPoint(40, 20)}, {"(40,20)", CPoint(40, 20)},
        {"(40,   20)", CPoint(40, 20)}, {"40*20", CPoint(40, 20)}, {"40x 20", CPoint(40, 20)},
        {"40 x 20", std::nullopt},   {"40", std::nullopt},         {"wide", std::nullopt},
    };
    std::string text;
    int i = 0;
    for (const PointCase& c : cases)
        text += "P.k" + std::to_string(i++) + " = " + c.text + "\n";
    skinFile("p.properties", text);
    i = 0;
    for (const PointCase& c : cases) {
        const std::string key = std::string("k").append(std::to_string(i++));
        // The default (1, 1) is there for absent keys only. A malformed text must raise and not
        // return it.
        if (c.expected)
            EXPECT_EQ(sheet().getPoint("P", key, CPoint(1, 1)), *c.expected) << c.text;
        else
            EXPECT_THROW(sheet().getPoint("P", key, CPoint(1, 1)), Poco::SyntaxException) << c.text;
    }
}

TEST_F(StyleReadersTest, RectangleFallsBackOnTheDefaultPerPoint)
{
    skinFile("r.properties", "K.position = 5x5\n");
    // Only the position is given, so the size comes from the default, 100 by 50: right is 5 + 100
    // = 105 and bottom 5 + 50 = 55.
    EXPECT_EQ(sheet().readRect("K", CRect(0, 0, 100, 50)), CRect(5, 5, 105, 55));
    EXPECT_EQ(sheet().readRect("Other", CRect(1, 2, 3, 4)), CRect(1, 2, 3, 4));
}

TEST_F(StyleReadersTest, AlignmentWordsAreExact)
{
    // Keys are case-sensitive too, so A.c and A.C are two entries and only the second holds the
    // misspelt word.
    skinFile("a.properties", "A.l = left\nA.c = center\nA.r = right\nA.C = Center\n");
    // Each default differs from the expected answer, so returning the default cannot pass for
    // reading the word.
    EXPECT_EQ(sheet().getTextAlign("A", "l", VSTGUI::kRightText), VSTGUI::kLeftText);
    EXPECT_EQ(sheet().getTextAlign("A", "c", VSTGUI::kLeftText), VSTGUI::kCenterText);
    EXPECT_EQ(sheet().getTextAlign("A", "r", VSTGUI::kLeftText), VSTGUI::kRightText);
    EXPECT_THROW(sheet().getTextAlign("A", "C", VSTGUI::kLeftText), Poco::SyntaxException);
}

TEST_F(StyleReadersTest, BooleansRaiseOnAnEmptyTextButDefaultWhenAbsent)
{
    skinFile("b.properties", "B.empty =\nB.yes = Yes\nB.zero = 0\nB.two = 2\nB.bad = maybe\n");
    EXPECT_THROW(sheet().getBool("B", "empty", true), Poco::SyntaxException);
    EXPECT_TRUE(sheet().getBool("B", "absent", true));
    EXPECT_TRUE(sheet().getBool("B", "yes", false));
    EXPECT_FALSE(sheet().getBool("B", "zero", true));
    // A number other than zero counts as true, not just 1.
    EXPECT_TRUE(sheet().getBool("B", "two", false));
    try {
        sheet().getBool("B", "bad", false);
        ADD_FAILURE() << "maybe did not raise";
    } catch (const Poco::SyntaxException& e) {
        EXPECT_NE(e.displayText().find("Cannot convert to boolean"), std::string::npos);
    }
}

TEST_F(StyleReadersTest, FloatsReadTheSameUnderACommaLocale)
{
    skinFile("f.properties", "F.w = 2.5\nF.x = 2.5px\nF.bad = wide\n");
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A null result means the locale is not installed and the old one is still in force.
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // Both values are read while the comma is the decimal sign, where a locale-dependent
    // conversion would stop at the point and give 2.
    const float width = sheet().getFloat("F", "w", 1.0f);
    const float withUnit = sheet().getFloat("F", "x", 1.0f);
    // Restored before any check or skip can leave the test, so that the tests after it do not run
    // under the German locale.
    std::setlocale(LC_ALL, previous.c_str());
    if (!comma)
        GTEST_SKIP() << "no de_DE locale installed";
    EXPECT_FLOAT_EQ(width, 2.5f);
    EXPECT_FLOAT_EQ(withUnit, 2.5f);
    EXPECT_THROW(sheet().getFloat("F", "bad", 1.0f), Poco::SyntaxException);
}

TEST_F(StyleReadersTest, FontTextsSplitAtDashes)
{
    // Size and style words may come in either order after the face.
    FontParts fontText = GuiProperties::parseFontText("Helvetica-bold-14");
    EXPECT_EQ(fontText.face, "Helvetica");
    EXPECT_EQ(fontText.size, 14);
    EXPECT_EQ(fontText.style, VSTGUI::kBoldFace);
    fontText = GuiProperties::parseFontText("@MyFace-10-italic-underline");
    EXPECT_EQ(fontText.face, "@MyFace");
    EXPECT_EQ(fontText.size, 10);
    // Style words add up as bits: italic is 4 and underline 8, together 12.
    EXPECT_EQ(fontText.style, 12);
    fontText = GuiProperties::parseFontText("12-bold");
    // The first word is always the face, but being a number it sets the size as well.
    EXPECT_EQ(fontText.face, "12");
    EXPECT_EQ(fontText.size, 12);
    fontText = GuiProperties::parseFontText("-x-9");
    // A leading dash belongs to the face and does not split off an empty word.
    EXPECT_EQ(fontText.face, "-x");
    EXPECT_EQ(fontText.size, 9);

    try {
        GuiProperties::parseFontText("arial--12");
        ADD_FAILURE() << "arial--12 did not raise";
    } catch (const Poco::SyntaxException& e) {
        EXPECT_EQ(e.message(), ""); // the empty word between the dashes
    }
    try {
        GuiProperties::parseFontText("arial-12-Bold");
        ADD_FAILURE() << "Bold did not raise";
    } catch (const Poco::SyntaxException& e) {
        // Style words are matched exactly, so the capital makes it unknown, and the message names
        // the offending word.
        EXPECT_EQ(e.message(), "Bold");
    }
    // The dash at the end leaves an empty last word, which raises like the one between two dashes.
    EXPECT_THROW(GuiProperties::parseFontText("arial-12-"), Poco::SyntaxException);
}

TEST_F(StyleReadersTest, ReferencesExpandAcrossLayers)
{
    // The palette entry stands in another file, so the reference can be resolved only against all
    // layers together.
    skinFile("a.properties", "A.color = ${Palette.red}\n");
    skinFile("b.properties", "Palette.red = #FF0000\n");
    EXPECT_EQ(sheet().getColor("A", "color", VSTGUI::kBlackCColor), VSTGUI::kRedCColor);
}

} // namespace

namespace {

// Texts from outside (content and skin style files) never crash a reader: each answers or
// raises a Poco exception, which the view layer reports as a style error.
TEST_F(StyleReadersTest, HostileTextsAnswerOrRaiseAPocoException)
{
    // Covers markers with nothing after them, numbers beyond 32 bits, a float out of range, bytes
    // that are not UTF-8 and a reference that leads back to itself.
    const char* texts[] = {"#", "#FFFFFFFFFFFFFFFFFFFFFFFF", "-", "--", "@", "@-", "(", "(1,", "0x", "0xZ",
                           "99999999999999999999", "-99999999999999999999", "1e99999", "nan", "${X.loop}",
                           "(2147483648, -2147483649)", "\xff\xfe", "x-", "-12-"};
    // An entry that refers to itself. Expanding it has to end, or the test would hang or exhaust
    // the stack.
    std::string text = "X.loop = ${X.loop}\n";
    int i = 0;
    for (const char* t : texts)
        text += "H.k" + std::to_string(i++) + " = " + t + "\n";
    skinFile("h.properties", text);
    for (int k = 0; k < i; ++k) {
        const std::string key = std::string("k").append(std::to_string(k));
        // Catches Poco exceptions only. Any other exception leaves the lambda and fails the test.
        const auto attempt = [&](auto&& read) {
            try {
                read();
            } catch (const Poco::Exception&) {
                // reported as a style error by whoever drew
            }
        };
        attempt([&] { sheet().getColor("H", key, VSTGUI::kBlackCColor); });
        attempt([&] { sheet().getInt("H", key, 0); });
        attempt([&] { sheet().getFloat("H", key, 0.0f); });
        attempt([&] { sheet().getPoint("H", key, CPoint()); });
        attempt([&] { sheet().getRect("H", key, CRect()); });
        attempt([&] { sheet().getBool("H", key, false); });
        attempt([&] { sheet().getTextAlign("H", key, VSTGUI::kLeftText); });
        attempt([&] { sheet().getFont("H", key, FontRef()); });
        attempt([&] { sheet().getBitmap("H", key, nullptr); });
    }
    // k10 is the eleventh text, the twenty nines, so inserting a text before it would shift the
    // key. The answer is the largest 32-bit integer.
    EXPECT_EQ(sheet().getInt("H", "k10", 0), 2147483647); // clamped, as the scan would
}

} // namespace
