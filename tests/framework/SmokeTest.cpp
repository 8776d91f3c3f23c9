/*
 * Checks that ScopedDataRoot provides a path that exists as a directory.
 */
#include <gtest/gtest.h>

#include "support/TempDir.h"

#include <filesystem>

TEST(Smoke, BuildAndTempFoldersWork)
{
    KrvTest::ScopedDataRoot root;
    EXPECT_TRUE(std::filesystem::is_directory(root.path()));
}
