/*
 * Loads the built plug-in library into the test process and lets tests play it, pack content for
 * it and read what it prints. ProductLibrary fills a data folder and sets the environment before
 * it loads the library; makeEffect() and open() then take instances from that handle, and these
 * must be closed before the object unloads their code. TimedHost answers the plug-in's callbacks
 * from one process-wide object of atomics. StandardErrorCapture points descriptor 2 at a file and
 * shares the crashEcho variables with a SIGABRT handler, so an abort still shows what was
 * captured.
 */
#include "ProductLibrary.h"

#include "support/RunCommand.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace PluginTest {

namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text has left its
    // buffer before the caller goes on. A file already there is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::vector<std::string> scriptErrors(const std::vector<std::string>& lines)
{
    std::vector<std::string> errors;
    // Searching backwards from position 0 can match only at the start, so a line that quotes these
    // words further on is not taken.
    for (const std::string& line : lines)
        if (line.rfind("Script Error:", 0) == 0)
            errors.push_back(line);
    return errors;
}

// A module's keys are written in order, "processingLevel" right before "uid".
int levelIn(const std::string& state, const std::string& uid)
{
    // The closing quote is part of the search, so "clav" does not match "clav2".
    const std::size_t at = state.find("\"uid\":\"" + uid + "\"");
    const std::string key = "\"processingLevel\":";
    // In {"processingLevel":2,"uid":"clav"} the uid is at 21 and the key at 1; the key is 18 long,
    // so the number is read at 19. The check below wants the first uid after the key to be this
    // one: otherwise the level belongs to an earlier module and the answer is -1.
    const std::size_t level = at == std::string::npos ? std::string::npos : state.rfind(key, at);
    if (level == std::string::npos || state.find("\"uid\":", level) != at)
        return -1;
    return std::atoi(state.c_str() + level + key.size());
}

std::size_t statusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    // The kernel gives these sizes in kB: "VmHWM: 5120 kB" gives 5120 * 1024 = 5242880. stoull
    // skips the blanks before the number and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

ProductLibrary::ProductLibrary(const std::string& tag) : data_(tag)
{
    // Set before the library is loaded, so that even its start-up code sees them. They stay set
    // for the process after this object is gone.
    setenv("KRV_DATA_ROOT", data_.path().c_str(), 1);
    setenv("KRV_HEADLESS", "1", 1);
    // Writing this empty file also makes the product folder, which copy_file would not do.
    writeText(productFolder() + "config.properties", "");
    std::error_code copied;
    fs::copy_file(PRODUCT_ARCHIVE, productFolder() + "Plinkette 2.krvz", copied);
    if (copied) {
        loadError_ =
            "the product's archive " + std::string(PRODUCT_ARCHIVE) + " cannot be copied (" + copied.message() + ")";
        return;
    }
    // The drawing library's start-up tables live until the process ends (see LibraryTest).
    dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW resolves the functions here, so a missing one is a load error with a message, not a
    // crash at a later call.
    library_ = dlopen(PLINKETTE2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr)
        loadError_ = dlerror();
}

testing::AssertionResult ProductLibrary::ready() const
{
    if (library_ != nullptr)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the product library " << PLINKETTE2_LIBRARY
                                       << " does not load: " << loadError_;
}

ProductLibrary::~ProductLibrary()
{
    // The members go after this body, so the library is unloaded while its data folder still
    // exists.
    if (library_ != nullptr)
        dlclose(library_);
}

void ProductLibrary::exitChild(const std::vector<std::string>& faults) const
{
    for (const std::string& fault : faults)
        std::fprintf(stderr, "%s\n", fault.c_str());
    // _Exit need not flush the C streams.
    std::fflush(stderr);
    std::error_code ignored;
    fs::remove_all(data_.path(), ignored);
    std::_Exit(faults.empty() ? 0 : 1);
}

std::string ProductLibrary::productFolder() const
{
    return data_.path() + "/Wrenfield/Plinkette 2/";
}

AEffect* ProductLibrary::makeEffect(audioMasterCallback host) const
{
    if (library_ == nullptr)
        return nullptr;
    auto main = reinterpret_cast<VstPluginMainProc>(dlsym(library_, "VSTPluginMain"));
    // Null thus means one of three things: no library, no such entry point, or an entry point that
    // refused.
    return main != nullptr ? main(host) : nullptr;
}

std::unique_ptr<EffectDriver> ProductLibrary::open(audioMasterCallback host, float sampleRate, VstInt32 blockSize,
                                                   const std::string& state) const
{
    AEffect* effect = makeEffect(host);
    if (effect == nullptr)
        return nullptr;
    auto driver = std::make_unique<EffectDriver>(effect);
    driver->start(sampleRate, blockSize, state);
    return driver;
}

testing::AssertionResult ProductLibrary::pack(const std::string& name, const std::string& id,
                                              const PackageFiles& files) const
{
    KrvTest::TempDir folder("package");
    // Name and id go into the JSON unescaped, so they must hold no quote or backslash. As the
    // description is written first, an entry of files with the same path replaces it.
    writeText(folder.file("contentDescription.json"),
              R"({"name": ")" + name + R"(", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": ")" + id + "\"}");
    for (const auto& [path, text] : files)
        writeText(folder.file(path), text);
    std::string output;
    // The single quotes keep a name with spaces in one shell word; the name and paths must hold no
    // single quote themselves.
    const int status = KrvTest::runCommand("'" + std::string(KRVZPACK_EXE) + "' '" + folder.path() + "' '" +
                                               productFolder() + name + ".krvz' 2>&1",
                                           output);
    if (status != 0)
        return testing::AssertionFailure() << "packing " << name << " failed: " << output;
    return testing::AssertionSuccess();
}

TimedHost& TimedHost::instance()
{
    // Made at the first call and kept until the process ends, so counts carry over from one test
    // to the next unless a test resets them.
    static TimedHost host;
    return host;
}

VstIntPtr TimedHost::callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float opt)
{
    TimedHost& host = instance();
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterCanDo:
        return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 ? 1 : 0;
    case audioMasterGetTime: {
        // One record per thread: the audio thread and the main thread may both ask.
        thread_local VstTimeInfo info;
        // Clears what the last request left. The pointer returned stays valid while the thread
        // lives, but its next request overwrites the record.
        info = VstTimeInfo{};
        info.sampleRate = host.sampleRate.load();
        info.tempo = host.tempo.load();
        info.timeSigNumerator = 4;
        info.timeSigDenominator = 4;
        info.flags = kVstTempoValid;
        return reinterpret_cast<VstIntPtr>(&info);
    }
    case audioMasterGetCurrentProcessLevel:
        return host.processLevel.load();
    case audioMasterAutomate:
        // Setting parameter 0 to 0 adds to both marks and automations; setting it to 0.5 adds to
        // automations alone.
        if (index == 0 && opt == 0.0f)
            host.marks.fetch_add(1);
        host.automations.fetch_add(1);
        // A default id stands for no thread, so nothing counts as elsewhere until a test names
        // one.
        if (const std::thread::id expected = host.automatingThread.load();
            expected != std::thread::id() && std::this_thread::get_id() != expected)
            host.automationsElsewhere.fetch_add(1);
        return 0;
    default:
        return 0;
    }
}

namespace {

// The capture that lives (one at a time), for a process that aborts: what the sanitizers and the
// runtime said before they aborted (a report, a failed check, an uncaught exception) went to the
// file, which the test would have read; it is copied to the standard error the test runner shows.
// Only the abort: the sanitizers handle the other fatal signals themselves and report them.
int crashEchoTarget = -1;
// A plain array, filled in advance, because the handler may not allocate memory.
char crashEchoPath[4096] = {};
struct sigaction previousAbortHandler;

// The signal is blocked while its handler runs, so the one raised at the end arrives on return,
// when the default action ends the process.
void echoCaptureAndDie(int signal)
{
    // Only calls that a signal handler may make.
    if (crashEchoTarget >= 0) {
        constexpr char kHeader[] = "\n---- standard error, captured until the process aborted ----\n";
        [[maybe_unused]] ssize_t written = ::write(crashEchoTarget, kHeader, sizeof(kHeader) - 1);
        const int file = ::open(crashEchoPath, O_RDONLY);
        if (file >= 0) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(file, buffer, sizeof(buffer))) > 0;)
                written = ::write(crashEchoTarget, buffer, static_cast<std::size_t>(n));
            ::close(file);
        }
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

StandardErrorCapture::StandardErrorCapture(const std::string& path) : path_(path)
{
    // Kept before dup2 below closes the original: the destructor restores it and the abort handler
    // writes to it.
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    // The path and target are in place before the handler that reads them is installed. A path of
    // 4096 characters or more is still captured, but without the echo at an abort.
    if (path.size() < sizeof(crashEchoPath)) {
        std::memcpy(crashEchoPath, path.c_str(), path.size() + 1);
        crashEchoTarget = saved_;
        struct sigaction echo = {};
        echo.sa_handler = &echoCaptureAndDie;
        sigemptyset(&echo.sa_mask);
        ::sigaction(SIGABRT, &echo, &previousAbortHandler);
    }
}

StandardErrorCapture::~StandardErrorCapture()
{
    // A capture whose path was too long installed no handler, so it has none to put back.
    if (crashEchoTarget == saved_) {
        ::sigaction(SIGABRT, &previousAbortHandler, nullptr);
        crashEchoTarget = -1;
    }
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

std::vector<std::string> StandardErrorCapture::newLines()
{
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::vector<std::string> lines;
    std::size_t read = read_;
    for (std::string line; std::getline(in, line);) {
        // The 1 is the line break that getline drops: after "ab" and "c" the offset is 3 + 2 = 5,
        // where the next call starts.
        read += line.size() + 1;
        lines.push_back(line);
    }
    // Only once all were read: a read that failed (refused memory) leaves them for the next.
    read_ = read;
    return lines;
}

} // namespace PluginTest
