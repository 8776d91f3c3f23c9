// Threads that ask for the same sample description at once all get one registered object.
#include "sampler/content/KrvExpansion.h"
#include "sampler/sample/SampleMetaDataRegistry.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Four threads walk the same twenty paths in the same order, so first loads are likely to collide;
// the object each thread got is then compared by address with the one the registry holds.
TEST(SampleMetaDataRegistryConcurrency, SimultaneousGetsShareOneDescription)
{
    KrvTest::TempDir dir("krv-registry");
    std::filesystem::create_directories(dir.file("samples"));
    constexpr int kSamples = 20;
    // Description i carries i as its "e" value, which comes back as length: c7.krvs must give 7,
    // so a mixed-up entry shows.
    for (int i = 0; i < kSamples; ++i)
        std::ofstream(dir.file("samples/c" + std::to_string(i) + ".krvs"))
            << "{\"f\":1,\"d\":16,\"c\":1,\"r\":44100,\"e\":" << i << ",\"p\":\"c.raw\"}";
    Krv::KrvExpansion content(nullptr, dir.path() + "/");
    KrvTest::MessageCapture messages;

    constexpr int kThreads = 4;
    // Sized before the threads start and not resized after, so each thread appends to its own
    // inner vector without a lock.
    std::vector<std::vector<const Krv::SampleMetaData*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSamples; ++i)
                seen[t].push_back(Krv::SampleMetaDataRegistry::instance().get(
                    &content, "samples/c" + std::to_string(i) + ".krvs"));
        });
    // seen is read only after the joins, which make the threads' writes visible here.
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kSamples; ++i) {
        const Krv::SampleMetaData* registered =
            Krv::SampleMetaDataRegistry::instance().find(
            Krv::SampleMetaDataRegistry::keyFor(&content, "samples/c" + std::to_string(i) + ".krvs"));
        ASSERT_NE(registered, nullptr);
        EXPECT_EQ(registered->length, static_cast<uint32_t>(i));
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(seen[t][i], registered) << "thread " << t << " sample " << i;
    }
    EXPECT_TRUE(messages.messages().empty());
}
