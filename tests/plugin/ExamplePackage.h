#pragma once
// The worked example package of the tree (content/examples/bell), made whole as docs/content.md
// tells an author to make a package: its two files that are no text made here (a bell tone
// synthesized into a WAV file and turned into the sample description and raw data with the built
// krvsample, and the button's two-frame strip drawn), then the folder packed with the built
// krvzpack.
//
// Compiled into each test that uses it, with the paths of the build given as that test's
// definitions: EXAMPLE_PACKAGE_FOLDER, KRVSAMPLE_EXE and KRVZPACK_EXE.
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace PluginTest {

// The example's folder in the tree.
std::string examplePackageFolder();

// The example packed into `archive` (its folders are made); what failed and why otherwise. `edit`,
// when given, changes the staged copy of the folder before it is packed (an author's update).
testing::AssertionResult packExamplePackage(const std::string& archive,
                                            const std::function<void(const std::string& folder)>& edit = {});

// The example's button strip: its size, two frames of 40 x 20 (off above on).
constexpr int kBellButtonWidth = 40;
constexpr int kBellButtonHeight = 20;

} // namespace PluginTest
