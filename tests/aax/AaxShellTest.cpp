// The VST 2 shell behind the adapter: it knows the adapter by its vendor string and answers the
// host's size and data requests for the plug-in chunk, coming within 10 ms, from one text.
#include "aax/LinkedPlugin.h"
#include "framework/thread/MainThread.h"
#include "aax/AaxTestSupport.h"
#include "hosts/aax/AaxIds.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Sunfold::MainThread;

class AaxShell : public ::testing::Test {
protected:
    void SetUp() override { MainThread::setManualMode(true); }
    void TearDown() override
    {
        instance_.reset();
        library_->shutdown();
        library_.reset();
        EXPECT_EQ(ACFCanUnloadNow(nullptr), 0);
        MainThread::setManualMode(false);
    }
    AaxTestHost::AaxInstance& instance()
    {
        library_ = std::make_unique<AaxTestHost::AaxPluginLibrary>(AaxTest::linkedEntryPoints());
        library_->startup();
        EXPECT_EQ(library_->registerPlugin(), 0);
        instance_ = std::make_unique<AaxTestHost::AaxInstance>(library_->effect(), 0, 48000.0f, 1024);
        return *instance_;
    }
    std::unique_ptr<AaxTestHost::AaxPluginLibrary> library_;
    std::unique_ptr<AaxTestHost::AaxInstance> instance_;
};

TEST_F(AaxShell, SizeAndDataWithinTenMillisecondsComeFromOneText)
{
    auto& i = instance();
    uint32_t id = 0;
    ASSERT_EQ(i.parameters()->GetChunkIDFromIndex(1, &id), 0);
    uint32_t size = 0;
    ASSERT_EQ(i.parameters()->GetChunkSize(id, &size), 0);
    ASSERT_GT(size, 0u);
    // The state changes between the two requests: the data still matches the size.
    i.parameters()->UpdateParameterNormalizedValue("ctl0000", 0.123456, 0);
    MainThread::advanceManualTime(std::chrono::milliseconds(5));
    AaxTest::ChunkBuffer chunk(size);
    ASSERT_EQ(i.parameters()->GetChunk(id, chunk.get()), 0);
    EXPECT_EQ(static_cast<uint32_t>(chunk.get()->fSize), size);
    const std::string first(chunk.get()->fData, size);

    // Later requests read the state anew.
    MainThread::advanceManualTime(std::chrono::milliseconds(20));
    uint32_t later = 0;
    ASSERT_EQ(i.parameters()->GetChunkSize(id, &later), 0);
    AaxTest::ChunkBuffer again(later);
    ASSERT_EQ(i.parameters()->GetChunk(id, again.get()), 0);
    EXPECT_NE(std::string(again.get()->fData, static_cast<size_t>(again.get()->fSize)), first);
}

} // namespace
