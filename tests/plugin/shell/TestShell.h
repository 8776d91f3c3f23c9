#pragma once
// A VST 2 shell over test instruments, with its descriptions inside: what the shell tests and the
// test plug-in library make.
#include "plugin/description/JsonParametersDescription.h"
#include "plugin/description/JsonPluginDescription.h"
#include "framework/thread/MainThread.h"
#include "plugin/shell/VstPlugin.h"
#include "tests/plugin/shell/TestInstrument.h"

#include <atomic>
#include <string>
#include <vector>

namespace ShellTest {

struct Descriptions {
    Descriptions(const std::string& plugin, const std::string& parameters);
    Sunfold::JsonPluginDescription plugin;
    Sunfold::JsonParametersDescription parameters;
};

// A shell over test instruments: the first is active, the others wait in the pool; all are
// attached to the hub.
class TestShell : private Descriptions, public Sunfold::VstPlugin {
public:
    // The hub is the shell's (a plain one when null).
    TestShell(audioMasterCallback audioMaster, const std::string& plugin, const std::string& parameters,
              int instruments = 1, Sunfold::LocalEvents* hub = nullptr);

    // Every instrument the shell was given, in the order made.
    TestInstrument* instrument(int i) const { return instruments_[static_cast<std::size_t>(i)]; }
    TestInstrument* active() const { return static_cast<TestInstrument*>(getActiveInstrument()); }

    bool loadInitialPresetNow() override
    {
        ++initialPresetLoads;
        return true;
    }
    std::atomic<int> initialPresetLoads{0};

    // Counts the changes that rebuilt the instruments, each once it has ended (main thread).
    void rebuildEnded() override { ++rebuildsEnded; }
    int rebuildsEnded = 0;

    // Records whether the caller held the main lock, for a lifecycle opcode (effSetBlockSize) and
    // for two that are not (effCanDo, effProcessEvents).
    void setBlockSize(VstInt32 size) override
    {
        blockSizeOnMainThread = Sunfold::MainThread::isMainThread();
        VstPlugin::setBlockSize(size);
    }
    VstInt32 canDo(char* text) override
    {
        canDoOnMainThread = Sunfold::MainThread::isMainThread();
        return VstPlugin::canDo(text);
    }
    VstInt32 processEvents(VstEvents* events) noexcept override
    {
        eventsOnMainThread = Sunfold::MainThread::isMainThread();
        return VstPlugin::processEvents(events);
    }
    std::atomic<bool> blockSizeOnMainThread{false};
    std::atomic<bool> canDoOnMainThread{false};
    std::atomic<bool> eventsOnMainThread{false};

private:
    std::vector<TestInstrument*> instruments_;
};

} // namespace ShellTest
