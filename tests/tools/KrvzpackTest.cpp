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

// A multisample whose regions give no end frame ("S" and "E" both 0, or left out) is packed, with
// one warning for the file that says what it does to saved projects and how to avoid it; one whose
// regions all give their end, or a file that is no multisample, packs without a word.
TEST(Krvzpack, WarnsOncePerMultisampleWhoseRegionsGiveNoEndFrame)
{
    KrvTest::TempDir dir;
    fs::create_directories(dir.file("package/multisamples"));
    std::ofstream(dir.file("package/contentDescription.json")) << R"({"name": "Ends", "expansionID": "EndX"})";
    const auto region = [](const std::string& frames) {
        return R"({"l": 0, "L": 127, "v": 0, "V": 127, )" + frames + R"("p": "<EndX>/a.krvs"})";
    };
    std::ofstream(dir.file("package/multisamples/Open.krvm")) << R"({"name": "Open", "r": [)" + region("") + ", " +
                                                                     region(R"("S": 0, "E": 0, )") + ", " +
                                                                     region(R"("S": 0, "E": 4800, )") + "]}";
    std::ofstream(dir.file("package/multisamples/Closed.krvm"))
        << R"({"name": "Closed", "r": [)" + region(R"("S": 0, "E": 4800, )") + ", " + region(R"("S": 100, )") + "]}";
    std::ofstream(dir.file("package/multisamples/Text.krvm")) << "no multisample";

    std::string output;
    const int status = KrvTest::runCommand("'" + std::string(KRVZPACK_EXE) + "' '" + dir.file("package") + "' '" +
                                               dir.file("Ends.krvz") + "' 2>&1",
                                           output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(fs::exists(dir.file("Ends.krvz")));
    const std::string warning = "krvzpack: warning: multisamples/Open.krvm: 2 of its 3 regions give no end frame";
    const std::size_t at = output.find(warning);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(warning, at + 1), std::string::npos) << "once";
    EXPECT_NE(output.find("every project saved with the package holds the whole multisample"), std::string::npos)
        << output;
    EXPECT_NE(output.find("(krvsample prints it)"), std::string::npos) << output;
    EXPECT_EQ(output.find("Closed.krvm"), std::string::npos) << output;
    EXPECT_EQ(output.find("Text.krvm"), std::string::npos) << output;
}

} // namespace
