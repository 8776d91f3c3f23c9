// The product library through the render host, as the main job renders it: the demo phrase becomes
// finite, non-silent stereo audio. Skipped while the build has no product library.
#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace MinihostTest;

namespace {

TEST(ProductLibrary, RendersTheDemoPhrase)
{
    if (!std::filesystem::exists(PRODUCT_LIBRARY_SO))
        GTEST_SKIP() << "no product library at " << PRODUCT_LIBRARY_SO;
    KrvTest::TempDir dir("minihost-product");
    const RunResult run = runMinihost(
        {"render", PRODUCT_LIBRARY_SO, dir.file("demo.wav"), "--notes", DEMO_NOTES, "--rate", "44100"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const WavData wav = readWav(dir.file("demo.wav"));
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 44100);
    EXPECT_EQ(wav.frames, 564480); // the phrase ends at 10.8 s, then 2 s of tail
    double energy = 0.0;
    for (float v : wav.samples) {
        ASSERT_TRUE(std::isfinite(v));
        energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(std::sqrt(energy / static_cast<double>(wav.samples.size())), 1e-3) << "silent";
}

} // namespace
