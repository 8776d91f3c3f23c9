// The product's own sound where the clavinet's strings at 16 times the rate do not fit: in a child
// process whose address space is limited (RLIMIT_AS) a little above what it has while the clavinet
// plays at 8 times 48 kHz, so that the limit holds nowhere else. A package's switch to 16 times is
// refused and the sound plays on; the host's change to 96 kHz steps down to 4 times in one
// rebuild, and its change back to 48 kHz brings 8 times back in one rebuild. Each rebuild is
// counted by the instrument's patch reads and the preset notices a rebuild raises.
#include "tests/plugin/engine/ProductFixture.h"

#include "engine/events/PluginEvents.h"
#include "support/AddressSpaceLimit.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ProductHost::ProductFixture;

// The clavinet's strings take 54 MB at 8 times 48 kHz and 108 MB at 16 times: the child has less
// than the 54 MB more to spare.
constexpr std::size_t kSpare = std::size_t(32) << 20;

// The clavinet alone.
const std::string kClavinetState = R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Clavinet",
    "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
    "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}]}, "layers": []})";

class ProductOversamplingMemory : public ProductFixture {
protected:
    void SetUp() override
    {
#if KRV_TEST_ASAN || KRV_TEST_TSAN
        GTEST_SKIP() << "a sanitizer's shadow memory takes the address space the test limits";
#endif
        ProductFixture::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    // What one step did: rebuilds that read a patch, notices the rebuilds raised, and messages.
    struct Step {
        std::uint32_t reads;
        std::size_t notices;
        std::vector<std::string> messages;
    };

    [[noreturn]] void switchAndChangeTheRate()
    {
        std::vector<std::string> faults;
        const auto expect = [&faults](bool holds, const std::string& fault) {
            if (!holds)
                faults.push_back(fault);
        };
        Krv::Plinkette* product = loadProject(kClavinetState);
        AEffect* effect = product->getAeffect();
        {
            Sunfold::MainThread::Lock lock;
            product->setScriptOversampling(3);
        }
        expect(peakOf(play(effect, 60)) > 0.01f, "it does not play at 8 times the rate");
        expect(KrvTest::limitAddressSpace(kSpare), "the address space was not limited");

        ShellTest::EventProbe<void*> presetNotices(product->getEngineHub()->presetChanged);
        const auto step = [&](const std::function<void()>& act) {
            messages_->clear();
            const std::uint32_t readsBefore = product->getInstrument()->getPatchReads();
            const std::size_t noticesBefore = presetNotices.count();
            act();
            Step done{product->getInstrument()->getPatchReads() - readsBefore, 0, {}};
            const std::vector<void*> notices = presetNotices.values();
            for (std::size_t i = noticesBefore; i < notices.size(); ++i)
                done.notices += notices[i] == Krv::PluginEvents::rebuildNotice() ? 1 : 0;
            for (const Sunfold::MessageBoxRequest& m : messages_->messages())
                done.messages.push_back(m.text);
            return done;
        };
        const auto joined = [](const std::vector<std::string>& lines) {
            std::string text;
            for (const std::string& line : lines)
                text += line + "\n";
            return text;
        };

        // A package's switch to 16 times: refused, nothing rebuilt, the sound plays on.
        const Step refused = step([&] {
            Sunfold::MainThread::Lock lock;
            product->setScriptOversampling(4);
        });
        expect(product->getOversamplingExponent() == 3, "the switch to 16 times was made");
        expect(refused.reads == 0 && refused.notices == 0, "the refused switch rebuilt the patch");
        expect(refused.messages.size() == 1 &&
                   refused.messages[0] == "The oversampling was not changed to 16 times the host's rate: there is "
                                          "not enough memory for the instrument at 768000 Hz. It plays on at 8 times "
                                          "the host's rate.",
               "not one message names the switch and the memory:\n" + joined(refused.messages));
        expect(peakOf(play(effect, 60)) > 0.01f, "it does not play on after the refused switch");

        // The host's 96 kHz: one rebuild, at 4 times.
        const Step down = step([&] { dispatch(effect, effSetSampleRate, 0, 0, nullptr, 96000.0f); });
        expect(product->getOversamplingExponent() == 2, "not stepped down to 4 times");
        expect(down.reads == 1 && down.notices == 2,
               "not one rebuild: " + std::to_string(down.reads) + " reads, " + std::to_string(down.notices) +
                   " rebuild notices");
        expect(down.messages.size() == 1 &&
                   down.messages[0] ==
                       "The host's new rate of 96000 Hz could not be played at 8 times the host's rate: there is not "
                       "enough memory for the instrument at 768000 Hz. It plays on at 4 times the host's rate. 8 times "
                       "the host's rate comes back when the host returns to 48000 Hz with blocks of 512 frames.",
               "not one message names the change, the memory and where 8 times comes back:\n" + joined(down.messages));
        expect(peakOf(play(effect, 60)) > 0.01f, "it does not play at 96 kHz");

        // The host's 48 kHz again: one rebuild, at 8 times.
        const Step back = step([&] { dispatch(effect, effSetSampleRate, 0, 0, nullptr, kRate); });
        expect(product->getOversamplingExponent() == 3, "8 times did not come back");
        expect(back.reads == 1 && back.notices == 2,
               "not one rebuild back: " + std::to_string(back.reads) + " reads, " + std::to_string(back.notices) +
                   " rebuild notices");
        expect(back.messages.empty(), "a message at the change back:\n" + joined(back.messages));
        expect(peakOf(play(effect, 60)) > 0.01f, "it does not play back at 48 kHz");

        for (const std::string& fault : faults)
            std::fprintf(stderr, "%s\n", fault.c_str());
        std::fflush(stderr);
        // The child ends without destructors: its data folder is removed here.
        std::error_code ignored;
        std::filesystem::remove_all(dataRoot_->path(), ignored);
        std::_Exit(faults.empty() ? 0 : 1);
    }
};

TEST_F(ProductOversamplingMemory, TheClavinetsStringsAtSixteenTimesDoNotFit)
{
    EXPECT_EXIT(switchAndChangeTheRate(), testing::ExitedWithCode(0), "");
}

} // namespace
