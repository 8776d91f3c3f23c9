/*
 * Pins down the exact text the JSON writer produces, what the reader accepts and refuses, and how
 * values and objects behave in between. Many tests run a table of cases through toJsonText or
 * picojson::parse and compare with a literal, and several feed one into the other so that text and
 * value check each other. The helpers split the two outcomes of a read: parsed expects an empty
 * error text and hands back the value, parseError hands back the error text. Integers and reals
 * are distinct kinds throughout, so an expected value built from 1 does not equal one built from
 * 1.0.
 */
#include <gtest/gtest.h>

#include "framework/json/Json.h"
#include "framework/json/JsonWriter.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>

using picojson::array;
using picojson::object;
using picojson::value;

namespace {

// A failed read is recorded without ending the test, as the fatal ASSERT macros need a function
// returning void. The caller then goes on with v, which a failed read leaves as the null it
// started as.
value parsed(const std::string& text)
{
    value v;
    const std::string err = picojson::parse(v, text);
    EXPECT_EQ(err, "") << "for " << text;
    return v;
}

std::string parseError(const std::string& text)
{
    value v;
    return picojson::parse(v, text);
}

// A key listed twice would keep its first value here, the opposite of what the reader does with
// repeated keys, so expected objects should name each key once.
value objectOf(std::initializer_list<std::pair<const std::string, value>> members) { return value(object(members)); }

} // namespace

namespace picojson {
// GoogleTest finds this by argument-dependent lookup, which is why it has to sit in the namespace
// of value. Failed comparisons then show JSON text, in which two reals that differ only past the
// eighth decimal look alike.
void PrintTo(const value& v, std::ostream* os) { *os << Sunfold::toJsonText(v); }
} // namespace picojson

// ---------------------------------------------------------------------------------------------
// Writer

TEST(JsonWriter, WritesTheDocumentedExampleByteForByte)
{
    // The keys are given as b, a and come out sorted. Only objects add a tab and line breaks: c
    // sits two objects deep and gets two tabs, though an array lies between them.
    const value v = objectOf({{"b", value(true)}, {"a", value(array{value(1.5), objectOf({{"c", value()}})})}});
    EXPECT_EQ(Sunfold::toJsonText(v), "{\n"
                                      "\t\"a\":[1.50000000,{\n"
                                      "\t\t\"c\":null\n"
                                      "\t}],\n"
                                      "\t\"b\":true\n"
                                      "}");
}

TEST(JsonWriter, FormatsNumbersWithEightDecimalsAndIntegersPlain)
{
    // Reals are rounded at the eighth decimal, so 2/3 ends in 7, and are written in full without
    // an exponent. Integers carry no decimal point, which is what lets them read back as integers.
    // NaN has no form in JSON and comes out as zero.
    const struct {
        value v;
        const char* text;
    } cases[] = {
        {value(0.1), "0.10000000"},
        {value(-0.5), "-0.50000000"},
        {value(1e20), "100000000000000000000.00000000"},
        {value(std::nan("")), "0.00000000"},
        {value(0.0), "0.00000000"},
        {value(1.0 / 3.0), "0.33333333"},
        {value(123456.789), "123456.78900000"},
        {value(2.0 / 3.0), "0.66666667"},
        {value(-3), "-3"},
        {value(INT32_MIN), "-2147483648"},
        {value(INT32_MAX), "2147483647"},
        {value(false), "false"},
        {value(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sunfold::toJsonText(c.v), c.text);
}

TEST(JsonWriter, WritesInfinityAsTheLargestFiniteNumberThatReadsBack)
{
    for (double inf : {HUGE_VAL, -HUGE_VAL}) {
        const std::string text = Sunfold::toJsonText(value(inf));
        // The last nine characters are the point and eight zeros, so even this text of 309 leading
        // digits keeps the form of a real and reads back as one rather than as a clamped integer.
        EXPECT_EQ(text.substr(text.size() - 9), ".00000000");
        const value back = parsed(text);
        ASSERT_TRUE(back.is<double>());
        EXPECT_EQ(back.get<double>(), inf > 0 ? DBL_MAX : -DBL_MAX);
    }
}

TEST(JsonWriter, EscapesStringsByTheTable)
{
    const struct {
        // The cases with control bytes give their length explicitly, since a string made from the
        // bare literal "\0" would stop at the zero byte and be empty.
        std::string in;
        const char* out;
    } cases[] = {
        {"a\tb/c", R"("a\tb\/c")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        {std::string("\x01", 1), R"("\u0001")"},
        {std::string("\x1f\x7f", 2), R"("\u001f\u007f")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\xc3\xa9 ~", "\"\xc3\xa9 ~\""}, // UTF-8 and plain ASCII unchanged
        {"", R"("")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sunfold::toJsonText(value(c.in)), c.out);
}

TEST(JsonWriter, EscapesKeysToo)
{
    EXPECT_EQ(Sunfold::toJsonText(objectOf({{"a/b", value(1)}})), "{\n\t\"a\\/b\":1\n}");
}

TEST(JsonWriter, WritesEmptyContainersAndIndentsNestedObjects)
{
    // The line break after the opening brace and the one before the closing brace are both written
    // even with no members between them, which leaves an empty line. Arrays have no line breaks of
    // their own.
    EXPECT_EQ(Sunfold::toJsonText(value(object())), "{\n\n}");
    EXPECT_EQ(Sunfold::toJsonText(value(array())), "[]");
    // An empty object inside an object: its closing brace carries one tab.
    EXPECT_EQ(Sunfold::toJsonText(objectOf({{"e", value(object())}})), "{\n\t\"e\":{\n\n\t}\n}");
    // A member object inside a member object: members with two tabs, its brace with one.
    EXPECT_EQ(Sunfold::toJsonText(objectOf({{"o", objectOf({{"i", objectOf({{"x", value(1)}})}})}})),
              "{\n\t\"o\":{\n\t\t\"i\":{\n\t\t\t\"x\":1\n\t\t}\n\t}\n}");
    // Objects inside a top-level array start from no indentation.
    EXPECT_EQ(Sunfold::toJsonText(value(array{objectOf({{"x", value(1)}}), objectOf({})})),
              "[{\n\t\"x\":1\n},{\n\n}]");
}

TEST(JsonWriter, OrdersMembersByBytes)
{
    // Bytes compare as unsigned: B is 0x42, a is 0x61, b is 0x62, and the first byte of the
    // accented letter is 0xC3, so it comes last. A comparison of signed characters would put it
    // first.
    const value v = objectOf({{"b", value(1)}, {"B", value(2)}, {"\xc3\xa9", value(3)}, {"a", value(4)}});
    EXPECT_EQ(Sunfold::toJsonText(v), "{\n\t\"B\":2,\n\t\"a\":4,\n\t\"b\":1,\n\t\"\xc3\xa9\":3\n}");
}

TEST(JsonWriter, StreamWriterGivesTheSameBytesForLargeDocuments)
{
    array layers;
    for (int i = 0; i < 3000; ++i)
        layers.push_back(objectOf({{"gain", value(i * 0.25)}, {"name", value("layer " + std::to_string(i))}}));
    const value v = objectOf({{"layers", value(layers)}, {"id", value(7)}});
    std::ostringstream out;
    Sunfold::writeJsonToStream(v, out);
    // Guards the test itself: if the entries were made shorter, a document of 64 KiB or less would
    // fail here instead of quietly weakening the comparison below.
    EXPECT_GT(out.str().size(), 64u * 1024u);
    EXPECT_EQ(out.str(), Sunfold::toJsonText(v));
    EXPECT_EQ(v.serialize(), out.str());
}

// The stream writer hands its text on through a fixed buffer, and a piece longer than the buffer
// goes out directly: whatever the pieces, the stream gets the bytes of the text writer, and a
// write after a very large one (whose buffer is not kept) or a small one starts clean.
TEST(JsonWriter, StreamAndTextWritersAgreeAcrossBufferSizes)
{
    const std::string plainRun(200 * 1024, 'p');
    std::string escapes;
    // Three rounds add six characters that are written as sixteen: eight for the slash and control
    // byte, then four for each quote and tab. The 100000 raw bytes thus grow to 266668, so the
    // length of the input says little about the length of the output.
    for (int i = 0; i < 50000; ++i)
        escapes += (i % 3 == 0) ? "/\x01" : "\"\t";
    array manySmall;
    // Integers and reals alternate, and the reals come out as whole numbers such as 1.00000000, so
    // the read back also checks that the decimals alone keep the two kinds apart.
    for (int i = 0; i < 20000; ++i)
        manySmall.push_back(value(i % 2 ? value(i) : value(i * 0.5)));
    // The loop starts at 1 and so wraps the innermost number in max_depth - 1 objects. That stays
    // within the reader's limit, which the read back below relies on. The 300 bytes at each level
    // make text on the way out of the nesting as well.
    value deep = value(1);
    for (int i = 1; i < picojson::max_depth; ++i)
        deep = objectOf({{"d", deep}, {"n", value(std::string(300, 'n'))}});
    const struct {
        const char* name;
        value v;
    } cases[] = {
        {"a string longer than the stream's buffer", objectOf({{"s", value(plainRun)}, {"t", value("tail")}})},
        {"a string of escapes growing past the buffer", array{value("head"), value(escapes)}},
        {"many short values", value(manySmall)},
        {"objects nested as deep as the reader takes", deep},
        {"a text above the kept buffer's size", value(std::string(9 * 1024 * 1024, 'k'))},
        {"a short text after the large ones", objectOf({{"a", value(1)}})},
    };
    // The order of the table matters: the short text has to follow the 9 MiB one to show that
    // nothing of the large write is left over.
    for (const auto& c : cases) {
        const std::string text = Sunfold::toJsonText(c.v);
        std::ostringstream out;
        Sunfold::writeJsonToStream(c.v, out);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a failure, and
        // some are megabytes long. The name of the case is enough to find it.
        EXPECT_TRUE(out.str() == text) << c.name;
        value back;
        EXPECT_EQ(picojson::parse(back, text), "") << c.name;
        EXPECT_TRUE(back == c.v) << c.name;
    }
}

// A stream that writes JSON itself while taking a piece, as a logging stream might: the inner
// write takes a buffer of its own and neither text is disturbed.
TEST(JsonWriter, StreamThatWritesJsonItselfGetsBothTextsWhole)
{
    class EchoingBuffer : public std::stringbuf {
    public:
        std::string inner;

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            // Runs while the outer write is still in progress and before its piece is stored, so a
            // buffer shared by both writes would be overwritten before the outer bytes were safely
            // copied.
            inner += Sunfold::toJsonText(objectOf({{"piece", value(static_cast<std::int32_t>(n))}}));
            return std::stringbuf::xsputn(s, n);
        }
    };
    array items;
    for (int i = 0; i < 30000; ++i)
        items.push_back(value("item " + std::to_string(i)));
    const value v(items);
    EchoingBuffer buffer;
    std::ostream out(&buffer);
    Sunfold::writeJsonToStream(v, out);
    EXPECT_TRUE(buffer.str() == Sunfold::toJsonText(v));
    EXPECT_EQ(buffer.inner.rfind("{\n\t\"piece\":", 0), 0u);
    value piece;
    // The inner texts stand end to end, one for each piece taken. The reader stops after the first
    // complete value, so further ones behind it are no error.
    EXPECT_EQ(picojson::parse(piece, buffer.inner), "");
}

TEST(JsonWriter, WriteReadWriteGivesIdenticalText)
{
    // Already in the writer's own form: keys in byte order, eight decimals, tabs, escaped slashes.
    // Text in another form would not survive unchanged, as 0.5 would come back as 0.50000000.
    const std::string text = "{\n"
                             "\t\"fx\":[{\n"
                             "\t\t\"id\":\"@Chorus\",\n"
                             "\t\t\"params\":[0.50000000,1.00000000,-0.25000000]\n"
                             "\t},{\n"
                             "\n"
                             "\t}],\n"
                             "\t\"name\":\"Init \\/ \\\"patch\\\" \\u0001\",\n"
                             "\t\"on\":false,\n"
                             "\t\"uid\":-12,\n"
                             "\t\"x\":null\n"
                             "}";
    const value v = parsed(text);
    EXPECT_EQ(Sunfold::toJsonText(v), text);
    EXPECT_EQ(parsed(Sunfold::toJsonText(v)), v);
}

TEST(JsonWriter, ValuesReadBackWithTheirKindsAndRoundedNumbers)
{
    const value v = objectOf({{"r", value(2.0)}, {"i", value(2)}, {"third", value(1.0 / 3.0)}});
    const value back = parsed(Sunfold::toJsonText(v));
    EXPECT_TRUE(back.get("r").is<double>());
    EXPECT_TRUE(back.get("i").is<std::int32_t>());
    // Writing loses precision: 1/3 goes out as 0.33333333, and reading gives the double nearest to
    // that text, not the original. Only the kinds and the first eight decimals can be relied on.
    EXPECT_EQ(back.get("third").get<double>(), 0.33333333);
}

// ---------------------------------------------------------------------------------------------
// Reader

TEST(JsonReader, NumberRule)
{
    // A decimal point or an exponent makes a number real, so 1e3 is the real 1000.0 while 007 is
    // the integer 7. Integers outside the 32-bit range are clamped, neither refused nor turned
    // into reals: 3000000000 becomes 2147483647.
    const struct {
        const char* text;
        value expected;
    } cases[] = {
        {"42", value(42)},
        {"-0", value(0)},
        {"-0.0", value(-0.0)},
        {"2.0", value(2.0)},
        {"1.5e3", value(1500.0)},
        {"1.5E-1", value(0.15)},
        {"1e3", value(1000.0)},
        {"1E+2", value(100.0)},
        {"1e-7", value(1e-7)},
        {"-2e0", value(-2.0)},
        {"007", value(7)},
        {"3000000000", value(INT32_MAX)},
        {"-3000000000", value(INT32_MIN)},
        {"99999999999999999999999", value(INT32_MAX)},
        {"2147483647", value(INT32_MAX)},
        {"-2147483648", value(INT32_MIN)},
    };
    for (const auto& c : cases) {
        const value v = parsed(c.text);
        EXPECT_EQ(v.type(), c.expected.type()) << c.text;
        EXPECT_EQ(v, c.expected) << c.text;
    }
    const value list = parsed("[1, 2.0]");
    EXPECT_TRUE(list.get(0).is<std::int32_t>());
    EXPECT_EQ(list.get(0).get<std::int32_t>(), 1);
    EXPECT_TRUE(list.get(1).is<double>());
    EXPECT_EQ(list.get(1).get<double>(), 2.0);
}

TEST(JsonReader, RejectsNumbersTheConversionDoesNotConsume)
{
    // A malformed number is refused as a whole. 1-2 is not taken as 1 with -2 left over, although
    // the reader does stop after a complete first value.
    for (const char* text : {"1e", "1e3e", "1.0.0", "-", "1-2", "[1e+]", "{\"a\":1.2.3}", "1.5e", "+1", ".5e"}) {
        // Searching backwards from position 0 can match only at the start, so the next line tests
        // a prefix and leaves the rest of the message open.
        const std::string err = parseError(text);
        EXPECT_EQ(err.rfind("syntax error at line 1 near: ", 0), 0u) << text << " gave " << err;
    }
}

TEST(JsonReader, ReadsStringsWithEscapesAndUnicode)
{
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83c\udfb9")", "\xf0\x9f\x8e\xb9"}, // a surrogate pair joined
        {"\"\xc3\xa9\"", "\xc3\xa9"},
        {R"("\u0000")", std::string("\0", 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.text).get<std::string>(), c.expected) << c.text;
}

TEST(JsonReader, ErrorCasesReportTheLineAndTheRestOfIt)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "syntax error at line 1 near: "},
        {"   ", "syntax error at line 1 near: "},
        {"{\n\"a\":1,\n\"b\" 2}\nnext", "syntax error at line 3 near: 2}"},
        {"[1,\n\t2,\n\tx, 3]", "syntax error at line 3 near: x, 3]"},
        {"[1, tru]", "syntax error at line 1 near: tru]"},
        {"[1, 2", "syntax error at line 1 near: "},
        {"[1 2]", "syntax error at line 1 near: 2]"},
        {"{\"a\":1,}", "syntax error at line 1 near: }"},
        {"{a:1}", "syntax error at line 1 near: a:1}"},
        {"\"abc", "syntax error at line 1 near: "},
        {"\"a\tb\"", "syntax error at line 1 near: b\""}, // raw control byte, left out of the text
        {R"("\x")", "syntax error at line 1 near: x\""},
        {R"("\u12g4")", "syntax error at line 1 near: g4\""},
        {R"("\udc00")", R"(syntax error at line 1 near: \udc00")"},
        {R"("\ud800x")", R"(syntax error at line 1 near: \ud800x")"},
        {R"("\ud800\u0041")", R"(syntax error at line 1 near: \ud800\u0041")"},
        {"[1.5e3,\n 1e-e ]", "syntax error at line 2 near: 1e-e ]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

TEST(JsonReader, StopsAfterTheFirstValueAndKeepsTheLastOfRepeatedKeys)
{
    const std::string text = R"( {"k":1,"k":"two"} trailing [)";
    value v;
    // Starts non-empty so that the check after the read shows that success clears the error text.
    std::string err = "unset";
    const char* end = picojson::parse(v, text.data(), text.data() + text.size(), &err);
    EXPECT_EQ(err, "");
    // The returned pointer lies inside text, just past the first value, and the string's own
    // terminator ends the copy made here.
    EXPECT_EQ(std::string(end), " trailing [");
    EXPECT_EQ(v.get<object>().size(), 1u);
    EXPECT_EQ(v.get("k").get<std::string>(), "two");
}

// Arrays wait on one stack shared by every level, and members mostly arrive in key order: nested
// and interleaved containers must each get exactly their own elements, members in any order and
// repeated keys must end up as one sorted object with the last value.
TEST(JsonReader, NestedContainersGetTheirOwnElementsAndMembers)
{
    const struct {
        // Expected objects name each key once with its final value, since objectOf would keep the
        // first of a repeated key where the reader keeps the last: {"a":1,"b":2,"a":3} must give a
        // as 3.
        const char* text;
        value expected;
    } cases[] = {
        {"[[1,[2,3],[]],[[[4]]],5]",
         value(array{value(array{value(1), value(array{value(2), value(3)}), value(array{})}),
                     value(array{value(array{value(array{value(4)})})}),
                     value(5)})},
        {R"([{"a":[1,2],"b":[3]},[{"c":[]}],[6,{"d":[7,[8]]}]])",
         value(array{objectOf({{"a", value(array{value(1), value(2)})}, {"b", value(array{value(3)})}}),
                     value(array{objectOf({{"c", value(array{})}})}),
                     value(array{value(6), objectOf({{"d", value(array{value(7), value(array{value(8)})})}})})})},
        {R"({"c":1,"a":2,"b":3})", objectOf({{"a", value(2)}, {"b", value(3)}, {"c", value(1)}})},
        {R"({"b":1,"a":2,"b":3,"a":4,"c":5})", objectOf({{"a", value(4)}, {"b", value(3)}, {"c", value(5)}})},
        {R"({"a":1,"b":2,"a":3})", objectOf({{"a", value(3)}, {"b", value(2)}})},
        {R"({"B":1,"a":2,"é":3,"A":4})",
         objectOf({{"A", value(4)}, {"B", value(1)}, {"a", value(2)}, {"\xc3\xa9", value(3)}})},
    };
    for (const auto& c : cases) {
        const value v = parsed(c.text);
        EXPECT_EQ(v, c.expected) << c.text;
    }
    // A failure deep inside nested arrays leaves nothing behind for the next read.
    EXPECT_NE(parseError("[[1,2,[3,4,"), "");
    EXPECT_EQ(parsed("[[9],[8]]"), value(array{value(array{value(9)}), value(array{value(8)})}));
}

TEST(JsonReader, FailureLeavesTheTargetUnchanged)
{
    value v(5);
    const std::string text = "[1, 2";
    std::string err;
    // On failure the pointer returned is the start of the input, not the place where reading
    // stopped. That place can be learned only from the error text.
    EXPECT_EQ(picojson::parse(v, text.data(), text.data() + text.size(), &err), text.data());
    EXPECT_NE(err, "");
    EXPECT_EQ(v, value(5));
}

TEST(JsonReader, LimitsNestingDepth)
{
    auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
    };
    EXPECT_TRUE(parsed(nested(picojson::max_depth, '[', ']')).is<array>());
    // The message begins at the innermost opening bracket, the first one past the limit, so the
    // depth is checked on entering a container and not after reading it.
    EXPECT_EQ(parseError(nested(picojson::max_depth + 1, '[', ']')).rfind("syntax error at line 1 near: []]", 0), 0u);

    // Objects count towards the same limit as arrays: the message below begins at the innermost
    // {"a":1}, which is the one level too many.
    std::string objects;
    for (int i = 0; i < picojson::max_depth + 1; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(parseError(objects + "1" + std::string(picojson::max_depth + 1, '}')).rfind("syntax error at line 1 near: {\"a\":1}", 0), 0u);

    // Hostile input far beyond the limit fails cleanly instead of exhausting the stack.
    EXPECT_NE(parseError(nested(1000000, '[', ']')), "");
}

TEST(JsonReader, ReadsFromAStream)
{
    std::istringstream in("  {\"a\":[true,null]}");
    value v;
    EXPECT_EQ(picojson::parse(v, in), "");
    EXPECT_EQ(v, objectOf({{"a", value(array{value(true), value()})}}));
}

// ---------------------------------------------------------------------------------------------
// Value access

TEST(JsonValue, WrongTypedLookupsGiveDefaults)
{
    // get<T> never converts: a value of another kind gives the default of T, even between integers
    // and reals. Code that takes either kind of number has to use to_double or to_int.
    const value v = parsed(R"({"s":"text","i":3,"n":2.5,"b":true,"a":[1],"o":{"x":1},"z":null})");
    EXPECT_EQ(v.get("s").get<double>(), 0.0);
    EXPECT_EQ(v.get("s").get<std::int32_t>(), 0);
    EXPECT_FALSE(v.get("s").get<bool>());
    EXPECT_EQ(v.get("i").get<std::string>(), "");
    EXPECT_EQ(v.get("i").get<double>(), 0.0); // an integer is not a number
    EXPECT_EQ(v.get("n").get<std::int32_t>(), 0);
    EXPECT_TRUE(v.get("n").get<array>().empty());
    EXPECT_TRUE(v.get("a").get<object>().empty());
    EXPECT_TRUE(v.get("z").get<object>().empty());

    // Missing members and elements, and lookups in values of another kind, give a null value.
    EXPECT_TRUE(v.get("missing").is<picojson::null>());
    EXPECT_EQ(v.get("missing").get<double>(), 0.0);
    EXPECT_FALSE(v.get("missing").get<bool>());
    EXPECT_TRUE(v.get("a").get(1).is<picojson::null>());
    EXPECT_TRUE(v.get("a").get("x").is<picojson::null>());
    EXPECT_TRUE(v.get("o").get(0).is<picojson::null>());
    // A failed lookup gives a null value that can itself be looked into, so a chain of lookups
    // needs no check at each step.
    EXPECT_TRUE(v.get("s").get("x").get(3).is<picojson::null>());

    // Only contains tells a member that holds null from one that is missing, because get gives a
    // null value for both.
    EXPECT_TRUE(v.contains("z"));
    EXPECT_FALSE(v.contains("missing"));
    EXPECT_TRUE(v.get("a").contains(0));
    EXPECT_FALSE(v.get("a").contains(1));
    EXPECT_FALSE(v.get("s").contains("s"));
}

TEST(JsonValue, NumericConversionsAcceptBothNumberKinds)
{
    EXPECT_EQ(value(3).to_double(), 3.0);
    EXPECT_EQ(value(2.75).to_double(), 2.75);
    EXPECT_EQ(value("3").to_double(-1.0), -1.0);
    // Conversion to an integer cuts towards zero, so -2.75 gives -2, and clamps values out of
    // range. NaN and values that are not numbers give the fallback passed in, and text is not
    // parsed even when it spells a number.
    EXPECT_EQ(value(-2.75).to_int(), -2);
    EXPECT_EQ(value(1e12).to_int(), INT32_MAX);
    EXPECT_EQ(value(-1e12).to_int(), INT32_MIN);
    EXPECT_EQ(value(std::nan("")).to_int(9), 9);
    EXPECT_EQ(value().to_int(4), 4);
    EXPECT_TRUE(value(3).is_number());
    EXPECT_TRUE(value(2.75).is_number());
    EXPECT_FALSE(value("3").is_number());
    EXPECT_FALSE(value(true).is_number());
    EXPECT_FALSE(value().is_number());
}

TEST(JsonValue, MutableAccessTurnsOnlyNullIntoTheAskedKind)
{
    value v;
    // v starts as null, and asking for an object through a value that can be changed makes it one
    // in place, so a document can be built without setting its kind first.
    v.get<object>()["x"] = value(1);
    EXPECT_EQ(Sunfold::toJsonText(v), "{\n\t\"x\":1\n}");

    // A value of another kind is left alone; what is written to the default goes nowhere.
    value s("keep");
    s.get<array>().push_back(value(1));
    EXPECT_EQ(s, value("keep"));
    // What was pushed above must not show up in the default that the next mismatched access hands
    // out.
    EXPECT_TRUE(s.get<array>().empty());
}

// An object answers as a map of text to value would: the same members in the same byte order
// after any mix of insertions, overwrites and erasures, whatever order the keys come in.
TEST(JsonObject, AgreesWithAMapOverMixedEdits)
{
    // Chosen to strain the ordering: an empty key, keys that begin with another key, pairs that
    // differ only in case, and bytes at both ends of the range.
    const std::string keys[] = {"a", "B", "b", "ab", "", "\xc3\xa9", "z", "a\x01", "layers", "Layers", "\x7f"};
    // The fixed seed gives the same edits on every run, so a step number in a failure can be
    // reproduced. With 11 keys over 4000 steps, edits meet both present and absent keys.
    std::mt19937 random(43);
    object o;
    std::map<std::string, value> model;
    for (int step = 0; step < 4000; ++step) {
        const std::string& key = keys[random() % std::size(keys)];
        switch (random() % 5) {
        case 0:
            o[key] = value(step);
            model[key] = value(step);
            break;
        case 1:
            // insert leaves a member that exists as it is and reports false. The negative number
            // makes a wrong overwrite visible in the comparison after the switch.
            EXPECT_EQ(o.insert(object::value_type(key, value(-step))).second, model.insert({key, value(-step)}).second);
            break;
        case 2:
            EXPECT_EQ(o.insert_or_assign(key, value("s")).second, model.insert_or_assign(key, value("s")).second);
            break;
        case 3:
            EXPECT_EQ(o.erase(key), model.erase(key));
            break;
        default:
            EXPECT_EQ(o.count(key), model.count(key));
            if (o.find(key) != o.end()) {
                EXPECT_EQ(o.find(key)->second, model.find(key)->second);
            }
            break;
        }
        // Has to end the test on a mismatch: the loop below advances m once per member of o and
        // would run past the end of a smaller model.
        ASSERT_EQ(o.size(), model.size()) << "step " << step;
        auto m = model.begin();
        for (const auto& [k, v] : o) {
            ASSERT_EQ(k, m->first) << "step " << step;
            ASSERT_EQ(v, m->second) << "step " << step;
            ++m;
        }
    }
}

// Made from a list, a repeated key keeps its first value (as a map's insertion); made by the
// reader's rule from pairs in any order, its last.
TEST(JsonObject, RepeatedKeysKeepTheFirstFromAListAndTheLastFromPairs)
{
    const object listed{{"k", value(1)}, {"a", value(2)}, {"k", value(3)}};
    EXPECT_EQ(value(listed), objectOf({{"a", value(2)}, {"k", value(1)}}));

    std::vector<object::value_type> pairs;
    // Each value is the position of its pair, as size() is read before the pair is added: k0 c1 k2
    // a3 c4 k5. Keeping the last of each key leaves a3, c4 and k5.
    for (const char* k : {"k", "c", "k", "a", "c", "k"})
        pairs.emplace_back(k, value(static_cast<std::int32_t>(pairs.size())));
    EXPECT_EQ(value(object(std::move(pairs))), objectOf({{"a", value(3)}, {"c", value(4)}, {"k", value(5)}}));
}

// Members move when others are added, but what a member holds does not: a writer may keep a
// reference to a member's object or array while it adds more members around it.
TEST(JsonObject, AMembersContainerSurvivesInsertionsAroundIt)
{
    value state;
    object& members = state.get<object>();
    // Holds the member's object rather than the member, which may move. Adding params next already
    // tests this, since it sorts before pluginSettings, and so do the 200 keys added in the loop.
    object& settings = members["pluginSettings"].get<object>();
    array& params = members["params"].get<array>();
    for (int i = 0; i < 200; ++i)
        members["key" + std::to_string(i)] = value(i);
    settings["gain"] = value(0.5);
    params.push_back(value(1));
    EXPECT_EQ(state.get("pluginSettings").get("gain"), value(0.5));
    EXPECT_EQ(state.get("params").get(0), value(1));
    EXPECT_EQ(members.size(), 202u);
}

TEST(JsonValue, CopiesAreDeepAndEqualityComparesContent)
{
    value a = parsed(R"({"list":[1,{"k":"v"}]})");
    value b = a;
    // The change is made inside the object in the list, where a shallow copy would still share
    // storage with a.
    b.get<object>()["list"].get<array>()[1].get<object>()["k"] = value("changed");
    EXPECT_EQ(a.get("list").get(1).get("k").get<std::string>(), "v");
    EXPECT_NE(a, b);
    b = a;
    EXPECT_EQ(a, b);
    EXPECT_NE(value(1), value(1.0));

    value moved = std::move(b);
    EXPECT_EQ(moved, a);
}

TEST(JsonValue, ConstructsFromOtherIntegerTypesByClamping)
{
    EXPECT_EQ(value(std::int64_t(5)), value(5));
    // Narrowing by dropping high bits would give 0 here and -294967296 for the unsigned 4000000000
    // below. Clamping keeps the sign and the nearest value that fits.
    EXPECT_EQ(value(std::int64_t(1) << 40), value(INT32_MAX));
    EXPECT_EQ(value(std::uint32_t(4000000000u)), value(INT32_MAX));
    EXPECT_EQ(value(std::size_t(3)), value(3));
    EXPECT_TRUE(value(1.5f).is<double>());
    // A literal converts to bool more readily than to std::string under the overload rules, so
    // this makes sure that text does not end up as true.
    EXPECT_TRUE(value("text").is<std::string>());
}

TEST(JsonValue, EvaluatesAsBoolean)
{
    EXPECT_FALSE(value().evaluate_as_boolean());
    EXPECT_FALSE(value(0).evaluate_as_boolean());
    EXPECT_FALSE(value(0.0).evaluate_as_boolean());
    EXPECT_FALSE(value("").evaluate_as_boolean());
    EXPECT_TRUE(value(-1).evaluate_as_boolean());
    // Text counts by whether it is empty, not by the number it spells, so "0" is true while the
    // integer 0 is false. An empty array is true, unlike empty text.
    EXPECT_TRUE(value("0").evaluate_as_boolean());
    EXPECT_TRUE(value(array()).evaluate_as_boolean());
}
