/*
 * Hands over a folder, a file and a relative path, then checks a table of paths against that
 * static list.
 */
#include "sampler/fs/UserHandedPaths.h"

#include <gtest/gtest.h>

namespace {

class UserHandedPathsTest : public ::testing::Test {
protected:
    // The list is static, so entries left by another test could turn a refused row into an allowed
    // one.
    void SetUp() override { Krv::UserHandedPaths::clear(); }
    void TearDown() override { Krv::UserHandedPaths::clear(); }
};

TEST_F(UserHandedPathsTest, AllowsOnlyHandedPathsAndWhatLiesInsideHandedFolders)
{
    Krv::UserHandedPaths::add("/home/u/Samples/");
    Krv::UserHandedPaths::add("/home/u/kick.wav");
    Krv::UserHandedPaths::add("relative/ignored");

    // Dot segments resolve before matching: "/home/u/Samples/../secret" becomes "/home/u/secret",
    // outside the folder. Whole components must match, so "SamplesX" is refused.
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/home/u/Samples", true},
        {"/home/u/Samples/drums/a.wav", true},
        {"/home/u/Samples/../Samples/a.wav", true},
        {"/home/u/Samples/../secret", false},
        {"/home/u/SamplesX/a.wav", false},
        {"/home/u/kick.wav", true},
        {"/home/u/kick.wav/x", true},
        {"/home/u", false},
        {"/etc/passwd", false},
        {"relative/ignored", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Krv::UserHandedPaths::allows(c.path), c.allowed) << c.path;
}

} // namespace
