// The plug-in's requests to the mini host: what is asked, what counts as an answer, and the exact
// text of the configuration it sends.
#include "gui/ioconfig/IoConfigExchange.h"

#include "framework/json/JsonWriter.h"
#include "tests/gui/ioconfig/FakeMiniHost.h"

#include <gtest/gtest.h>

namespace IoConfigTest {
namespace {

using Krv::IoConfigExchange;
using namespace MiniHost;

class IoConfigExchangeTest : public ::testing::Test {
protected:
    // The fake host is one static object, so answers and records from an earlier test would still
    // be there without this assignment.
    void SetUp() override { fakeHost() = FakeMiniHost(); }
    FakeMiniHost& host() { return fakeHost(); }
    FakeEffect effect;
};

// A reset reads the configuration from the host and sends that same configuration back, so the
// host's own key, nested values included, must come through unchanged.
TEST_F(IoConfigExchangeTest, ConfigurationTextListsTheKeysInByteOrderAndKeepsUnknownOnes)
{
    host().answers[kGetConfig] = readFixture("config.json");
    IoConfigExchange::resetAudioEngine(effect);

    // The read has to come before the send; the other order would send something the host never
    // gave.
    EXPECT_EQ(host().requests, (std::vector<VstIntPtr>{kGetConfig, kApplyConfig}));
    ASSERT_EQ(host().applied.size(), 1u);
    EXPECT_EQ(host().applied[0], "{\n"
                                 "\t\"audioOut\":7,\n"
                                 "\t\"bufferSize\":256,\n"
                                 "\t\"firstChannel\":2,\n"
                                 "\t\"hostOwn\":[1,\"two\",{\n\t\t\"x\":true\n\t}],\n"
                                 "\t\"internalMidiIn\":1,\n"
                                 "\t\"sampleRate\":48000,\n"
                                 "\t\"tempo\":96.50000000\n"
                                 "}");

    // The tempo goes in first but is written second, as keys are sorted. The integer 2 prints
    // bare, while the double 120.0 prints with eight decimals.
    picojson::value config{picojson::object()};
    config.get<picojson::object>()["tempo"] = picojson::value(120.0);
    config.get<picojson::object>()["audioOut"] = picojson::value(2);
    IoConfigExchange::applyConfig(effect, config);
    EXPECT_EQ(host().applied.back(), "{\n\t\"audioOut\":2,\n\t\"tempo\":120.00000000\n}");
}

TEST_F(IoConfigExchangeTest, UnansweredConfigurationIsAnEmptyObjectAndResetStillSends)
{
    // Two levels of optional keep two failures apart: an empty outer one sets no answer at all, an
    // empty inner one makes the host reply with a null pointer.
    struct Case {
        const char* what;
        std::optional<std::optional<std::string>> answer; // none: not answered
    };
    const Case cases[] = {
        {"not answered", std::nullopt},
        {"'KRV!' with a null text", std::optional<std::string>()},
        {"broken text", readFixture("config-broken.json")},
        {"not an object", std::string("[1, 2]")},
    };
    for (const Case& c : cases) {
        // Run again for each case, because a configuration sent in the previous round would break
        // the count of one below.
        SetUp();
        if (c.answer)
            host().answers[kGetConfig] = *c.answer;
        const picojson::value config = IoConfigExchange::queryConfig(effect);
        EXPECT_TRUE(config.is<picojson::object>()) << c.what;
        EXPECT_TRUE(config.get<picojson::object>().empty()) << c.what;
        IoConfigExchange::resetAudioEngine(effect);
        ASSERT_EQ(host().applied.size(), 1u) << c.what;
        // An empty object is still sent, with both line breaks between its braces.
        EXPECT_EQ(host().applied[0], "{\n\n}") << c.what;
    }
}

TEST_F(IoConfigExchangeTest, QueryReportsAnswerAndParseErrorSeparately)
{
    // The 5 is a marker: it must survive both an unanswered request and a text that does not
    // parse.
    picojson::value target(5);
    // Filled beforehand to show that the query clears an old error even when nobody answers.
    std::string error = "stale";
    EXPECT_FALSE(IoConfigExchange::query(effect, kGetConfig, target, &error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(target, picojson::value(5));

    host().answers[kGetConfig] = readFixture("config-broken.json");
    // True means only that the host answered; whether the text parsed is told by the error alone.
    EXPECT_TRUE(IoConfigExchange::query(effect, kGetConfig, target, &error));
    // Searching backwards from position 0 tests for a prefix, so the rest of the message may vary.
    EXPECT_EQ(error.rfind("syntax error at line", 0), 0u) << error;
    EXPECT_EQ(target, picojson::value(5));

    host().answers[kGetConfig] = readFixture("config.json");
    EXPECT_TRUE(IoConfigExchange::query(effect, kGetConfig, target, &error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(target.get("audioOut"), picojson::value(7));
}

TEST_F(IoConfigExchangeTest, ListsAskTheirCodesAndKeepWhatTheLastAnswerGave)
{
    // Without an answer the MIDI list is a null value, not an empty array.
    EXPECT_TRUE(IoConfigExchange::queryMidiInputs(effect).is<picojson::null>());
    host().answers[kMidiInputs] = readFixture("midi-inputs.json");
    EXPECT_EQ(IoConfigExchange::queryMidiInputs(effect).get<picojson::array>().size(), 3u);

    picojson::value devices;
    EXPECT_FALSE(IoConfigExchange::queryAudioDevices(effect, devices));
    EXPECT_TRUE(devices.is<picojson::null>());
    host().answers[kAudioDevices] = readFixture("devices.json");
    EXPECT_TRUE(IoConfigExchange::queryAudioDevices(effect, devices));
    EXPECT_EQ(devices.get<picojson::array>().size(), 4u);
    // Unanswered or broken, the previous list stays.
    host().answers.erase(kAudioDevices);
    // The result tells the two failures apart, false for no answer and true for a broken one, but
    // the four devices stay in both.
    EXPECT_FALSE(IoConfigExchange::queryAudioDevices(effect, devices));
    host().answers[kAudioDevices] = std::string("[{\"name\":");
    EXPECT_TRUE(IoConfigExchange::queryAudioDevices(effect, devices));
    EXPECT_EQ(devices.get<picojson::array>().size(), 4u);

    // Two MIDI and four device requests: each call asks the host again, and nothing is served from
    // an earlier answer.
    EXPECT_EQ(host().requests, (std::vector<VstIntPtr>{kMidiInputs, kMidiInputs, kAudioDevices, kAudioDevices,
                                                       kAudioDevices, kAudioDevices}));
}

} // namespace
} // namespace IoConfigTest
