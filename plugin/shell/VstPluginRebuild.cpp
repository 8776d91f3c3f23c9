// The shell's rebuilds: for a host's change of rate or block size and for a change of the
// oversampling. Before a rebuild it asks whether the patch can have the memory at the new rate; a
// host's change it cannot play at the oversampling in force steps the oversampling down (and the
// chosen one comes back where it played), and a refused switch keeps the old one. The hub's rate
// and block-size events rebuild the instrument; the blocks stand aside meanwhile.
#include "plugin/shell/VstPlugin.h"

#include "framework/buffer/BlockSizeBuffers.h"
#include "framework/host/PluginDescription.h"
#include "framework/meter/VuMeterProvider.h"
#include "framework/module/InternalPlugin.h"
#include "framework/platform/MessageBox.h"
#include "framework/platform/NumberText.h"
#include "framework/pool/MemoryHeadroom.h"
#include "plugin/shell/HalfBandDecimator.h"

#include <Poco/Types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Sunfold {
namespace {

// "the host's rate", "2 times the host's rate"...
std::string oversamplingText(int exponent)
{
    return exponent == 0 ? std::string("the host's rate") : formatText("%d times the host's rate", 1 << exponent);
}

// Why an instrument could not be made at a rate, from what its making threw.
std::string whyNotMade(std::exception_ptr thrown, float rate)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return formatText("there is not enough memory for the instrument at %.0f Hz", static_cast<double>(rate));
    } catch (const std::exception& e) {
        return formatText("the instrument could not be made at %.0f Hz (%s)", static_cast<double>(rate), e.what());
    } catch (...) {
        return formatText("the instrument could not be made at %.0f Hz", static_cast<double>(rate));
    }
}

// Whether memory the patch needs could be had: what it holds now goes as it is rebuilt, and the
// rest must be memory the process could still have, once what is kept for reuse is let go of.
bool canHave(std::size_t need, std::size_t held)
{
    if (need <= held || MemoryHeadroom::couldHave(need - held))
        return true;
    MemoryHeadroom::releaseKept();
    return MemoryHeadroom::couldHave(need - held);
}

std::exception_ptr memoryRefused()
{
    return std::make_exception_ptr(std::bad_alloc());
}

// Clears a flag when the scope ends, also by an exception.
struct ClearedAtEnd {
    std::atomic<bool>& flag;
    ~ClearedAtEnd() { flag.store(false, std::memory_order_release); }
};

} // namespace

void VstPlugin::setSampleRate(float rate)
{
    if (rate == sampleRate)
        return;
    setInitialDelay(description_->getInitialDelay());
    releaseTailInstruments();
    // Told while the patch still holds its memory at the old rate.
    const Fits fits = fitsAt(rate);
    {
        const auto lock = lockProcessing();
        sampleRate = rate;
        hostRate_.store(rate, std::memory_order_relaxed);
        for (VuMeterProvider* meter : {outputMeter_.get(), inputMeter_.get()})
            if (meter != nullptr)
                meter->setSampleRate(rate);
        if (InternalPlugin* instrument = getActiveInstrument())
            instrument->allNotesOff(0);
        rebuildingForHost_.store(true, std::memory_order_release);
    }
    {
        // The hub's event rebuilds the patch for the new rate (a host may change it while resumed,
        // and the rebuild takes hundreds of milliseconds): the lock is let go, and a block that
        // comes meanwhile stands aside, silent in real time, waiting for the rebuild offline.
        const RebuildScope scope(*this);
        const ClearedAtEnd rebuilt{rebuildingForHost_};
        playHostChange(fits, formatText("new rate of %.0f Hz", static_cast<double>(rate)), [&] {
            hub_->sampleRateChanged.notify(this, rate * getOversamplingFactor());
        });
    }
    endRebuild();
}

void VstPlugin::setBlockSize(VstInt32 size)
{
    if (size < 1)
        return;
    // Longer host blocks render in pieces; the buffers take no more.
    size = std::min(size, kMaxBlockSize);
    if (!madeBlockBuffers_) {
        const auto lock = lockProcessing();
        madeBlockBuffers_ = true;
        inputBuffers_ = std::make_unique<BlockSizeBuffers>(numInputs_, hub_);
        oversampledBuffers_ = std::make_unique<BlockSizeBuffers>(numOutputs_, hub_);
    }
    if (size == blockSize)
        return;
    releaseTailInstruments();
    const Fits fits = fitsAt(sampleRate);
    {
        const auto lock = lockProcessing();
        blockSize = size;
        hostBlockSize_.store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
        rebuildingForHost_.store(true, std::memory_order_release);
    }
    {
        // As for the rate: the buffers and the patch are rebuilt for the new size while the blocks
        // stand aside.
        const RebuildScope scope(*this);
        const ClearedAtEnd rebuilt{rebuildingForHost_};
        playHostChange(fits, formatText("new block size of %d frames", static_cast<int>(size)), [&] {
            const Poco::UInt32 scaled =
                static_cast<Poco::UInt32>(size) *
                static_cast<Poco::UInt32>(oversamplingFactorInt_.load(std::memory_order_relaxed));
            hub_->blockSizeChanged.notify(this, scaled);
        });
    }
    endRebuild();
}

std::size_t VstPlugin::patchBytesAt(float moduleRate)
{
    InternalPlugin* instrument = getActiveInstrument();
    return instrument != nullptr ? instrument->rateBoundBytes(moduleRate) : 0;
}

std::size_t VstPlugin::patchBytesHeld()
{
    // The pool's instruments live as long as the shell: their addresses are taken under the lock,
    // their modules walked outside it.
    std::vector<InternalPlugin*> instruments;
    {
        const auto tail = lockTailList();
        for (int i = 0; i < instrumentPool_->getSize(); ++i)
            instruments.push_back(instrumentPool_->at(i));
    }
    InternalPlugin* active = getActiveInstrument();
    if (active != nullptr && std::find(instruments.begin(), instruments.end(), active) == instruments.end())
        instruments.push_back(active);
    const float rate = sampleRate * getOversamplingFactor();
    std::size_t total = 0;
    for (InternalPlugin* instrument : instruments) {
        const std::size_t bytes = instrument->rateBoundBytes(rate);
        total = bytes > SIZE_MAX - total ? SIZE_MAX : total + bytes;
    }
    return total;
}

VstPlugin::Fits VstPlugin::fitsAt(float hostRate)
{
    const std::size_t held = patchBytesHeld();
    Fits fits;
    for (int exponent = 0; exponent <= kMaxOversamplingExponent; ++exponent)
        fits.at[exponent] = canHave(patchBytesAt(hostRate * static_cast<float>(1 << exponent)), held);
    return fits;
}

void VstPlugin::notePlayed()
{
    if (getOversamplingExponent() != chosenExponent_)
        return;
    const HostSetting now = hostSetting();
    std::erase(chosenPlayedAt_, now);
    chosenPlayedAt_.push_back(now);
    if (chosenPlayedAt_.size() > kMaxPlayedSettings)
        chosenPlayedAt_.erase(chosenPlayedAt_.begin());
}

std::string VstPlugin::comesBackText() const
{
    // The latest setting it played at, other than the one that just refused it.
    const HostSetting now = hostSetting();
    for (auto at = chosenPlayedAt_.rbegin(); at != chosenPlayedAt_.rend(); ++at)
        if (!(*at == now))
            return formatText(" %d times the host's rate comes back when the host returns to %.0f Hz with blocks "
                              "of %d frames.",
                              1 << chosenExponent_,
                              static_cast<double>(at->rate),
                              static_cast<int>(at->blockSize));
    return std::string();
}

void VstPlugin::playHostChange(const Fits& fits, const std::string& change, const std::function<void()>& raise)
{
    // After a step down, the chosen oversampling comes back at a rate and block size where it
    // played; elsewhere the one in force stays, and the chosen one is not tried.
    const int inForce = getOversamplingExponent();
    const bool back = inForce != chosenExponent_ &&
                      std::find(chosenPlayedAt_.begin(), chosenPlayedAt_.end(), hostSetting()) != chosenPlayedAt_.end();
    const int asked = back ? chosenExponent_ : inForce;
    // At the host's rate there is nothing to step down to: it is tried whatever it needs.
    if (!fits.at[asked] && asked > 0) {
        stepDownAfterRefusal(memoryRefused(), asked, fits, change);
        return;
    }
    const std::exception_ptr failure = back ? raiseRebuild([&] { applyOversampling(asked); }) : raiseRebuild(raise);
    if (failure) {
        stepDownAfterRefusal(failure, asked, fits, change);
        return;
    }
    notePlayed();
}

void VstPlugin::stepDownAfterRefusal(std::exception_ptr failure, int asked, const Fits& fits, const std::string& change)
{
    // The host's change cannot be refused: what the plug-in controls gives way. The oversampling
    // goes straight to the highest below whose memory the patch can have (the instrument let go of
    // what a refused rebuild made), the host's rate last whatever it needs.
    std::string text = "The host's " + change + " could not be played at " + oversamplingText(asked) + ": " +
                       whyNotMade(failure, sampleRate * static_cast<float>(1 << asked)) + ".";
    std::vector<int> steps;
    for (int exponent = asked - 1; exponent >= 0; --exponent)
        if (fits.at[exponent])
            steps.push_back(exponent);
    if (asked > 0 && (steps.empty() || steps.back() != 0))
        steps.push_back(0);
    for (const int exponent : steps) {
        const std::exception_ptr again = raiseRebuild([&] { applyOversampling(exponent); });
        if (!again) {
            messageBox("Error", text + " It plays on at " + oversamplingText(exponent) + "." + comesBackText());
            return;
        }
        failure = again;
    }
    if (asked > 0)
        text += " Nor at the host's rate (" + whyNotMade(failure, sampleRate) + ").";
    messageBox("Error",
               text + " It is silent until the host's next change of rate or block size, or until a preset "
                      "or a state is loaded; the state the host saves keeps its patch.");
}

std::exception_ptr VstPlugin::raiseRebuild(const std::function<void()>& raise)
{
    // Failures the instruments hand over while every handler has the event (see
    // keepRebuildFailure); what a handler throws ends the event there.
    const bool outer = !std::exchange(keepingRebuildFailures_, true);
    std::exception_ptr failure;
    try {
        raise();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!outer)
        return failure;
    keepingRebuildFailures_ = false;
    std::exception_ptr kept = std::exchange(keptRebuildFailure_, nullptr);
    return failure ? failure : kept;
}

bool VstPlugin::keepRebuildFailure(std::exception_ptr failure)
{
    if (!keepingRebuildFailures_)
        return false;
    if (!keptRebuildFailure_)
        keptRebuildFailure_ = std::move(failure);
    return true;
}

void VstPlugin::endRebuild()
{
    if (rebuildsRunning_ == 0)
        rebuildEnded();
}

void VstPlugin::setOversampling(int exponent)
{
    exponent = std::clamp(exponent, 0, kMaxOversamplingExponent);
    if (!decimators_)
        exponent = 0;
    // Asked for by something a switch's rebuild runs: made once the switch has ended.
    if (switchingOversampling_) {
        nextOversampling_ = exponent;
        return;
    }
    // A script's or the user's choice, once made, is the chosen one: a host's change that steps the
    // oversampling down does not change it, nor does a switch that was refused.
    if (exponent == getOversamplingExponent()) {
        choose(exponent);
        notePlayed();
        return;
    }
    const int before = getOversamplingExponent();
    bool rebuilt = false;
    {
        const RebuildScope scope(*this);
        switchingOversampling_ = true;
        struct Ended {
            VstPlugin& plugin;
            ~Ended()
            {
                plugin.switchingOversampling_ = false;
                plugin.nextOversampling_ = -1;
            }
        } ended{*this};
        rebuilt = switchOversampling(exponent);
        const int next = std::exchange(nextOversampling_, -1);
        if (next >= 0 && next != getOversamplingExponent())
            rebuilt = switchOversampling(next) || rebuilt;
        const int refused = std::exchange(nextOversampling_, -1);
        if (refused >= 0 && refused != getOversamplingExponent())
            messageBox("Error",
                       "The oversampling was not changed to " + oversamplingText(refused) +
                           ": it was asked for while another change of the oversampling was being made.");
    }
    if (getOversamplingExponent() != before)
        choose(getOversamplingExponent());
    notePlayed();
    if (rebuilt)
        endRebuild();
}

void VstPlugin::choose(int exponent)
{
    if (exponent == chosenExponent_)
        return;
    chosenExponent_ = exponent;
    chosenPlayedAt_.clear();
}

bool VstPlugin::switchOversampling(int exponent)
{
    const int previous = getOversamplingExponent();
    const float rate = sampleRate * static_cast<float>(1 << exponent);
    // Refused before anything is rebuilt: the blocks play on, untouched.
    if (!canHave(patchBytesAt(rate), patchBytesHeld())) {
        messageBox("Error",
                   "The oversampling was not changed to " + oversamplingText(exponent) + ": " +
                       whyNotMade(memoryRefused(), rate) + ". It plays on at " + oversamplingText(previous) + ".");
        return false;
    }
    allNotesOff();
    releaseTailInstruments();
    bool wasDisabled = false;
    {
        // Waits for a running block; later blocks see the flag and stay silent (offline they wait
        // for the rebuild instead).
        const auto lock = lockProcessing();
        rebuilding_.store(true, std::memory_order_release);
        wasDisabled = disabled_.exchange(true, std::memory_order_acq_rel);
    }
    // Whatever the rebuild throws, the blocks play again afterwards.
    struct Enabled {
        VstPlugin& plugin;
        bool wasDisabled;
        ~Enabled()
        {
            plugin.disabled_.store(wasDisabled, std::memory_order_release);
            plugin.rebuilding_.store(false, std::memory_order_release);
        }
    } enabled{*this, wasDisabled};
    const std::exception_ptr failure = raiseRebuild([&] { applyOversampling(exponent); });
    if (!failure)
        return true;
    std::string text =
        "The oversampling was not changed to " + oversamplingText(exponent) + ": " + whyNotMade(failure, rate) + ".";
    // What the new rate made is gone already (the instrument lets it go as its read fails), so the
    // old rate's memory is there again.
    const std::exception_ptr again = raiseRebuild([&] { applyOversampling(previous); });
    if (!again)
        text += " It plays on at " + oversamplingText(previous) + ".";
    else
        text += " Nor could it be made again at " + oversamplingText(previous) + " (" +
                whyNotMade(again, sampleRate * static_cast<float>(1 << previous)) +
                "): it is silent until a preset or a state is loaded.";
    messageBox("Error", text);
    return true;
}

void VstPlugin::applyOversampling(int exponent)
{
    const int factor = 1 << exponent;
    oversamplingExponent_.store(exponent, std::memory_order_relaxed);
    oversamplingFactorInt_.store(factor, std::memory_order_relaxed);
    oversamplingFactor_.store(static_cast<float>(factor), std::memory_order_relaxed);
    const std::size_t records =
        static_cast<std::size_t>(nonNegative(description_->getNumOutputs())) * kMaxOversamplingExponent;
    for (std::size_t r = 0; r < records; ++r)
        HalfBandDecimator::clearState(decimators_.get() + r * HalfBandDecimator::kRecordSize);
    const float rate = sampleRate * static_cast<float>(factor);
    hub_->sampleRateChanged.notify(this, rate);
    const Poco::UInt32 size = static_cast<Poco::UInt32>(nonNegative(blockSize)) * static_cast<Poco::UInt32>(factor);
    hub_->blockSizeChanged.notify(this, size);
}

} // namespace Sunfold
