// The packer run as a command, as authors and the build run it.
#include "support/RunCommand.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A disk that fills while the archive is written (a limit on the size of the files the packer may
// write, which the system reports as a full disk's write is reported): the packer names the
// archive it could not write and the system's reason, and leaves no archive and no half file.
// (It named the input file it was packing, with no reason.)
TEST(Krvzpack, AWriteThatFailsNamesTheArchiveAndTheSystemsReason)
{
    KrvTest::TempDir dir;
    fs::create_directory(dir.file("package"));
    std::ofstream(dir.file("package/contentDescription.json")) << R"({"name": "Big", "expansionID": "BigX"})";
    std::ofstream(dir.file("package/samples.raw"), std::ios::binary) << std::string(std::size_t(1) << 20, 'x');
    fs::create_directory(dir.file("out"));
    const std::string archive = dir.file("out/Big.krvz");

    std::string output;
    const int status =
        KrvTest::runCommand("bash -c 'trap \"\" XFSZ; ulimit -f 256; exec \"$0\" \"$1\" \"$2\"' '" +
                                std::string(KRVZPACK_EXE) + "' '" + dir.file("package") + "' '" + archive + "' 2>&1",
                            output);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("krvzpack: cannot write " + archive + ": File too large"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << output;
}

} // namespace
