// Each command that writes a file it is given by name (the render hosts' render and state, the
// archive packer) writes where it is told: a new or regular file replaced whole, a symbolic link's
// target (the link staying a link), and a device or a named pipe written in place, never replaced.
#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace MinihostTest;

namespace {

namespace fs = std::filesystem;

enum class Made { Wav, State, Archive };

// Both render hosts take the same command line: a render of the notes in `dir` to `wav`, and the
// options after it.
std::vector<std::string> renderArgs(const std::string& dir, const std::string& wav,
                                    std::vector<std::string> options = {})
{
    std::vector<std::string> args{"render", PRODUCT_LIBRARY_SO, wav, "--notes", dir + "/notes.txt", "--tail", "0.05"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

std::vector<std::string> renderTo(const std::string& dir, const std::string& target)
{
    return renderArgs(dir, target);
}

std::vector<std::string> saveStateTo(const std::string& dir, const std::string& target)
{
    return renderArgs(dir, dir + "/render.wav", {"--save-state", target});
}

std::vector<std::string> packTo(const std::string& dir, const std::string& target)
{
    return {dir + "/pack", target};
}

// A command and the output of it under test: `args` gives its arguments with that output at
// `target`, the others in `dir`.
struct OutputWriter {
    const char* name;
    const char* program;
    Made made;
    std::vector<std::string> (*args)(const std::string& dir, const std::string& target);
};

const OutputWriter kOutputWriters[] = {
    {"MinihostRender", MINIHOST_EXE, Made::Wav, renderTo},
    {"MinihostSaveState", MINIHOST_EXE, Made::State, saveStateTo},
    {"AaxTestHostRender", AAX_TESTHOST_EXE, Made::Wav, renderTo},
    {"AaxTestHostSaveState", AAX_TESTHOST_EXE, Made::State, saveStateTo},
    {"Krvzpack", KRVZPACK_EXE, Made::Archive, packTo},
};

enum class Place { NewFile, RegularFile, LinkToFile, LinkToNewFile, Pipe, LinkToPipe, Device };

struct OutputPlace {
    const char* name;
    Place place;
};

const OutputPlace kOutputPlaces[] = {
    {"NewFile", Place::NewFile},
    {"RegularFile", Place::RegularFile},
    {"LinkToFile", Place::LinkToFile},
    {"LinkToNewFile", Place::LinkToNewFile},
    {"Pipe", Place::Pipe},
    {"LinkToPipe", Place::LinkToPipe},
    {"Device", Place::Device},
};

// Reads a named pipe from before the command opens it until the test says it has finished: the test
// holds a writing end of its own meanwhile, so that neither end waits for the other to open it and
// the reader sees the end only once the command and the test have both closed theirs.
class PipeReader {
public:
    explicit PipeReader(const std::string& path)
    {
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (reader_ >= 0)
            ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
        thread_ = std::thread([this] {
            char buffer[1 << 16];
            while (reader_ >= 0) {
                const ssize_t n = ::read(reader_, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                bytes_.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    ~PipeReader() { finish(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool opened() const { return reader_ >= 0 && writer_ >= 0; }

    // What the pipe carried.
    const std::string& finish()
    {
        if (writer_ >= 0)
            ::close(writer_);
        writer_ = -1;
        if (thread_.joinable())
            thread_.join();
        if (reader_ >= 0)
            ::close(reader_);
        reader_ = -1;
        return bytes_;
    }

private:
    int reader_ = -1;
    int writer_ = -1;
    std::string bytes_;
    std::thread thread_;
};

bool isA(const std::string& path, mode_t type)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// The names in a folder that a writer's temporary files would have.
std::vector<std::string> temporaryFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".partial") != std::string::npos)
            names.push_back(entry.path().string());
    return names;
}

class RenderTargets : public ::testing::TestWithParam<std::tuple<OutputWriter, OutputPlace>> {
protected:
    KrvTest::ScopedDataRoot dataRoot;
    KrvTest::TempDir dir{"render-targets"};
    // The commands' temporary folder, so that a file they leave there is seen.
    std::vector<std::string> env{"TMPDIR=" + dir.file("tmp")};

    void SetUp() override
    {
        fs::create_directories(dir.file("tmp"));
        fs::create_directories(dir.file("real"));
        fs::create_directories(dir.file("pack/sub"));
        writeText(dir.file("notes.txt"), "0 60 100 0.05\n0.02 67 90 0.03\n");
        writeText(dir.file("pack/a.txt"), "a packed text\n");
        writeText(dir.file("pack/sub/b.bin"), std::string(70000, '\x5a'));
    }

    RunResult run(const OutputWriter& writer, const std::string& target)
    {
        return runProgram(writer.program, writer.args(dir.path(), target), env);
    }

    // What the command wrote, as far as a reader of it cares: for a WAV its parsed frames.
    struct Output {
        std::string bytes;
        WavData wav;
    };
    Output outputOf(const OutputWriter& writer, const std::string& bytes)
    {
        Output output{bytes, {}};
        if (writer.made == Made::Wav) {
            writeText(dir.file("parsed.wav"), bytes);
            output.wav = readWav(dir.file("parsed.wav"));
            fs::remove(dir.file("parsed.wav"));
        }
        return output;
    }

    void expectSame(const OutputWriter& writer, const Output& got, const Output& expected)
    {
        if (writer.made != Made::Wav) {
            EXPECT_TRUE(got.bytes == expected.bytes)
                << got.bytes.size() << " bytes, " << expected.bytes.size() << " expected";
            return;
        }
        // A stream has its sizes ahead of the data, where a file may carry other chunks: the same
        // sound either way.
        ASSERT_EQ(got.wav.channels, expected.wav.channels) << "a WAV file a reader parses";
        EXPECT_EQ(got.wav.sampleRate, expected.wav.sampleRate);
        EXPECT_EQ(got.wav.format, expected.wav.format);
        EXPECT_EQ(got.wav.frames, expected.wav.frames);
        EXPECT_TRUE(got.wav.samples == expected.wav.samples);
    }
};

TEST_P(RenderTargets, WritesWhereItIsTold)
{
    const auto& [writer, where] = GetParam();
    // What the command writes to a new file, to compare with.
    const RunResult first = run(writer, dir.file("reference.out"));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Output reference = outputOf(writer, readText(dir.file("reference.out")));
    ASSERT_FALSE(reference.bytes.empty());
    if (writer.made == Made::Wav) {
        ASSERT_GT(reference.wav.frames, 0);
    }

    const std::string target = dir.file("target.out");
    const std::string linked = dir.file("real/target.out"); // where a link points
    const std::string earlier(1 << 20, 'e'); // longer than any output: a file replaced whole
    const dev_t nullLike = makedev(1, 3);
    std::optional<PipeReader> pipe;
    switch (where.place) {
    case Place::NewFile:
        break;
    case Place::RegularFile:
        writeText(target, earlier);
        break;
    case Place::LinkToFile:
        writeText(linked, earlier);
        fs::create_symlink("real/target.out", target);
        break;
    case Place::LinkToNewFile:
        fs::create_symlink("real/target.out", target);
        break;
    case Place::Pipe:
    case Place::LinkToPipe: {
        const std::string fifo = where.place == Place::Pipe ? target : linked;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (where.place == Place::LinkToPipe)
            fs::create_symlink("real/target.out", target);
        pipe.emplace(fifo);
        ASSERT_TRUE(pipe->opened());
        break;
    }
    case Place::Device: {
        // A device of the test's own, like the machine's null device: never the machine's itself.
        if (::mknod(target.c_str(), S_IFCHR | 0666, nullLike) != 0)
            GTEST_SKIP() << "this process may not make a device node: " << std::strerror(errno);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            GTEST_SKIP() << "devices cannot be opened in " << dir.path() << ": " << std::strerror(errno);
        ::close(fd);
        break;
    }
    }

    const RunResult second = run(writer, target);
    const std::string carried = pipe ? pipe->finish() : std::string();
    ASSERT_EQ(second.exitCode, 0) << second.err;

    switch (where.place) {
    case Place::NewFile:
    case Place::RegularFile:
        EXPECT_TRUE(isA(target, S_IFREG));
        expectSame(writer, outputOf(writer, readText(target)), reference);
        break;
    case Place::LinkToFile:
    case Place::LinkToNewFile:
        ASSERT_TRUE(isA(target, S_IFLNK)) << "the link stays a link";
        EXPECT_EQ(fs::read_symlink(target), "real/target.out");
        EXPECT_TRUE(isA(linked, S_IFREG));
        expectSame(writer, outputOf(writer, readText(linked)), reference);
        break;
    case Place::Pipe:
    case Place::LinkToPipe:
        if (where.place == Place::LinkToPipe) {
            ASSERT_TRUE(isA(target, S_IFLNK)) << "the link stays a link";
            EXPECT_EQ(fs::read_symlink(target), "real/target.out");
        }
        EXPECT_TRUE(isA(where.place == Place::Pipe ? target : linked, S_IFIFO)) << "the pipe stays a pipe";
        expectSame(writer, outputOf(writer, carried), reference);
        break;
    case Place::Device: {
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device stays a device";
        EXPECT_EQ(st.st_rdev, nullLike);
        break;
    }
    }
    for (const std::string& folder : {dir.path(), dir.file("real"), dir.file("tmp")})
        EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>()) << "a temporary file is left";
    EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

INSTANTIATE_TEST_SUITE_P(WritersAndPlaces, RenderTargets,
                         ::testing::Combine(::testing::ValuesIn(kOutputWriters), ::testing::ValuesIn(kOutputPlaces)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "To" + std::get<1>(info.param).name;
                         });

} // namespace
