#pragma once
// The built product library as a host loads it (dlopen), over a data folder of its own that holds
// the product's archive and, for a case, packages packed beside it; and the library's messages,
// which reach the user on standard error, read back from a file.
//
// Compiled into each test that uses it, with the paths of the build given as that test's
// definitions: PLINKETTE2_LIBRARY, PRODUCT_ARCHIVE and KRVZPACK_EXE.
#include "EffectDriver.h"
#include "plugin/vst/VstInterface.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace PluginTest {

// Writes a file whole, making its folders.
void writeText(const std::string& path, const std::string& text);
// A file's bytes; "" when it cannot be read.
std::string readText(const std::string& path);

// The lines, each ended by a line break: a failure's message.
std::string joined(const std::vector<std::string>& lines);

// The lines that are script messages ("Script Error: ...").
std::vector<std::string> scriptErrors(const std::vector<std::string>& lines);

// The processing level a state gives the module `uid` (-1 when it holds no such module).
int levelIn(const std::string& state, const std::string& uid);

// A figure of the process's status in bytes ("VmHWM:", the peak of its resident memory; "VmSize:",
// its address space); 0 when it is not there.
std::size_t statusBytes(const std::string& key);

// The files of a package: (path inside it, text).
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

class ProductLibrary {
public:
    // Makes the data folder (a temporary folder named after the tag) and points KRV_DATA_ROOT at
    // it, with an editor that opens headless; then loads the library.
    explicit ProductLibrary(const std::string& tag);
    // Unloads the library; the folder goes with the object.
    ~ProductLibrary();
    ProductLibrary(const ProductLibrary&) = delete;
    ProductLibrary& operator=(const ProductLibrary&) = delete;

    // Whether the library loaded, and why not.
    bool loaded() const { return library_ != nullptr; }
    const std::string& loadError() const { return loadError_; }
    // Success once the library loaded; else a failure naming the library and why it did not load.
    // A suite asserts it in each case's SetUp, not in SetUpTestSuite: GoogleTest skips the cases
    // of a suite whose SetUpTestSuite fails, and CTest counts a skipped case as passed.
    testing::AssertionResult ready() const;

    const KrvTest::TempDir& data() const { return data_; }
    // Where the product's archive and its packages lie, ending in '/'.
    std::string productFolder() const;

    // A new instance from the library's entry point, answering to the host callback given.
    AEffect* makeEffect(audioMasterCallback host) const;
    // A new instance started as a host restores a session: open, rate, block size, the state (when
    // one is given), resume. Null when the library gives no instance.
    std::unique_ptr<EffectDriver> open(audioMasterCallback host, float sampleRate, VstInt32 blockSize,
                                       const std::string& state) const;

    // Packs "<name>.krvz" beside the product's archive: a package of the product named `name`,
    // whose expansion id is `id`, holding the files.
    testing::AssertionResult pack(const std::string& name, const std::string& id, const PackageFiles& files) const;

    // Ends a death test's child process: writes each fault on standard error, removes the data
    // folder (the child ends without destructors, which would leave it behind) and exits with 0
    // when there is no fault, 1 otherwise.
    [[noreturn]] void exitChild(const std::vector<std::string>& faults) const;

private:
    KrvTest::TempDir data_;
    void* library_ = nullptr;
    std::string loadError_;
};

// A host that sends its tempo with every block (it can do "sendVstTimeInfo") and tells its process
// level, as a DAW does; one for the process, whatever instances it serves. It counts the times the
// plug-in set its parameter 0 to 0 (audioMasterAutomate): a package's script can mark a moment so.
// It also counts every value the plug-in tells it of, and those told on a thread other than the
// one a test names (its own thread, where its idle calls come).
struct TimedHost {
    std::atomic<double> sampleRate{48000.0};
    std::atomic<double> tempo{120.0};
    std::atomic<VstInt32> processLevel{kVstProcessLevelRealtime};
    std::atomic<int> marks{0};
    std::atomic<int> automations{0};
    std::atomic<std::thread::id> automatingThread{};
    std::atomic<int> automationsElsewhere{0};

    static TimedHost& instance();
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
};

// While it lives, standard error goes to a file, from which the test reads the lines written.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const std::string& path);
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // The lines written since the last call.
    std::vector<std::string> newLines();

private:
    std::string path_;
    int saved_ = -1;
    std::size_t read_ = 0;
};

} // namespace PluginTest
