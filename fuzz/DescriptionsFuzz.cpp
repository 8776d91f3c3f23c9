// The plug-in, parameter and content descriptions. The input holds up to three JSON texts
// separated by NUL bytes: the plug-in description, the parameters, the content description.
// A shell made from the first two answers every getter through the C interface into buffers of
// exactly the size a host passes, for every parameter, program and pin index (and a few outside);
// the content description, read as a package's file, says what it cannot read in a bounded
// message, and writes back what it read.
#include "FuzzShell.h"

#include "plugin/description/JsonPluginDescription.h"
#include "plugin/vst/HostText.h"
#include "sampler/content/KrvExpansion.h"
#include "tests/plugin/shell/TestShell.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaxChannels = 64;

// Calls the dispatcher with a heap buffer of exactly `size` bytes (so AddressSanitizer sees any
// byte written past it) and checks the answer is terminated inside it.
void textCall(AEffect* effect, VstInt32 opcode, VstInt32 index, std::size_t size, VstIntPtr value = 0)
{
    auto buffer = std::make_unique<char[]>(size);
    std::memset(buffer.get(), 'x', size);
    buffer[0] = '\0';
    KrvFuzz::dispatch(effect, opcode, index, value, buffer.get());
    KRV_FUZZ_CHECK(std::memchr(buffer.get(), '\0', size) != nullptr, "a text for the host is not terminated");
}

template <class Record> void recordCall(AEffect* effect, VstInt32 opcode, VstInt32 index)
{
    auto record = std::make_unique<Record>();
    KrvFuzz::dispatch(effect, opcode, index, 0, record.get());
}

void probeShell(const std::string& pluginText, const std::string& parametersText)
{
    // The shell makes buffers for every channel its description states, as it must: a product's
    // own description is trusted with its channel count. Counts beyond any real plug-in are left out.
    Sunfold::JsonPluginDescription plugin;
    if (plugin.fromString(pluginText) && (plugin.getNumInputs() > kMaxChannels || plugin.getNumOutputs() > kMaxChannels))
        return;
    std::unique_ptr<ShellTest::TestShell> made;
    try {
        Sunfold::MainThread::Lock lock;
        made = std::make_unique<ShellTest::TestShell>(&KrvFuzz::fuzzHost, pluginText, parametersText);
    } catch (const std::exception&) {
        return; // a description the shell refuses: no shell, as a host would see it
    }
    AEffect* effect = made.release()->getAeffect();
    constexpr int kMaxProbed = 300;
    const int parameters = std::min(effect->numParams, kMaxProbed);
    for (int i = -2; i < parameters + 2; ++i) {
        textCall(effect, effGetParamName, i, kHostParamTextSize);
        textCall(effect, effGetParamLabel, i, kHostParamTextSize);
        textCall(effect, effGetParamDisplay, i, kHostParamTextSize);
        KrvFuzz::dispatch(effect, effCanBeAutomated, i);
        recordCall<VstParameterProperties>(effect, effGetParameterProperties, i);
        effect->setParameter(effect, i, 0.75f);
        const float v = effect->getParameter(effect, i);
        KRV_FUZZ_CHECK(v == v, "a parameter reads as NaN");
    }
    for (int i = -1; i < std::min(effect->numPrograms, kMaxProbed) + 1; ++i)
        textCall(effect, effGetProgramNameIndexed, i, kHostProgramNameSize);
    textCall(effect, effGetProgramName, 0, kHostProgramNameSize);
    for (int i = -1; i < std::min(std::max(effect->numInputs, effect->numOutputs), kMaxProbed) + 1; ++i) {
        recordCall<VstPinProperties>(effect, effGetInputProperties, i);
        recordCall<VstPinProperties>(effect, effGetOutputProperties, i);
    }
    textCall(effect, effGetEffectName, 0, kHostEffectNameSize);
    textCall(effect, effGetVendorString, 0, kHostVendorStringSize);
    textCall(effect, effGetProductString, 0, kHostProductStringSize);
    KrvFuzz::dispatch(effect, effGetVendorVersion);
    KrvFuzz::dispatch(effect, effGetPlugCategory);
    KrvFuzz::dispatch(effect, effGetTailSize);
    char canDo[] = "receiveVstMidiEvent";
    KrvFuzz::dispatch(effect, effCanDo, 0, 0, canDo);
    KrvFuzz::dispatch(effect, effClose);
}

// Every getter of the plug-in description: names within their limits, pins by every index.
void probePlugin(const std::string& text)
{
    Sunfold::JsonPluginDescription plugin;
    if (!plugin.fromString(text))
        return;
    KRV_FUZZ_CHECK(plugin.getName().size() <= Sunfold::PluginDescription::kMaxNameLength, "a name past its limit");
    KRV_FUZZ_CHECK(plugin.getProductName().size() <= Sunfold::PluginDescription::kMaxProductNameLength,
                   "a product name past its limit");
    KRV_FUZZ_CHECK(plugin.getVendorName().size() <= Sunfold::PluginDescription::kMaxVendorNameLength,
                   "a vendor name past its limit");
    (void)plugin.getCanDoList();
    (void)plugin.getVstId();
    (void)plugin.isSynth();
    (void)plugin.getVendorVersion();
    (void)plugin.getPatchFormatVersion();
    (void)plugin.getNumPrograms();
    (void)plugin.hasMidiOut();
    (void)plugin.getPluginCategory();
    (void)plugin.getTailSize();
    (void)plugin.getInitialDelay();
    (void)plugin.hasInputVu();
    (void)plugin.hasOutputVu();
    (void)plugin.getControlRate();
    (void)plugin.getNumDecimators();
    (void)plugin.getEditorWidth();
    (void)plugin.getEditorHeight();
    (void)plugin.getInitialPreset();
    (void)plugin.hasJavascriptSupport();
    (void)plugin.hasOSCSupport();
    (void)plugin.getModulatorsRate();
    (void)plugin.getPitchBendRangeUp();
    (void)plugin.getPitchBendRangeDown();
    (void)plugin.getMaxCrossInstancesNotesCount();
    (void)plugin.getInputLevelScaling();
    (void)plugin.getOutputLevelScaling();
    for (int i = -1; i <= std::min(std::max(plugin.getNumInputs(), plugin.getNumOutputs()), kMaxChannels); ++i) {
        (void)plugin.getInputPinName(i);
        (void)plugin.getOutputPinName(i);
    }
    try {
        (void)plugin.getDataFolder();
    } catch (const Poco::Exception&) {
        // a name that is no plain folder name: refused, as documented
    }
    const std::string written = plugin.toString();
    Sunfold::JsonPluginDescription again;
    KRV_FUZZ_CHECK(again.fromString(written) && again.toString() == written,
                   "a written plug-in description reads back differently");
}

void probeParameters(const std::string& text)
{
    Sunfold::JsonParametersDescription parameters;
    if (!parameters.fromString(text))
        return;
    const int count = std::min(parameters.getParameterCount(), 300);
    for (int i = -1; i < count + 1; ++i) {
        for (std::size_t max : {std::size_t(1), std::size_t(8), kHostParamTextSize - 1}) {
            auto name = std::make_unique<char[]>(max + 1);
            parameters.getParameterName(i, name.get(), max);
            KRV_FUZZ_CHECK(std::strlen(name.get()) <= max, "a parameter name is longer than asked");
            parameters.getParameterShortName(i, name.get(), max);
            KRV_FUZZ_CHECK(std::strlen(name.get()) <= max, "a short name is longer than asked");
        }
        // maxLength 0 copies the whole name: the buffer is made to hold it.
        auto whole = std::make_unique<char[]>(parameters.getName(i).size() + 1);
        parameters.getParameterName(i, whole.get(), 0);
        auto label = std::make_unique<char[]>(kHostParamTextSize);
        parameters.getParameterLabel(i, label.get());
    }
    // What it holds writes back and reads back the same.
    const std::string written = parameters.toString();
    Sunfold::JsonParametersDescription again;
    KRV_FUZZ_CHECK(again.fromString(written), "written parameters do not read back");
    KRV_FUZZ_CHECK(again.toString() == written, "written parameters read back differently");
}

// The content description as a package's file: read as the project reads it, whose fault (a
// text that is not JSON) names the file and quotes a bounded part of where the reader stopped.
void probeContentFile(const std::string& text)
{
    static const std::string folder = [] {
        const std::string path = KrvFuzz::scratchFile("", 0, ".package");
        std::filesystem::remove(path);
        std::filesystem::create_directories(path);
        return path + "/";
    }();
    if (text.size() > Krv::KrvExpansion::kMaxDescriptionBytes)
        return; // not read: told by its size
    std::ofstream(folder + Krv::KrvExpansion::kDescriptionFile, std::ios::binary | std::ios::trunc) << text;
    Krv::KrvExpansion content(nullptr, folder);
    picojson::value parsed;
    const bool reads = text.empty() || (picojson::parse(parsed, text).empty() && parsed.is<picojson::object>());
    KRV_FUZZ_CHECK(content.descriptionFault().empty() == reads,
                   "a fault said for a description that reads, or none for one that does not");
    KRV_FUZZ_CHECK(content.descriptionFault().size() < 200, "a description's fault quotes more than its start");
}

void probeContent(const std::string& text)
{
    probeContentFile(text);
    Krv::KrvExpansion content(nullptr, "/nonexistent/krv-fuzz-package");
    if (!content.fromString(text))
        return;
    const std::string written = content.toString();
    Krv::KrvExpansion again(nullptr, "/nonexistent/krv-fuzz-package");
    KRV_FUZZ_CHECK(again.fromString(written), "a written content description does not read back");
    KRV_FUZZ_CHECK(again.getName() == content.getName() && again.getVendor() == content.getVendor() &&
                       again.getVstId() == content.getVstId() &&
                       again.getExpansionId() == content.getExpansionId(),
                   "a content description reads back differently");
}

std::vector<std::string> split(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    parts.resize(3);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KrvFuzz::setUpShellHost();
    const std::vector<std::string> parts = split(data, size);
    probePlugin(parts[0]);
    probeParameters(parts[1]);
    probeContent(parts[2]);
    probeShell(parts[0], parts[1]);
    return 0;
}
