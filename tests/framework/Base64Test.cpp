/*
 * Checks Sunfold::base64Encode and base64Decode against fixed texts, the line layout and round
 * trips. The encoder puts a CRLF after each full line of 72 characters, which holds 54 input
 * bytes. The decoder skips blanks and line breaks, and throws Poco::DataFormatException on a
 * foreign character or an incomplete last group of one character.
 */
#include <gtest/gtest.h>

#include "framework/util/Base64.h"

#include <Poco/Exception.h>

namespace {

// Makes repeatable test bytes, beginning 11, 48, 85. As 37 is odd, no value repeats within 256
// bytes, so a lost or swapped byte shows in a comparison.
std::string bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

} // namespace

TEST(Base64, KnownTexts)
{
    EXPECT_EQ(Sunfold::base64Encode(""), "");
    EXPECT_EQ(Sunfold::base64Encode("f"), "Zg==");
    EXPECT_EQ(Sunfold::base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Sunfold::base64Encode("foo"), "Zm9v");
    // These bits split into the values 62, 63 and 60, which covers the two characters that are
    // neither letters nor digits.
    EXPECT_EQ(Sunfold::base64Encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(Sunfold::base64Decode("Zm9vYmFy"), "foobar");
}

TEST(Base64, BreaksLinesAfterEvery72Characters)
{
    // 53 bytes also fill 72 characters, but the last group is padded, so no break follows. 54
    // bytes end in a complete group and get one.
    const struct {
        std::size_t length;
        std::vector<std::size_t> lineLengths; // lengths of the CRLF-separated pieces
        std::size_t padding;
    } cases[] = {
        {3, {4}, 0},
        {53, {72}, 1},
        {54, {72, 0}, 0},      // complete groups end on the line: a break, nothing after it
        {55, {72, 4}, 2},
        {56, {72, 4}, 1},
        {108, {72, 72, 0}, 0},
        {110, {72, 72, 4}, 1},
    };
    for (const auto& c : cases) {
        const std::string text = Sunfold::base64Encode(bytes(c.length));
        std::vector<std::size_t> pieces;
        std::size_t start = 0;
        for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
            pieces.push_back(at - start);
        // The rest after the last break. It is empty when the text ends with CRLF, hence the zeros
        // in the table.
        pieces.push_back(text.size() - start);
        EXPECT_EQ(pieces, c.lineLengths) << c.length;
        // For 55 bytes the text has 78 characters and the last one that is not '=' is at index 75:
        // 78 - 75 = 3, two padding characters plus one.
        EXPECT_EQ(text.size() - text.find_last_not_of('='), c.padding + 1) << c.length;
        EXPECT_EQ(text.find('\n'), text.find('\r') == std::string::npos ? std::string::npos : text.find('\r') + 1);
    }
}

TEST(Base64, DecodesItsOwnOutputForEveryLength)
{
    // The range takes in all three remainders of a group and the line ends at 54, 108, 162 and 216
    // bytes.
    for (std::size_t n = 0; n <= 220; ++n) {
        const std::string original = bytes(n);
        EXPECT_EQ(Sunfold::base64Decode(Sunfold::base64Encode(original)), original) << n;
    }
}

TEST(Base64, SkipsBlanksAndRejectsForeignCharacters)
{
    EXPECT_EQ(Sunfold::base64Decode(" Zm9v\tYm\r\nFy "), "foobar");
    EXPECT_THROW(Sunfold::base64Decode("Zm9v*mFy"), Poco::DataFormatException);
    // A foreign character after more bytes than a string holds in place: what was decoded is
    // freed (a string built from the decoder's iterators leaked it in the clang build).
    EXPECT_THROW(Sunfold::base64Decode(std::string(400, 'A') + "!"), Poco::DataFormatException);
}

TEST(Base64, ALoneLastCharacterIsNoBase64)
{
    EXPECT_EQ(Sunfold::base64Decode("Zg=="), "f");
    EXPECT_EQ(Sunfold::base64Decode("Zm8="), "fo");
    // One character carries six bits, too few for a byte. The same holds for a fifth character
    // after a complete group.
    EXPECT_THROW(Sunfold::base64Decode("A"), Poco::DataFormatException);
    EXPECT_THROW(Sunfold::base64Decode("Zm9vY"), Poco::DataFormatException);
    EXPECT_EQ(Sunfold::base64Decode(""), "");
}
