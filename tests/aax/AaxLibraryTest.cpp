// The stand-alone pieces of the AAX library: the chunk format, parameters, tapers, display
// delegates and the owner-aware mutex.
#include "hosts/aax/AAX_CChunkDataParser.h"
#include "hosts/aax/AAX_CMutex.h"
#include "hosts/aax/AAX_CParameter.h"

#include "aax/AaxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

using AaxTest::ChunkBuffer;
using AaxTest::hexBytes;

namespace {

// Serialises a parser the way a caller must: ask for the size first, allocate that much, then let
// GetChunkData fill it. The check on the result is EXPECT rather than ASSERT because gtest's
// ASSERT macros can only be used in functions returning void.
std::vector<unsigned char> written(const AAX_CChunkDataParser& parser)
{
    ChunkBuffer chunk(static_cast<size_t>(parser.GetChunkDataSize()));
    EXPECT_EQ(parser.GetChunkData(chunk.get()), 0);
    return chunk.bytes();
}

TEST(AaxChunkFormat, OneDoubleGivesTheTwentyFourGoldenBytes)
{
    AAX_CChunkDataParser parser;
    parser.AddDouble("ctl0000", 0.5);
    EXPECT_EQ(parser.GetChunkDataSize(), 24);
    // 4 marker bytes, 12 for the key and 8 for the value make 24. The key is "d_ctl0000", nine
    // characters plus a terminator, padded from 10 to 12; 3FE0000000000000 is the bit pattern of
    // 0.5 as a double.
    EXPECT_EQ(written(parser), hexBytes("01010101 645f63746c303030 30000000 3FE0000000000000"));
}

TEST(AaxChunkFormat, AnEmptyListIsTheMarkerAlone)
{
    AAX_CChunkDataParser parser;
    EXPECT_EQ(parser.GetChunkDataSize(), 4);
    EXPECT_EQ(written(parser), hexBytes("01010101"));
}

TEST(AaxChunkFormat, KeysAndStringsArePaddedToFourBytes)
{
    struct Case {
        const char* name;
        const char* text; // null: a 32-bit entry
        int32_t size;
    };
    // Each size is marker + padded key + value. The terminator counts before padding, so a text
    // whose length is already a multiple of four grows by four more bytes: "wxyz" needs 5 and
    // takes 8.
    const Case cases[] = {
        {"a", nullptr, 4 + 4 + 4}, // "l_a\0"
        {"ab", nullptr, 4 + 8 + 4}, // "l_ab\0" + 3 zeros
        {"a", "xy", 4 + 4 + 4}, // "xy\0\0"
        {"a", "xyz", 4 + 4 + 4}, // "xyz\0"
        {"a", "wxyz", 4 + 4 + 8}, // "wxyz\0" + 3 zeros
    };
    for (const Case& c : cases) {
        AAX_CChunkDataParser parser;
        if (c.text == nullptr)
            parser.AddInt32(c.name, 7);
        else
            parser.AddString(c.name, c.text);
        EXPECT_EQ(parser.GetChunkDataSize(), c.size) << c.name << " " << (c.text ? c.text : "");
        const auto bytes = written(parser);
        // ASSERT, since the text comparison below reads from inside this buffer.
        ASSERT_EQ(static_cast<int32_t>(bytes.size()), c.size);
        if (c.text != nullptr) {
            // Offset 8 skips the 4-byte marker and a 4-byte key. It holds only because every text
            // case is named "a"; a longer name would move the text.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 8), c.text);
        }
    }
}

TEST(AaxChunkFormat, WrittenChunkLoadsBackWithTypesValuesAndOrder)
{
    AAX_CChunkDataParser writer;
    writer.AddDouble("gain", -0.25);
    writer.AddInt32("mode", -3);
    writer.AddString("label", "hello");
    writer.AddDouble("ctl0000", 1.0);
    writer.AddInt32("x", 0x12345678);
    ChunkBuffer chunk(static_cast<size_t>(writer.GetChunkDataSize()));
    // The version sits in the chunk header, not in the data. Setting it before GetChunkData also
    // shows that writing the data leaves it alone.
    chunk.get()->fVersion = 9;
    ASSERT_EQ(writer.GetChunkData(chunk.get()), 0);

    AAX_CChunkDataParser reader;
    reader.LoadChunk(chunk.get());
    EXPECT_EQ(reader.GetChunkVersion(), 9);
    ASSERT_EQ(reader.Entries().size(), 5u);
    const char* names[] = {"gain", "mode", "label", "ctl0000", "x"};
    // Type codes in the order of the Add calls: 3 is a double, 2 a 32-bit integer, 5 a string.
    const int32_t types[] = {3, 2, 5, 3, 2};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(reader.Entries()[i].name.Get(), names[i]);
        EXPECT_EQ(reader.Entries()[i].type, types[i]);
    }
    // In reverse order, then forward: every name found.
    int32_t i32 = 0;
    double d = 0;
    AAX_CString s;
    EXPECT_TRUE(reader.FindInt32("x", &i32));
    EXPECT_EQ(i32, 0x12345678);
    EXPECT_TRUE(reader.FindDouble("ctl0000", &d));
    EXPECT_EQ(d, 1.0);
    EXPECT_TRUE(reader.FindString("label", &s));
    EXPECT_STREQ(s.Get(), "hello");
    EXPECT_TRUE(reader.FindInt32("mode", &i32));
    EXPECT_EQ(i32, -3);
    EXPECT_TRUE(reader.FindDouble("gain", &d));
    EXPECT_EQ(d, -0.25);
    // Asks for the entry that was just found, then for the one after it, so a lookup must not
    // depend on where the previous one stopped.
    EXPECT_TRUE(reader.FindDouble("gain", &d));
    EXPECT_TRUE(reader.FindInt32("mode", &i32));
    // Wrong type or missing name.
    EXPECT_FALSE(reader.FindDouble("mode", &d));
    EXPECT_FALSE(reader.FindDouble("absent", &d));
}

TEST(AaxChunkFormat, EveryTruncationAndGarbageLoadsWithoutReadingPastTheData)
{
    AAX_CChunkDataParser writer;
    writer.AddDouble("alpha", 0.5);
    writer.AddString("name", "text value");
    writer.AddInt32("beta", 4);
    ChunkBuffer full(static_cast<size_t>(writer.GetChunkDataSize()));
    ASSERT_EQ(writer.GetChunkData(full.get()), 0);
    const auto bytes = full.bytes();
    // Runs from no data at all up to the complete chunk, so the cut falls once at every position
    // within marker, keys, padding and values.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        // Exactly n bytes of heap, so that the sanitizer sees any read past them.
        std::vector<unsigned char> record(kAaxChunkHeaderSize + n);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
        chunk->fSize = static_cast<int32_t>(n);
        std::memcpy(record.data() + kAaxChunkHeaderSize, bytes.data(), n);
        AAX_CChunkDataParser reader;
        reader.LoadChunk(chunk);
        // Only an upper bound: a cut may drop entries from the end but must not invent any.
        EXPECT_LE(reader.Entries().size(), 3u);
    }
    // The fixed seed gives the same 500 chunks on every run, so a failure can be repeated.
    std::mt19937 random(33);
    for (int round = 0; round < 500; ++round) {
        // Between 4 and 303 bytes; the lower bound leaves room for the marker written below.
        const size_t n = 4 + random() % 300;
        std::vector<unsigned char> record(kAaxChunkHeaderSize + n);
        for (size_t i = kAaxChunkHeaderSize; i < record.size(); ++i)
            record[i] = static_cast<unsigned char>(random() % 4 == 0 ? 0 : "dflrsx_"[random() % 7]);
        // Puts a valid marker over the random start. Without it the parser would give an empty
        // list and never reach the random entries.
        std::memset(record.data() + kAaxChunkHeaderSize, 1, 4);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
        chunk->fSize = static_cast<int32_t>(n);
        AAX_CChunkDataParser reader;
        // Nothing is expected of the entries; the round passes if loading returns without a crash
        // or a sanitizer report.
        reader.LoadChunk(chunk);
    }
}

TEST(AaxChunkFormat, WithoutMarkerOrTooShortTheListIsEmptyButTheVersionIsTaken)
{
    // No data, a marker one byte short, a marker with nothing after it, and a wrong first byte
    // before an otherwise complete entry, which must then be ignored.
    for (const char* hex : {"", "010101", "01010101", "02010101 645f6100 3FE0000000000000"}) {
        ChunkBuffer chunk = ChunkBuffer::withData(hexBytes(hex));
        chunk.get()->fVersion = 4;
        AAX_CChunkDataParser reader;
        reader.LoadChunk(chunk.get());
        EXPECT_TRUE(reader.Entries().empty()) << hex;
        EXPECT_EQ(reader.GetChunkVersion(), 4);
    }
}

// ---- Tapers, parameters and display delegates --------------------------------------------------

TEST(AaxTaper, LinearTaperHoldsValuesAtItsEnds)
{
    AAX_CLinearTaperDelegate<float, 0> taper(0.0f, 1.0f);
    EXPECT_EQ(taper.NormalizedToReal(1.7), 1.0f);
    EXPECT_EQ(taper.NormalizedToReal(-0.2), 0.0f);
    EXPECT_EQ(taper.RealToNormalized(1.7f), 1.0);
    EXPECT_EQ(taper.RealToNormalized(-0.2f), 0.0);
}

// The range 0 to 1 makes real and normalized values equal, so tests can compare them directly. No
// delegate is attached, so changes take effect at once.
AAX_CParameter<float> floatParameter(const char* id = "ctl0000", float value = 0.0f)
{
    return AAX_CParameter<float>(id, AAX_CString("Gain"), value, AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f),
                                 AAX_CBinaryDisplayDelegate<float>("off", "on"), true);
}

TEST(AaxParameter, StepsRoundToTheNearestStep)
{
    struct Case {
        int32_t steps;
        double normalized;
        int32_t step;
    };
    // The expected steps fit normalized × (steps − 1) with halves rounded up: 0.5 × 999 = 499.5
    // gives 500, 0.49 × 1 gives 0 and 0.5 × 1 gives 1. A single step always yields 0.
    for (const Case& c : {Case{1000, 0.5, 500}, Case{2, 0.49, 0}, Case{2, 0.5, 1}, Case{1, 0.9, 0}}) {
        auto p = floatParameter();
        p.SetNumberOfSteps(c.steps);
        p.SetNormalizedValue(c.normalized);
        EXPECT_EQ(p.GetStepValue(), c.step) << c.steps << " " << c.normalized;
    }
    auto p = floatParameter();
    EXPECT_EQ(p.GetNumberOfSteps(), 128); // continuous by default
}

TEST(AaxParameter, BypassTextsConvertBothWays)
{
    AAX_CParameter<bool> bypass("MasterBypassID", AAX_CString("Master Bypass"), false,
                                AAX_CBinaryTaperDelegate<bool>(), AAX_CBinaryDisplayDelegate<bool>("bypass", "on"),
                                true);
    AAX_CString text;
    bypass.GetValueString(&text);
    EXPECT_STREQ(text.Get(), "bypass");
    EXPECT_TRUE(bypass.SetValueFromString(AAX_CString("on")));
    bool value = false;
    EXPECT_TRUE(bypass.GetValueAsBool(&value));
    EXPECT_TRUE(value);
    bypass.GetValueString(&text);
    EXPECT_STREQ(text.Get(), "on");
    double normalized = -1;
    EXPECT_TRUE(bypass.GetNormalizedValueFromString(AAX_CString("bypass"), &normalized));
    EXPECT_EQ(normalized, 0.0);
    EXPECT_FALSE(bypass.SetValueFromString(AAX_CString("maybe")));
    float f = 0;
    // A typed getter refuses a parameter of another type instead of converting the bool.
    EXPECT_FALSE(bypass.GetValueAsFloat(&f));
}

TEST(AaxParameter, LongIdKeepsItsFirst31Characters)
{
    const std::string id(40, 'k');
    auto p = floatParameter(id.c_str());
    // Ids that differ only after their 31st character therefore end up identical.
    EXPECT_EQ(std::string(p.Identifier()), std::string(31, 'k'));
}

TEST(AaxParameter, ShortenedNamesPickTheLongestThatFits)
{
    auto p = floatParameter();
    p.SetName(AAX_CString("Amplitude"));
    EXPECT_STREQ(p.ShortenedName(3).Get(), "Amplitude"); // none yet
    p.AddShortenedName(AAX_CString("Amp"));
    p.AddShortenedName(AAX_CString("Ampl"));
    EXPECT_STREQ(p.ShortenedName(4).Get(), "Ampl");
    EXPECT_STREQ(p.ShortenedName(5).Get(), "Ampl");
    // Nothing fits into two characters, so the shortest name comes back although it is too long; a
    // caller with a hard limit still has to cut it.
    EXPECT_STREQ(p.ShortenedName(2).Get(), "Amp");
    EXPECT_STREQ(p.ShortenedName(20).Get(), "Amplitude");
}

// Plays the host's side: it accepts every call and notes its kind, but never calls back into the
// parameter. A test has to deliver the host's answer itself.
class RecordingDelegate : public AAX_IAutomationDelegate {
public:
    AAX_Result RegisterParameter(const char* id) override { return log("register", id); }
    AAX_Result UnregisterParameter(const char* id) override { return log("unregister", id); }
    AAX_Result PostSetValueRequest(const char* id, double v) const override
    {
        lastRequest = v;
        // The interface makes this method const while the log has to grow; the cast is valid as
        // long as the delegate object itself is not declared const.
        return const_cast<RecordingDelegate*>(this)->log("set", id);
    }
    AAX_Result PostCurrentValue(const char* id, double v) const override
    {
        lastCurrent = v;
        return const_cast<RecordingDelegate*>(this)->log("current", id);
    }
    AAX_Result PostTouchRequest(const char* id) override { return log("touch", id); }
    AAX_Result PostReleaseRequest(const char* id) override { return log("release", id); }

    std::vector<std::string> calls;
    // -1 lies outside the normalized range, so it means that nothing was posted yet.
    mutable double lastRequest = -1;
    mutable double lastCurrent = -1;

private:
    AAX_Result log(const char* what, const char*)
    {
        calls.emplace_back(what);
        return 0;
    }
};

TEST(AaxParameter, WithADelegateTheValueWaitsForTheHostsAnswer)
{
    // Declared outside the inner block so that it outlives the parameter, whose destruction still
    // calls "unregister" on it.
    RecordingDelegate delegate;
    {
        auto p = floatParameter("ctl0001", 0.25f);
        EXPECT_EQ(p.GetValue(), 0.25f); // no delegate yet: at once
        p.SetAutomationDelegate(&delegate);
        // Only sends a request, wrapped in touch and release; the stored value stays at 0.25.
        p.SetNormalizedValue(0.75);
        EXPECT_EQ(p.GetValue(), 0.25f);
        EXPECT_EQ(delegate.lastRequest, 0.75);
        EXPECT_EQ(delegate.calls, (std::vector<std::string>{"register", "touch", "set", "release"}));
        // Stands for the host's answer: this call stores the value and reports it back as the
        // current one.
        p.UpdateNormalizedValue(0.75);
        EXPECT_EQ(p.GetValue(), 0.75f);
        EXPECT_EQ(delegate.lastCurrent, 0.75);
    }
    EXPECT_EQ(delegate.calls.back(), "unregister");
}

// ---- Owner-aware mutex -------------------------------------------------------------------------

TEST(AaxMutex, NestedLocksPassAndTheFirstUnlockReleases)
{
    AAX_CMutex mutex;
    mutex.Lock();
    mutex.Lock(); // does not wait
    EXPECT_TRUE(mutex.TryLock());
    bool otherGotIt = true;
    // Starting from true, the flag can only become false through the thread's failed TryLock.
    // Joining at once makes it safe to read here.
    std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    // Locks are not counted: after three successful acquisitions this one Unlock gives up
    // ownership, so an inner scope that unlocks also ends the outer scope's protection.
    mutex.Unlock();
    EXPECT_FALSE(mutex.IsOwnedByCaller());
    std::thread([&] {
        otherGotIt = mutex.TryLock();
        // The thread has to unlock before it ends; otherwise the mutex would stay owned and the
        // TryLock at the end would fail.
        mutex.Unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
    std::thread([&] { mutex.Unlock(); }).join(); // not the owner: nothing
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
}

} // namespace
