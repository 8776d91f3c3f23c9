// The shell's state restore: the input goes in as a host chunk (effSetChunk) and as a state file;
// after each the shell hands out a chunk, renders one block without a non-finite sample, and
// hands out the same chunk again. A chunk it handed out reads back to itself.
#include "FuzzShell.h"

#include "tests/plugin/shell/TestShell.h"

#include <Poco/Exception.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace {

const char* const kPluginJson = R"({"vstid":"KrvF","name":"Fuzz Shell","vendorName":"Wrenfield",
    "productName":"Fuzz Shell","numInputs":2,"numOutputs":2,"isSynth":true})";
const char* const kParametersJson = R"([{"n":"Level","sn":"Lvl"},{"n":"Pass inputs","cba":false},{"n":"Spare"}])";
constexpr int kBlock = 64;

struct Shell {
    Shell()
    {
        KrvFuzz::setUpShellHost();
        {
            Sunfold::MainThread::Lock lock;
            shell = new ShellTest::TestShell(&KrvFuzz::fuzzHost, kPluginJson, kParametersJson);
        }
        effect = shell->getAeffect();
        KrvFuzz::start(effect, kBlock);
        initial = chunk();
    }

    std::string chunk()
    {
        void* data = nullptr;
        const VstIntPtr size = KrvFuzz::dispatch(effect, effGetChunk, 0, 0, &data);
        KRV_FUZZ_CHECK(size >= 0 && (size == 0 || data != nullptr), "a chunk without data");
        return size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }

    void setChunk(const std::string& text)
    {
        KrvFuzz::dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(text.size()),
                          const_cast<char*>(text.data()));
    }

    void processBlock()
    {
        float in[2][kBlock];
        float out[2][kBlock];
        for (int i = 0; i < kBlock; ++i) {
            in[0][i] = in[1][i] = 0.25f;
            out[0][i] = out[1][i] = 0.0f;
        }
        float* inputs[2] = {in[0], in[1]};
        float* outputs[2] = {out[0], out[1]};
        effect->processReplacing(effect, inputs, outputs, kBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                KRV_FUZZ_CHECK(std::isfinite(out[ch][i]), "a restored state renders a non-finite sample");
    }

    // Set (by the given way), get, process one block, get again.
    void restore(const std::function<void()>& set)
    {
        setChunk(initial);
        set();
        const std::string first = chunk();
        processBlock();
        const std::string second = chunk();
        KRV_FUZZ_CHECK(first == second, "a block changed the state the host is given");
        // The chunk handed out reads back to itself.
        setChunk(first);
        KRV_FUZZ_CHECK(chunk() == first, "a chunk the shell gave does not read back to itself");
    }

    ShellTest::TestShell* shell = nullptr;
    AEffect* effect = nullptr;
    std::string initial;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Shell shell;
    const std::string text(reinterpret_cast<const char*>(data), size);
    shell.restore([&] { shell.setChunk(text); });
    const std::string file = KrvFuzz::scratchFile(text.data(), text.size(), ".krvp");
    shell.restore([&] {
        Sunfold::MainThread::Lock lock;
        try {
            shell.shell->loadStateFile(file);
        } catch (const Poco::Exception&) {
        }
    });
    return 0;
}
