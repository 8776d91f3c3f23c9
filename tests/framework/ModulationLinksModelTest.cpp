/*
 * Exercises a model that keeps modulation links as JSON rows with short keys and translates them
 * into link settings. Rows come in through addLink or read, are changed by setters that take a row
 * index, and leave through write. The two helpers turn JSON text into a value and a model back
 * into text, so a test can compare a whole state as one string. A row made by addLink and a stored
 * row that lacks its keys have different defaults, and the tests keep the two apart. A read that
 * succeeds also announces the row count through sizeChanged.
 */
#include <gtest/gtest.h>

#include "framework/json/JsonWriter.h"
#include "framework/modulation/ModulationLinksModel.h"
#include "framework/thread/MainThread.h"

#include <Poco/Delegate.h>

namespace {

// A parse error is recorded as a failure but does not stop the test, so the caller goes on with
// whatever value the parser left.
picojson::value parsedLinks(const std::string& text)
{
    picojson::value v;
    const std::string error = picojson::parse(v, text);
    EXPECT_EQ(error, "") << text;
    return v;
}

// Equal texts from here mean equal keys, key order and number format, which is stricter than
// comparing getters.
std::string textOf(Sunfold::ModulationLinksModel& model)
{
    picojson::value v;
    model.write(v);
    return Sunfold::toJsonText(v);
}

// A new link is enabled with amount 1, so it acts at once; a stored row without these keys reads
// as disabled with amount 0.
TEST(ModulationLinksModel, NewRowHasTheLinkDefaults)
{
    Sunfold::ModulationLinksModel model;
    EXPECT_EQ(model.getNumRows(), 0);
    const std::size_t row = model.addLink();
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(model.getNumRows(), 1);
    EXPECT_EQ(model.getTargetUid(row), "");
    EXPECT_EQ(model.getTargetParameter(row), 0);
    EXPECT_EQ(model.getSourceOutput(row), 0);
    const Sunfold::ModulationLinkSettings s = model.getLinkSettings(row);
    EXPECT_TRUE(s.enabled);
    EXPECT_FLOAT_EQ(s.amount, 1.0f);
    EXPECT_FLOAT_EQ(s.min, 0.0f);
    EXPECT_FLOAT_EQ(s.max, 1.0f);
    EXPECT_EQ(s.mode, 0);
    EXPECT_FALSE(s.once);
    // The output 0 read above is therefore the fallback for an absent key and not a stored number.
    EXPECT_FALSE(model.rows()[0].contains("s")) << "a new row has no output key";
}

TEST(ModulationLinksModel, MissingKeysAndNonObjectRowsReadAsDefaults)
{
    Sunfold::ModulationLinksModel model;
    // The first three rows are an empty object, a number and a string, and must read alike. The
    // maximum falls back to 1 and not 0, so the range stays 0 to 1. The last row shows that keys
    // which are present win over the defaults.
    ASSERT_TRUE(model.read(parsedLinks(R"([{}, 7, "x", {"k": 0.5, "p": 3, "s": 2, "e": true}])")));
    for (std::size_t row : {0u, 1u, 2u}) {
        const Sunfold::ModulationLinkSettings s = model.getLinkSettings(row);
        EXPECT_FALSE(s.enabled);
        EXPECT_FLOAT_EQ(s.amount, 0.0f);
        EXPECT_FLOAT_EQ(s.min, 0.0f);
        EXPECT_FLOAT_EQ(s.max, 1.0f);
        EXPECT_EQ(s.mode, 0);
        EXPECT_FALSE(s.once);
        EXPECT_EQ(model.getTargetUid(row), "");
    }
    EXPECT_EQ(model.getTargetParameter(3), 3);
    EXPECT_EQ(model.getSourceOutput(3), 2);
    EXPECT_FLOAT_EQ(model.getAmount(3), 0.5f);
    // A setter on a row that is not an object makes it one.
    model.setAmount(1, 0.25f);
    EXPECT_FLOAT_EQ(model.getAmount(1), 0.25f);
}

TEST(ModulationLinksModel, IndicesOutsideTheRowsAreHarmless)
{
    Sunfold::ModulationLinksModel model;
    model.addLink();
    model.setAmount(5, 0.3f);
    // The largest index there is: a bounds check written as row + 1 > size would wrap to 0 and let
    // it through.
    model.setTargetUid(static_cast<std::size_t>(-1), "x");
    model.removeLink(9);
    EXPECT_EQ(model.getNumRows(), 1);
    // A row that does not exist reads like a row without keys (amount 0, maximum 1), not like a
    // new link.
    EXPECT_FLOAT_EQ(model.getAmount(5), 0.0f);
    EXPECT_FLOAT_EQ(model.getMax(5), 1.0f);
    EXPECT_EQ(model.getTargetUid(5), "");
    EXPECT_EQ(model.getRow(1), nullptr);
    EXPECT_FLOAT_EQ(model.getAmount(0), 1.0f);
}

TEST(ModulationLinksModel, LegacyModeFlagBecomesTheMode)
{
    Sunfold::ModulationLinksModel model;
    // The flag wins over a stored mode: the second row has "t" 3 but "b" false, and ends with mode
    // 0.
    ASSERT_TRUE(model.read(parsedLinks(R"([{"b": true, "uid": "a"}, {"b": false, "t": 3}, {"t": 2}])")));
    EXPECT_EQ(model.getMode(0), 1);
    EXPECT_EQ(model.getMode(1), 0);
    EXPECT_EQ(model.getMode(2), 2) << "rows without the flag are left as they are";
    for (std::size_t row = 0; row < 3; ++row)
        EXPECT_FALSE(model.rows()[row].contains("b"));
}

TEST(ModulationLinksModel, ReadRefusesAnythingButAnArray)
{
    Sunfold::ModulationLinksModel model;
    model.addLink();
    model.setTargetUid(0, "keep");
    // The refused object holds a "uid" of its own, so a partial read would show up as "other" in
    // row 0.
    EXPECT_FALSE(model.read(parsedLinks(R"({"uid": "other"})")));
    EXPECT_FALSE(model.read(picojson::value()));
    ASSERT_EQ(model.getNumRows(), 1);
    EXPECT_EQ(model.getTargetUid(0), "keep");
}

struct SizeLog {
    std::vector<int> sizes;
    void on(const void*, const int& rows) { sizes.push_back(rows); }
};

TEST(ModulationLinksModel, ReadAnnouncesTheRowCountToListWidgets)
{
    Sunfold::ModulationLinksModel model;
    SizeLog log;
    model.sizeChanged += Poco::delegate(&log, &SizeLog::on);
    Sunfold::MainThread::Lock main;
    model.addLink();
    EXPECT_TRUE(log.sizes.empty()) << "only read announces";
    ASSERT_TRUE(model.read(parsedLinks("[{}, {}, {}]")));
    // One announcement with the final count, not one for each row added on the way.
    EXPECT_EQ(log.sizes, std::vector<int>{3});
    EXPECT_FALSE(model.read(parsedLinks("{}")));
    EXPECT_EQ(log.sizes.size(), 1u);
    // The log is declared after the model and so destroyed before it; the event must not be left
    // with a delegate to a dead object.
    model.sizeChanged -= Poco::delegate(&log, &SizeLog::on);
}

TEST(ModulationLinksModel, OldTargetKeyIsReadUntilANewOneIsSet)
{
    Sunfold::ModulationLinksModel model;
    ASSERT_TRUE(model.read(parsedLinks(R"([{"d": "old"}])")));
    EXPECT_EQ(model.getTargetUid(0), "old");
    EXPECT_TRUE(model.hasLinkToTarget("old"));
    model.setTargetUid(0, "new");
    EXPECT_EQ(model.getTargetUid(0), "new");
    EXPECT_FALSE(model.hasLinkToTarget("old"));
    // The old key stays in the row but no longer counts, so the search for "old" above must not
    // find it.
    EXPECT_TRUE(model.rows()[0].contains("d"));
}

TEST(ModulationLinksModel, RemovesTheLinksOfOneTargetKeepingTheOrder)
{
    Sunfold::ModulationLinksModel model;
    const char* targets[] = {"a", "gone", "b", "gone", "c"};
    for (std::size_t i = 0; i < 5; ++i) {
        model.addLink();
        model.setTargetUid(i, targets[i]);
        // The parameter records the original position: row 2 showing 4 after the removal proves
        // that the whole row moved up and not just its target.
        model.setTargetParameter(i, static_cast<int>(i));
    }
    EXPECT_EQ(model.removeLinksToTarget("gone"), 2u);
    ASSERT_EQ(model.getNumRows(), 3);
    EXPECT_EQ(model.getTargetUid(0), "a");
    EXPECT_EQ(model.getTargetUid(1), "b");
    EXPECT_EQ(model.getTargetUid(2), "c");
    EXPECT_EQ(model.getTargetParameter(2), 4);
    EXPECT_EQ(model.removeLinksToTarget("gone"), 0u);

    model.removeLink(0);
    EXPECT_EQ(model.getTargetUid(0), "b");
}

TEST(ModulationLinksModel, RowsWrittenAndReadBackAreByteIdentical)
{
    Sunfold::ModulationLinksModel model;
    model.addLink();
    model.setTargetUid(0, "osc1");
    model.setTargetParameter(0, 4);
    model.setAmount(0, 0.3f);
    model.setMin(0, 0.1f);
    model.setMax(0, 0.9f);
    model.setMode(0, 2);
    model.setOnce(0, true);
    model.setEnabled(0, false);
    model.addLink();
    // Put into the row directly; emplace adds a key only where there is none, which holds for a
    // new row.
    model.getRow(1)->emplace("s", picojson::value(std::int32_t(3)));
    const std::string first = textOf(model);

    Sunfold::ModulationLinksModel copy;
    ASSERT_TRUE(copy.read(parsedLinks(first)));
    // The numbers went through decimal text once, so the second writing must not round them any
    // further.
    EXPECT_EQ(textOf(copy), first);
    EXPECT_FLOAT_EQ(copy.getAmount(0), 0.3f);
    EXPECT_FLOAT_EQ(copy.getMin(0), 0.1f);
    EXPECT_EQ(copy.getSourceOutput(1), 3);

    // Rows of another writer, keys and all, come back as they were.
    const std::string stored =
        "[{\n\t\"M\":1.00000000,\n\t\"e\":true,\n\t\"k\":0.50000000,\n\t\"m\":0.00000000,\n\t\"o\":false,\n"
        "\t\"p\":7,\n\t\"s\":1,\n\t\"t\":1,\n\t\"uid\":\"lfo\",\n\t\"x\":\"extra\"\n}]";
    // The text is already in the writer's form: keys in byte order, which puts "M" first,
    // fractions with eight decimals and whole numbers without. The "x" entry checks that a key the
    // model has no use for is kept.
    Sunfold::ModulationLinksModel other;
    ASSERT_TRUE(other.read(parsedLinks(stored)));
    EXPECT_EQ(textOf(other), stored);
}

TEST(ModulationLinksModel, LinkModelCarriesTheRowAndItsSource)
{
    Sunfold::ModulationLinksModel model;
    model.addLink();
    model.setTargetUid(0, "fx");
    model.setTargetParameter(0, 5);
    model.setMode(0, 3);
    // The row does not name its source, so the caller passes it in.
    const Sunfold::ModulationLinkModel m = model.getLinkModel(0, "lfo1");
    EXPECT_EQ(m.source, "lfo1");
    EXPECT_EQ(m.target, "fx");
    EXPECT_EQ(m.parameter, 5);
    EXPECT_EQ(m.output, 0);
    EXPECT_EQ(m.mode, 3);
    EXPECT_TRUE(m.enabled);
    EXPECT_FLOAT_EQ(m.amount, 1.0f);
}

} // namespace
