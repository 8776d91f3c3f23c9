/*
 * Checks how a Serializable turns itself into JSON text and files and back. Patch overrides write
 * and read and records what passes through readValue and the parse-error hook, so the tests can
 * tell the two input paths apart: text goes through readValue to read, while files go to read
 * directly. Malformed text is reported to the hook and malformed files are not, but the object
 * keeps its values in both cases.
 */
#include <gtest/gtest.h>

#include "framework/json/Serializable.h"
#include "support/TempDir.h"

#include <fstream>
#include <iterator>

namespace {

// A small object with a name and a level; `read` refuses values without a string "name".
class Patch : public Sunfold::Serializable {
public:
    std::string name = "init";
    double level = 0.5;
    std::vector<std::string> parseErrors;
    int readValueCalls = 0;
    bool writeNothing = false;

    void write(picojson::value& v) override
    {
        // Leaves v as the caller prepared it, which exposes the starting value: an empty object in
        // toString, null in saveToFile.
        if (writeNothing)
            return;
        picojson::object o;
        o["name"] = picojson::value(name);
        o["level"] = picojson::value(level);
        v = picojson::value(std::move(o));
    }

    bool read(const picojson::value& v) override
    {
        // The name is checked before either field is assigned, so a value without one leaves the
        // object as it was.
        if (!v.get("name").is<std::string>())
            return false;
        name = v.get("name").get<std::string>();
        level = v.get("level").get<double>();
        return true;
    }

    bool readValue(const picojson::value& v) override
    {
        ++readValueCalls;
        return Serializable::readValue(v);
    }

    bool jonParseError(const std::string& message) override
    {
        parseErrors.push_back(message);
        return Serializable::jonParseError(message);
    }
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Serializable, ToStringStartsFromAnEmptyObject)
{
    Patch p;
    p.writeNothing = true;
    EXPECT_EQ(p.toString(), "{\n\n}");
    p.writeNothing = false;
    // The keys come out sorted because a picojson object is a std::map, so "level" precedes "name"
    // although write sets it second.
    EXPECT_EQ(p.toString(), "{\n\t\"level\":0.50000000,\n\t\"name\":\"init\"\n}");
}

TEST(Serializable, FromStringReadsThroughReadValue)
{
    Patch p;
    EXPECT_TRUE(p.fromString(R"({"name":"Bright","level":0.25})"));
    EXPECT_EQ(p.name, "Bright");
    EXPECT_EQ(p.level, 0.25);
    EXPECT_EQ(p.readValueCalls, 1);
    EXPECT_FALSE(p.fromString(R"({"level":0.75})")); // refused by read
}

TEST(Serializable, FromStringOfEmptyTextIsFalseWithoutAnError)
{
    Patch p;
    EXPECT_FALSE(p.fromString(""));
    EXPECT_TRUE(p.parseErrors.empty());
    EXPECT_EQ(p.readValueCalls, 0);
}

TEST(Serializable, FromStringPassesParseErrorsToTheHookAndChangesNothing)
{
    Patch p;
    EXPECT_FALSE(p.fromString("{\"name\":\"x\",\n\"level\":1.0.0}"));
    ASSERT_EQ(p.parseErrors.size(), 1u);
    EXPECT_EQ(p.parseErrors[0], "syntax error at line 2 near: 1.0.0}");
    EXPECT_EQ(p.readValueCalls, 0);
    EXPECT_EQ(p.name, "init");
    EXPECT_EQ(Sunfold::Serializable::parseErrorText(p.parseErrors[0]),
              "Serializable::jonParseError: syntax error at line 2 near: 1.0.0}");
}

TEST(Serializable, SavesAndLoadsFiles)
{
    KrvTest::TempDir dir;
    const std::string path = dir.file("patch.json");
    {
        // The inner block closes the stream, so the old text is on disk before the save replaces
        // it.
        std::ofstream old(path);
        old << "a much longer text that the save must replace entirely, not overwrite in part";
    }
    Patch out;
    out.name = "Line\nbreak";
    out.level = -1.5;
    out.saveToFile(path);
    EXPECT_EQ(fileText(path), out.toString());

    Patch in;
    EXPECT_TRUE(in.loadFromFile(path));
    EXPECT_EQ(in.name, "Line\nbreak");
    EXPECT_EQ(in.level, -1.5);
    EXPECT_EQ(in.readValueCalls, 0); // files go to read directly
}

TEST(Serializable, SaveStartsFromNull)
{
    KrvTest::TempDir dir;
    Patch p;
    p.writeNothing = true;
    p.saveToFile(dir.file("null.json"));
    EXPECT_EQ(fileText(dir.file("null.json")), "null");
}

TEST(Serializable, FileFailuresAreQuietAndChangeNothing)
{
    KrvTest::TempDir dir;
    Patch p;
    p.saveToFile(dir.file("no/such/folder/patch.json")); // nothing written, nothing thrown
    // Saving does not create missing parent folders.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));

    EXPECT_FALSE(p.loadFromFile(dir.file("missing.json")));
    {
        std::ofstream bad(dir.file("bad.json"));
        // The object is never closed, so parsing fails after a complete member has been seen; name
        // must still be "init" afterwards.
        bad << "{\"name\":\"x\",";
    }
    EXPECT_FALSE(p.loadFromFile(dir.file("bad.json")));
    EXPECT_TRUE(p.parseErrors.empty()); // file errors are not reported
    EXPECT_EQ(p.name, "init");
}
