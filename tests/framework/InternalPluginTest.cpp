/*
 * Drives the base class of internal modules through two recording subclasses: how a block is cut
 * at events and control ticks, how settings arrive from the event hub, and how parameters, state,
 * uids and lifetime behave. TestModule logs each call as short text, so a whole block can be
 * compared with one string, while QuietTicksModule records absolute frames so that two runs can be
 * compared. Modules are locals of the tests and refer to the fixture's registry and hub, which
 * outlive them. Most tests attach a module first, because its parameters exist only from the first
 * attach on.
 */
#include <gtest/gtest.h>

#include "framework/events/LocalEvents.h"
#include "framework/json/JsonWriter.h"
#include "framework/module/InternalPlugin.h"
#include "framework/module/TimeStampUid.h"
#include "support/MidiEvents.h"
#include "support/TestHostPlugin.h"

#include <Poco/Delegate.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Sunfold;
using KrvTest::EventList;

namespace {

// Logs what the block driver does: "m<status>@<frame>" for a MIDI message, "r<offset>+<frames>"
// for a render call, "t" for a control tick.
class TestModule : public InternalPlugin {
public:
    // A period of 0 means no control ticks, so a module made without one has its blocks cut by
    // events alone.
    TestModule(InternalPluginRegistry* registry, const std::string& uid, int period = 0)
        : InternalPlugin(registry, uid), period(period)
    {
    }
    ~TestModule() override
    {
        // Set only by tests that watch the deletion; the flag lives in the test, so it can be read
        // after the module is gone.
        if (destroyed)
            *destroyed = true;
    }

    int period;
    std::vector<std::string> log;
    std::vector<std::pair<int, float>> changes;
    std::vector<float> rates;
    std::vector<unsigned> sizes;
    // Frame at which the last render piece ended. A MIDI message arrives without an offset, so
    // this is what dates it in the log; it must be set to 0 before each block.
    int position = 0;
    int throwAt = -1;
    bool* destroyed = nullptr;
    IInternalPluginPool* pool = nullptr;

    int getControlPeriod() override { return period; }
    std::string getPluginKey() override { return "@Test"; }
    std::string getPluginName() override { return "Test Module"; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return 4; }
    std::string getParameterName(int index) override { return "P" + std::to_string(index); }
    // Parameter 1 is the one bipolar parameter, so its default is 0.5 where the others have 0, and
    // its display runs from -100 to 100.
    bool isParameterBipolar(int index) override { return index == 1; }
    void parameterChanged(int index, float value) override { changes.emplace_back(index, value); }
    void setSampleRate(float rate) override { rates.push_back(rate); }
    void setBlockSize(unsigned size) override { sizes.push_back(size); }
    IInternalPluginPool* getOwnerPool() override { return pool; }
    void processMidiMessage(const uint8_t* bytes) override
    {
        log.push_back("m" + std::to_string(bytes[0]) + "@" + std::to_string(position));
    }
    bool processReplacing(float**, float** outputs, int offset, int frames) override
    {
        // Fails for a piece that starts at or after throwAt, before anything is written or logged;
        // -1 turns this off.
        if (throwAt >= 0 && offset >= throwAt)
            throw std::runtime_error("render failed");
        // The buffers are those of the whole block, so the piece is written from offset on, not
        // from index 0.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                outputs[ch][offset + i] = 1.0f;
        return note(offset, frames);
    }
    // Leaves the buffers alone, so tests of the adding driver can pass null for them.
    bool processAdding(float**, float**, int offset, int frames) override { return note(offset, frames); }
    void controlTick() override { log.push_back("t"); }

private:
    bool note(int offset, int frames)
    {
        // The text gives the offset and the length, while position moves to the end of the piece,
        // which is where the next event or tick falls.
        log.push_back("r" + std::to_string(offset) + "+" + std::to_string(frames));
        position = offset + frames;
        return true;
    }
};

class InternalPluginTest : public ::testing::Test {
protected:
    // The hub keeps to this host, so the host is declared first and destroyed last.
    KrvTest::TestHostPlugin host;
    LocalEvents hub{&host};
    InternalPluginRegistry registry;
};

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

struct Event {
    int frame;
    int status; // 0xF0 makes a SysEx record
};

struct DriverCase {
    const char* name;
    int period;
    std::vector<int> blocks;
    std::vector<std::vector<Event>> events; // per block
    std::string expected;
};

} // namespace

TEST_F(InternalPluginTest, BlockDriverSplitsAtEventsAndTicks)
{
    // The countdown to the next tick carries over from block to block. With period 128 and blocks
    // of 100, the first block leaves 28 frames to go, so the second is cut into 28, a tick and 72.
    // Events at one offset share one cut, a negative offset counts as 0, and an event at or past
    // the block length is not delivered. A SysEx record neither cuts the block nor reaches the
    // module, and a block of zero or negative length does nothing, even with an event at 0.
    const DriverCase cases[] = {
        {"period 0, shared offset", 0, {64}, {{{0, 0x90}, {10, 0x91}, {10, 0x92}}}, "m144@0 r0+10 m145@10 m146@10 r10+54"},
        {"period 32, no events", 32, {64}, {{}}, "r0+32 t r32+32 t"},
        {"period 128 across blocks of 100", 128, {100, 100}, {{}, {}}, "r0+100 r0+28 t r28+72"},
        {"period 32, block of 100", 32, {100, 100}, {{}, {}},
         "r0+32 t r32+32 t r64+32 t r96+4 r0+28 t r28+32 t r60+32 t r92+8"},
        {"period 32, event inside a period", 32, {64}, {{{40, 0x90}}}, "r0+32 t r32+8 m144@40 r40+24 t"},
        {"event beyond the block", 0, {64}, {{{70, 0x90}}}, "r0+64"},
        {"event at the block length", 0, {64}, {{{64, 0x90}}}, "r0+64"},
        {"negative offset", 0, {16}, {{{-5, 0x90}}}, "m144@0 r0+16"},
        {"SysEx among MIDI", 0, {32}, {{{4, 0xF0}, {8, 0x80}}}, "r0+8 m128@8 r8+24"},
        {"empty block", 32, {0, -3}, {{{0, 0x90}}, {{0, 0x90}}}, ""},
    };
    for (const auto& c : cases) {
        TestModule m(&registry, "m", c.period);
        m.attachToEvents(&hub);
        // Attaching may already have called into the module; the expected text covers the blocks
        // only.
        m.log.clear();
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            EventList list;
            for (const Event& e : c.events[b]) {
                if (e.status == 0xF0)
                    list.sysex(e.frame);
                else
                    list.note(e.frame, uint8_t(e.status), 60, 100);
            }
            MidiEventsSource source;
            source.set(list.get());
            // Offsets count from the start of each block, so the position of the previous block
            // must not carry over.
            m.position = 0;
            m.processAddingWithEvents(&source, nullptr, nullptr, c.blocks[b]);
        }
        EXPECT_EQ(joined(m.log), c.expected) << c.name;
    }
}

namespace {

// Records the frames (counted from the first block) of its render pieces and ticks; its ticks
// change nothing while quiet is set.
class QuietTicksModule : public InternalPlugin {
public:
    QuietTicksModule(InternalPluginRegistry* registry, int period) : InternalPlugin(registry, "q"), period(period) {}

    int period;
    bool quiet = false;
    long blockStart = 0;
    std::vector<std::pair<long, long>> pieces; // first frame, frames
    std::vector<long> ticks;
    int queries = 0;

    int getControlPeriod() override { return period; }
    std::string getPluginKey() override { return "@Quiet"; }
    std::string getPluginName() override { return "Quiet"; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return 0; }
    std::string getParameterName(int) override { return ""; }
    void parameterChanged(int, float) override {}
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    void processMidiMessage(const uint8_t*) override {}
    bool processReplacing(float**, float**, int offset, int frames) override
    {
        return processAdding(nullptr, nullptr, offset, frames);
    }
    bool processAdding(float**, float**, int offset, int frames) override
    {
        // Offsets are relative to the block; adding blockStart puts all pieces on one time line,
        // whatever the block sizes.
        pieces.emplace_back(blockStart + offset, frames);
        end_ = blockStart + offset + frames;
        return true;
    }
    // A tick has no frame of its own, so it is dated by the end of the last rendered piece.
    void controlTick() override { ticks.push_back(end_); }
    bool controlTicksChangeNothing() noexcept override
    {
        // Counted so that the test can tell that the driver asked at all; otherwise a driver that
        // ignored the hook could go unnoticed.
        ++queries;
        return quiet;
    }

private:
    long end_ = 0;
};

} // namespace

// While a module's ticks would change nothing the driver renders it on through them; the ticks
// that run before and after the quiet stretch come at the frames they come at in a run that was
// never quiet, whatever the block sizes, and the countdown ends where that run's ends.
TEST_F(InternalPluginTest, QuietTicksAreCountedAndLaterTicksKeepTheirFrames)
{
    struct Case {
        const char* name;
        int period;
        std::vector<int> blocks; // sizes, taken in turn
    };
    const Case cases[] = {
        {"128, blocks of 100", 128, {100}},
        {"128, blocks of 16", 128, {16}},
        {"128, blocks of 2048", 128, {2048}},
        {"32, odd blocks", 32, {1, 31, 32, 33, 100, 7}},
        {"128, the period and around it", 128, {127, 128, 129, 256, 300, 2048, 17}},
        {"period 1", 1, {3, 1, 5}},
    };
    constexpr int kBlocks = 40;
    constexpr int kQuietFrom = 5; // blocks 5 to 24 are quiet
    constexpr int kQuietTo = 25;
    constexpr int kEventBlock = 12; // a note inside the quiet stretch still cuts its piece
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both modules get the same blocks and events. This one is never quiet and supplies the
        // reference ticks and countdown.
        QuietTicksModule never(&registry, c.period);
        QuietTicksModule sometimes(&registry, c.period);
        never.attachToEvents(&hub);
        sometimes.attachToEvents(&hub);
        // An eventFrame of -1 equals no piece end, so it stands for a run without a note.
        long quietStart = 0, quietEnd = 0, at = 0, eventFrame = -1;
        for (int b = 0; b < kBlocks; ++b) {
            const int frames = c.blocks[static_cast<std::size_t>(b) % c.blocks.size()];
            EventList list;
            // A block of one frame has no inside to cut. In the case of odd blocks, block 12 takes
            // size 1 again, so no note is sent and eventFrame stays at -1.
            if (b == kEventBlock && frames > 1) {
                list.note(frames / 2, 0x90, 60, 100);
                eventFrame = at + frames / 2;
            }
            MidiEventsSource source;
            source.set(list.get());
            // Both bounds are taken before the block is rendered. With blocks of 100, the quiet
            // stretch runs from frame 500 to frame 2500.
            if (b == kQuietFrom)
                quietStart = at;
            if (b == kQuietTo)
                quietEnd = at;
            // Set before the block is driven, since the driver asks while it renders.
            sometimes.quiet = b >= kQuietFrom && b < kQuietTo;
            for (QuietTicksModule* m : {&never, &sometimes}) {
                m->blockStart = at;
                m->processAddingWithEvents(&source, nullptr, nullptr, frames);
            }
            at += frames;
        }
        ASSERT_GT(sometimes.queries, 0);
        // The ticks inside the quiet stretch (one at its very end included) are counted, not run.
        std::vector<long> expected;
        // A tick exactly at quietStart ended the last loud block and did run; one exactly at
        // quietEnd ended the last quiet block and was only counted. With blocks of 100 and period
        // 128, the ticks at 128, 256 and 384 stay, 512 to 2432 drop out, and 2560 is the next to
        // run.
        for (long t : never.ticks)
            if (t <= quietStart || t > quietEnd)
                expected.push_back(t);
        EXPECT_EQ(sometimes.ticks, expected);
        EXPECT_LT(sometimes.ticks.size(), never.ticks.size());
        // Equal countdowns mean that the skipped ticks were still counted down; otherwise later
        // ticks would drift against the reference.
        EXPECT_EQ(sometimes.getControlCountdown(), never.getControlCountdown());
        // Every frame rendered once, in order; in the quiet stretch a piece ends only at a block's
        // end or at the note.
        long next = 0;
        for (const auto& [first, frames] : sometimes.pieces) {
            // Each piece must start where the one before ended, so a gap or an overlap stops the
            // test here.
            ASSERT_EQ(first, next);
            next = first + frames;
            if (first >= quietStart && next <= quietEnd && next != eventFrame) {
                // Adds up block sizes until the sum reaches the end of the piece. The sum equals
                // next only if the piece ended on a block boundary; a cut at a skipped tick would
                // make it overshoot.
                long blockEnd = 0;
                for (int b = 0; blockEnd < next; ++b)
                    blockEnd += c.blocks[static_cast<std::size_t>(b) % c.blocks.size()];
                EXPECT_EQ(next, blockEnd) << "piece at " << first;
            }
        }
        // The last piece must end at the total of all block lengths, so no frames are missing at
        // the end either.
        EXPECT_EQ(next, at);
    }
}

TEST_F(InternalPluginTest, CountdownCarriesAcrossBlocks)
{
    TestModule m(&registry, "m", 128);
    // Before the first attach the countdown holds a fixed start value; attaching replaces it with
    // the module's own period.
    EXPECT_EQ(m.getControlCountdown(), InternalPlugin::kInitialCountdown);
    m.attachToEvents(&hub);
    EXPECT_EQ(m.getControlCountdown(), 128);
    m.processAddingWithEvents(nullptr, nullptr, nullptr, 100);
    m.processAddingWithEvents(nullptr, nullptr, nullptr, 100);
    // 200 frames were rendered: the first 128 used up one period, and the remaining 72 leave 56 of
    // the next.
    EXPECT_EQ(m.getControlCountdown(), 56);
    EXPECT_FLOAT_EQ(m.getInverseControlPeriod(), 1.0f / 128.0f);
    // The period is asked for again on each call, and 0 gives 1 instead of a division by zero.
    m.period = 0;
    EXPECT_EQ(m.getInverseControlPeriod(), 1.0f);
}

TEST_F(InternalPluginTest, ReplacingDriverKeepsExceptionsInsideTheBlock)
{
    // A period of 16 cuts the block at 16, 32 and 48, so a piece starts exactly at 32, where the
    // module throws.
    TestModule m(&registry, "m", 16);
    m.attachToEvents(&hub);
    m.throwAt = 32;
    // Filled with 7 so that untouched frames show. Frames 0 to 31 keep the 1.0 already rendered,
    // and from 32 on the driver must leave zeros, not the old content.
    std::vector<float> left(64, 7.0f), right(64, 7.0f);
    float* outs[2] = {left.data(), right.data()};
    EXPECT_NO_THROW(m.processWithEvents(nullptr, nullptr, outs, 64));
    EXPECT_EQ(left[31], 1.0f);
    EXPECT_EQ(left[32], 0.0f);
    EXPECT_EQ(right[63], 0.0f);
    EXPECT_NO_THROW(m.processAddingWithEvents(nullptr, nullptr, outs, 64));
}

TEST_F(InternalPluginTest, AttachTakesRateSizeAndDefaultsOnce)
{
    // The module reads these while attaching, so they are set first. Rate and size are both
    // multiplied by the oversampling: 48000 by 2 gives 96000, and 256 by 2 gives 512.
    host.sampleRate = 48000.0f;
    host.blockSize = 256;
    host.oversampling = 2.0f;
    TestModule m(&registry, "m");
    EXPECT_EQ(m.getParameter(0), 0.0f);
    m.setParameter(0, 0.3f); // before the first attach: no parameters yet
    EXPECT_TRUE(m.changes.empty());
    m.attachToEvents(&hub);
    EXPECT_EQ(m.rates, (std::vector<float>{96000.0f}));
    EXPECT_EQ(m.sizes, (std::vector<unsigned>{512}));
    EXPECT_EQ(m.getSampleRate(), 96000.0f);
    EXPECT_EQ(m.getBlockSize(), 512u);
    // Every hook saw the defaults, in ascending order.
    EXPECT_EQ(m.changes, (std::vector<std::pair<int, float>>{{0, 0.0f}, {1, 0.5f}, {2, 0.0f}, {3, 0.0f}}));

    // Moved away from its default of 0, so that a later attach which reset the parameters would be
    // seen.
    m.setParameter(2, 0.75f);
    LocalEvents other(&host);
    m.attachToEvents(&other);
    // Attaching to the same hub again must not subscribe twice, or the notification below would be
    // logged twice.
    m.attachToEvents(&other);
    EXPECT_EQ(m.getParameter(2), 0.75f); // a re-attach keeps the values
    EXPECT_EQ(m.getEvents(), &other);
    m.rates.clear();
    hub.sampleRateChanged.notify(this, 22050.0f); // the old hub is no longer followed
    // A notified rate is taken as it comes: 44100 is stored unchanged, although the host's
    // oversampling is 2.
    other.sampleRateChanged.notify(this, 44100.0f); // the new one once
    EXPECT_EQ(m.rates, (std::vector<float>{44100.0f}));
    other.blockSizeChanged.notify(this, 128u);
    EXPECT_EQ(m.getBlockSize(), 128u);
    m.detachFromEvents();
    EXPECT_FALSE(m.isAttached());
    other.sampleRateChanged.notify(this, 8000.0f);
    // After detaching, the count stays at one and the last rate is kept, so the module still has a
    // usable value.
    EXPECT_EQ(m.rates.size(), 1u);
    EXPECT_EQ(m.getSampleRate(), 44100.0f);
}

TEST_F(InternalPluginTest, ParametersOutsideTheVectorAreIgnored)
{
    TestModule m(&registry, "m");
    m.attachToEvents(&hub);
    // Attaching reported the four defaults; they are dropped so that any later entry comes from
    // the calls below.
    m.changes.clear();
    m.setParameter(-1, 1.0f);
    // With four parameters, 4 is the first index past the end.
    m.setParameter(4, 1.0f);
    EXPECT_TRUE(m.changes.empty());
    EXPECT_EQ(m.getParameter(-1), 0.0f);
    EXPECT_EQ(m.getParameter(99), 0.0f);
}

TEST_F(InternalPluginTest, ParameterDisplay)
{
    TestModule m(&registry, "m");
    struct Case {
        int index;
        float value;
        const char* text;
    };
    // The percentage is cut, not rounded: 0.755 gives "75". A bipolar value is first spread over
    // -1 to 1, so 0.25 becomes -0.5 and shows "-50". The text comes from the value passed in, so
    // no attach is needed.
    for (const Case c : {Case{0, 0.755f, "75"}, Case{0, 1.0f, "100"}, Case{0, 0.0f, "0"}, Case{1, 0.25f, "-50"},
                         Case{1, 0.5f, "0"}, Case{1, 1.0f, "100"}, Case{1, 0.0f, "-100"}})
        EXPECT_EQ(m.getParameterDisplay(c.index, c.value), c.text) << c.index << " " << c.value;
}

// A parameter written as a whole number (0 and 1 as a script's JSON.stringify or a hand writes them)
// is that number, held to 0..1 as any other; "-" is the default; any other kind leaves it as it is.
TEST_F(InternalPluginTest, LoadParametersTakesNumbersOfBothKindsAndDashes)
{
    struct Case {
        const char* text; // parameter 1 (bipolar: its default is 0.5), as the state's text has it
        float loaded;
    };
    // Differs from the default and from every value loaded here, so an untouched parameter cannot
    // be mistaken for one that was set.
    constexpr float kBefore = 0.9f;
    for (const Case c : {Case{"0", 0.0f},
                         Case{"1", 1.0f},
                         Case{"0.25", 0.25f},
                         Case{"\"-\"", 0.5f},
                         Case{"2", 1.0f},
                         Case{"-3", 0.0f},
                         Case{"null", kBefore},
                         Case{"true", kBefore},
                         Case{"\"0.5\"", kBefore}}) {
        TestModule m(&registry, "m");
        m.attachToEvents(&hub);
        m.setParameter(1, kBefore);
        picojson::value values;
        // The parser returns its error text, so an empty string means success.
        ASSERT_EQ(picojson::parse(values, std::string("[0.75, ") + c.text + "]"), "") << c.text;
        m.loadParameters(values.get<picojson::array>());
        // The first element must load whatever kind of value follows it.
        EXPECT_EQ(m.getParameter(0), 0.75f);
        EXPECT_EQ(m.getParameter(1), c.loaded) << c.text;
    }
}

TEST_F(InternalPluginTest, LoadParametersHoldsStateValuesToZeroToOne)
{
    // NaN compares false with both limits, so a plain clamp would not catch it; it gives the
    // default instead. Infinities go to the nearer limit, and so does 1e300, which is too large
    // for a float.
    struct Case {
        double stored;
        float loaded;
    };
    // Parameter 1 is bipolar: its default is 0.5.
    for (const Case c : {Case{0.25, 0.25f},
                         Case{7.0, 1.0f},
                         Case{-3.5, 0.0f},
                         Case{std::nan(""), 0.5f},
                         Case{HUGE_VAL, 1.0f},
                         Case{-HUGE_VAL, 0.0f},
                         Case{1e300, 1.0f}}) {
        TestModule m(&registry, "m");
        m.attachToEvents(&hub);
        m.loadParameters(picojson::array{picojson::value(0.0), picojson::value(c.stored)});
        EXPECT_EQ(m.getParameter(1), c.loaded) << c.stored;
    }
}

TEST_F(InternalPluginTest, LoadStateFillsMissingKeysWithDefaults)
{
    TestModule m(&registry, "m");
    m.attachToEvents(&hub);
    // All three are moved off their defaults first, so that an empty object visibly puts them
    // back. The instance name falls back to the uid.
    m.setProgramName("Warm");
    m.setBypassed(true);
    m.setInstanceName("Mine");
    EXPECT_TRUE(m.loadState(picojson::value(picojson::object())));
    EXPECT_EQ(m.getProgramName(), "Default");
    EXPECT_FALSE(m.isBypassed());
    EXPECT_EQ(m.getInstanceName(), "m");
    // A state must be an object. An array, an empty text and a text cut off in the middle are
    // refused by the return value, without an exception.
    EXPECT_FALSE(m.loadState(picojson::value(picojson::array())));
    EXPECT_FALSE(m.loadStateFromString(""));
    EXPECT_FALSE(m.loadStateFromString("{\"programName\":"));
    EXPECT_EQ(m.getProgramName(), "Default");
    EXPECT_TRUE(m.loadStateFromString("{\"programName\":\"Bright\",\"bypassed\":true}"));
    EXPECT_EQ(m.getProgramName(), "Bright");
    EXPECT_TRUE(m.isBypassed());
}

TEST_F(InternalPluginTest, ProgramNameIsAnnouncedOnTheHub)
{
    struct Listener {
        std::vector<LocalEvents::ProgramName> seen;
        void on(const void*, const LocalEvents::ProgramName& p) { seen.push_back(p); }
    } listener;
    hub.programNameChanged += Poco::delegate(&listener, &Listener::on);
    TestModule m(&registry, "abc");
    m.setProgramName("Quiet"); // not attached: nothing raised
    m.attachToEvents(&hub);
    m.setProgramName("Loud");
    // The hub belongs to the fixture and outlives the local listener, so the delegate has to be
    // removed before the listener goes out of scope.
    hub.programNameChanged -= Poco::delegate(&listener, &Listener::on);
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].get<0>(), "abc");
    EXPECT_EQ(listener.seen[0].get<1>(), "Loud");
}

TEST_F(InternalPluginTest, StateWrittenAndReadBackIsByteIdentical)
{
    TestModule a(&registry, "20200101120000");
    a.attachToEvents(&hub);
    // Values with long fractions, together with the quotes in the program name below, test the
    // number format and the escaping of the round trip.
    a.setParameter(0, 0.1f);
    a.setParameter(1, 0.0123456789f);
    a.setParameter(2, 0.99999994f);
    a.setParameter(3, 1.0f);
    a.setProgramName("Glassy \"tine\"");
    a.setInstanceName("Tine 1");
    a.setBypassed(true);
    picojson::value state;
    a.write(state);
    const std::string text = toJsonText(state);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    // Keys come out in alphabetical order, and parameters have eight decimals.
    EXPECT_EQ(text.rfind("{\n\t\"bypassed\":true,\n\t\"instanceName\":\"Tine 1\",\n\t\"parameters\":[0.10000000,", 0), 0u)
        << text;
    EXPECT_NE(text.find("\t\"path\":\"@Test\",\n\t\"pluginName\":\"Test Module\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\"uid\":\"20200101120000\"\n}"), std::string::npos) << text;

    // A registry of its own lets the second module take over the uid from the text while the first
    // still holds it in the fixture's registry.
    InternalPluginRegistry other;
    TestModule b(&other, "x");
    b.attachToEvents(&hub);
    ASSERT_TRUE(b.fromString(text));
    EXPECT_EQ(b.getUid(), "20200101120000");
    picojson::value again;
    b.write(again);
    // Comparing the text written again, not the floats, also catches a loss that shows only in the
    // formatting.
    EXPECT_EQ(toJsonText(again), text);
    EXPECT_EQ(b.toString(), text);
}

TEST_F(InternalPluginTest, ReadTakesTheUidOfTheState)
{
    TestModule m(&registry, "old");
    EXPECT_EQ(registry.find("old"), &m);
    picojson::object state;
    state["uid"] = picojson::value("new");
    // Reading moves the registry entry: the old key is removed and the new one leads to the same
    // module. The state has no instance name, so that follows the new uid.
    EXPECT_TRUE(m.read(picojson::value(state)));
    EXPECT_EQ(m.getUid(), "new");
    EXPECT_EQ(registry.find("old"), nullptr);
    EXPECT_EQ(registry.find("new"), &m);
    EXPECT_EQ(m.getInstanceName(), "new");

    picojson::object noUid;
    EXPECT_FALSE(m.read(picojson::value(noUid)));
    // A uid must be a string; a number is refused just like a missing one.
    noUid["uid"] = picojson::value(5);
    EXPECT_FALSE(m.read(picojson::value(noUid)));
}

TEST_F(InternalPluginTest, UidClashesNeverRemoveAnotherModulesEntry)
{
    TestModule first(&registry, "same");
    {
        // Its destructor runs at the end of this scope and must leave the entry alone, since the
        // key leads to the first module.
        TestModule second(&registry, "same"); // not registered: the first keeps the key
        EXPECT_EQ(registry.find("same"), &first);
    }
    EXPECT_EQ(registry.find("same"), &first);

    TestModule third(&registry, "third");
    picojson::object state;
    state["uid"] = picojson::value("same");
    // The read succeeds although the uid is taken: the module gives up its old key and ends up
    // without an entry, while the first keeps its own.
    EXPECT_TRUE(third.read(picojson::value(state)));
    EXPECT_EQ(registry.find("same"), &first);
    EXPECT_EQ(registry.find("third"), nullptr);
}

namespace {

// A clock that only moves when waited on.
class FakeClock : public IUidClock {
public:
    std::time_t start = 1551105000; // 2019-02-25 14:30:00 UTC
    long elapsedMs = 0;
    int waits = 0;
    // Whole seconds only: 999 ms of waiting still gives the start second, and 1000 ms gives the
    // next.
    std::time_t nowUtc() override { return start + elapsedMs / 1000; }
    void waitMs(int ms) override
    {
        // Waiting moves the time instead of sleeping, so a loop that waits for a new second ends
        // at once.
        elapsedMs += ms;
        ++waits;
    }
};

} // namespace

TEST_F(InternalPluginTest, TimeStampUidsWaitForANewSecond)
{
    FakeClock clock;
    // The clock is shared by the whole process and this one is a local, so the previous clock is
    // kept and put back at the end.
    IUidClock* previous = setUidClock(&clock);
    EXPECT_EQ(formatTimeStampUid(clock.start), "20190225143000");
    {
        TestModule a(&registry, "");
        // Both modules ask within the same second. The second has to wait until the time stamp
        // changes, so it gets the uid ending in 01.
        TestModule b(&registry, "");
        EXPECT_NE(a.getUid(), b.getUid());
        EXPECT_EQ(a.getUid().size(), 14u);
        EXPECT_GE(clock.elapsedMs, 500);
        EXPECT_EQ(b.getUid(), "20190225143001");
        EXPECT_EQ(b.getInstanceName(), b.getUid());
        EXPECT_EQ(registry.find(b.getUid()), &b);
    }
    // Uids taken from states are not compared: a module named with the last uid is accepted.
    const int waits = clock.waits;
    TestModule c(&registry, "20190225143001");
    EXPECT_EQ(clock.waits, waits);
    setUidClock(previous);
}

TEST_F(InternalPluginTest, ReleaseGoesBackToThePoolOrDeletes)
{
    struct Pool : IInternalPluginPool {
        InternalPlugin* back = nullptr;
        void returnToPool(InternalPlugin* p) override { back = p; }
    } pool;
    bool destroyed = false;
    auto* pooled = new TestModule(&registry, "pooled");
    pooled->pool = &pool;
    pooled->destroyed = &destroyed;
    // With a pool, release hands the pointer over and deletes nothing, so the test still owns the
    // module and can release it again.
    pooled->release();
    EXPECT_EQ(pool.back, pooled);
    EXPECT_FALSE(destroyed);
    pooled->pool = nullptr;
    // Without a pool, release deletes the module. From here on the pointer is dangling, and only
    // the flag and the registry are looked at.
    pooled->release();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(registry.find("pooled"), nullptr);
}

TEST_F(InternalPluginTest, EditorViewIsLetGo)
{
    // Static, so that the lambdas below can reach it without a capture. It therefore keeps its
    // content between runs and is cleared first.
    static std::vector<std::string> calls;
    calls.clear();
    VSTGUI::ViewOperations::unregisterListener = [](VSTGUI::CView*, VSTGUI::IViewListener*) { calls.push_back("unregister"); };
    VSTGUI::ViewOperations::removeFromParent = [](VSTGUI::CView*) { calls.push_back("remove"); };
    auto* view = reinterpret_cast<VSTGUI::CView*>(&calls); // never dereferenced
    TestModule m(&registry, "m");
    m.setEditorView(view);
    m.viewWillDelete(reinterpret_cast<VSTGUI::CView*>(&m)); // another view: ignored
    EXPECT_EQ(m.getEditorView(), view);
    m.detachView();
    EXPECT_EQ(m.getEditorView(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"unregister", "remove"}));
    m.setEditorView(view);
    m.viewWillDelete(view);
    EXPECT_EQ(m.getEditorView(), nullptr);
    m.detachView(); // nothing left to let go
    // Two calls come from the first detach and one from the second round: a view that is already
    // being deleted is not removed from its parent as well.
    EXPECT_EQ(calls.size(), 3u);
    // These hooks are global, so they are emptied to keep later tests from calling into this one.
    // The module no longer has a view when it is destroyed.
    VSTGUI::ViewOperations::unregisterListener = nullptr;
    VSTGUI::ViewOperations::removeFromParent = nullptr;
}
