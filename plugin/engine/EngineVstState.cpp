// The engine plug-in's state and presets: the chunk the host restores (read in place, or into a
// spare instrument while blocks run), the initial preset loaded when no state arrives, presets
// loaded in place or into a spare that then replaces the sounding instrument, and the hub's
// preset events. Main thread, except setChunk (any host thread).
#include "plugin/engine/EngineVst.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/json/Json.h"
#include "framework/midi/KeyboardStateMidiProcessor.h"
#include "framework/platform/MessageBox.h"
#include "framework/thread/MainThread.h"
#include "framework/thread/UserInput.h"
#include "framework/timer/MainTimer.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace Krv {

std::string EngineVst::presetBaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

bool EngineVst::delayedLoadInitialPreset(void*& /*argument*/)
{
    initialPresetPending_ = false;
    if (project_) {
        const Sunfold::ScopedMessageOwner messages(static_cast<AudioEffect*>(this));
        inTimerEntry_ = true;
        try {
            loadInitialPresetOfProject();
        } catch (...) {
            inTimerEntry_ = false;
            return false;
        }
        inTimerEntry_ = false;
    }
    return false;
}

void EngineVst::loadInitialPresetOfProject()
{
    // It plays in the place of a refused project's state, which stays what the host saves.
    const bool outer = !std::exchange(loadingInitialPreset_, true);
    try {
        project_->loadInitialPreset();
    } catch (...) {
        if (outer)
            loadingInitialPreset_ = false;
        throw;
    }
    if (outer) {
        loadingInitialPreset_ = false;
        // The sound the product chose by itself: a project refused onto it is a project's load,
        // whenever the host hands it (many hosts resume, or idle, before they hand the chunk), and
        // whatever values the host set meanwhile.
        KrvInstrument* playing = activeEngineInstrument();
        playsInitialPreset_ = productsSound_ = playing != nullptr && playing->isPatchRead();
        if (productsSound_)
            userChanges_.start();
    }
}

std::string EngineVst::playingStateText() const
{
    KrvInstrument* playing = activeEngineInstrument();
    return playing != nullptr ? playing->toString() : std::string();
}

std::uint64_t EngineVst::otherChangesBegun() const
{
    std::atomic_thread_fence(std::memory_order_acquire);
    return hostChangesBegun_.load(std::memory_order_relaxed) + Sunfold::UserInput::asidesBegun();
}

std::uint64_t EngineVst::otherChangesEnded() const
{
    return hostChangesEnded_.load(std::memory_order_acquire) + Sunfold::UserInput::asidesEnded();
}

bool EngineVst::isUsersInput() const
{
    return Sunfold::MainThread::isMainThread() &&
           Sunfold::UserInput::current() == static_cast<const Sunfold::UserInput::Listener*>(this);
}

void EngineVst::soundIsUsers()
{
    productsSound_ = false;
    keptStateText_.clear();
    userChanges_.stop();
}

void EngineVst::removeInitialPresetEntry()
{
    if (!initialPresetPending_)
        return;
    initialPresetPending_ = false;
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
        timer->removeEntry(initialPresetDelegate_);
}

void EngineVst::loadPreset(const std::string& name, const KrvExpansion* content, bool fromStateStore)
{
    KrvInstrument* q = getInstrument();
    if (q == nullptr)
        return;
    PluginEvents* hub = getEngineHub();
    hub->presetChanged.disable();
    KrvInstrument* target = q;
    std::string refusal;
    // The patch reader refreshes the parameter map: no host parameter may walk it meanwhile.
    std::unique_lock<std::recursive_mutex> parameters(parameterLock_);
    try {
        if (q->isIdle() || !canSwap()) {
            const std::uint32_t readsBefore = q->getPatchReads();
            if (!q->loadPreset(name, content, fromStateStore) && q->getPatchReads() == readsBefore) {
                target = nullptr;
                refusal = q->getPresetRefusal();
            }
        } else {
            // Null when the preset put no patch in place: the playing instrument keeps its name.
            target = readIntoSpare(*q, [&](KrvInstrument& spare) {
                const bool read = spare.loadPreset(name, content, fromStateStore);
                refusal = spare.getPresetRefusal();
                return read;
            });
        }
    } catch (...) {
        hub->presetChanged.enable();
        throw;
    }
    // A refused preset changes nothing, the program name included, and says why.
    if (target != nullptr) {
        target->setProgramName(presetBaseName(name));
        // A preset the user chose in the editor makes the sound theirs; one a script loads on its
        // own plays in the product's sound's place.
        if (!loadingInitialPreset_) {
            playsInitialPreset_ = false;
            if (isUsersInput())
                soundIsUsers();
        }
    } else if (!refusal.empty())
        Sunfold::messageBox("Error", "The preset " + name + " was not loaded: " + refusal + ".");
    publishParameterValuesLocked();
    parameters.unlock();
    hub->presetChanged.enable();
    void* argument = nullptr;
    hub->presetChanged.notify(getActiveInstrument(), argument);
    updateDisplayFromHostThread();
}

bool EngineVst::canSwap()
{
    return getNumSpareInstruments() > 0 && getNumTailInstruments() < kMaxTailInstruments;
}

KrvInstrument* EngineVst::readIntoSpare(KrvInstrument& playing, const std::function<bool(KrvInstrument&)>& read)
{
    auto* spare = dynamic_cast<PooledInstrument*>(takeSpareInstrument());
    if (spare == nullptr)
        return nullptr;
    const std::uint32_t readsBefore = spare->getPatchReads();
    // The playing instrument plays on, retired: it ends its notes but starts none, and the notes
    // played meanwhile wait for the instrument that takes over.
    beginHoldingNotes();
    playing.setActive(false);
    loadingInstrument_.store(spare, std::memory_order_release);
    spare->setActive(true);
    applyEffectMode(*spare);
    bool swapped = false;
    try {
        // A read that reports a fault after putting a patch in place still gives a playable one.
        const bool accepted = read(*spare);
        swapped = (accepted || spare->getPatchReads() != readsBefore) && swapActiveInstrument(spare);
    } catch (...) {
        swapped = false;
        putBack(playing, *spare);
        throw;
    }
    if (!swapped) {
        putBack(playing, *spare);
        return nullptr;
    }
    loadingInstrument_.store(nullptr, std::memory_order_release);
    return spare;
}

void EngineVst::putBack(KrvInstrument& playing, KrvInstrument& spare)
{
    loadingInstrument_.store(nullptr, std::memory_order_release);
    spare.setActive(false);
    playing.setActive(true);
    endHoldingNotes();
    const auto lock = lockTailList();
    getInstrumentPool().giveBack(static_cast<PooledInstrument*>(&spare));
}

bool EngineVst::loadInitialPresetNow()
{
    removeInitialPresetEntry();
    if (project_)
        loadInitialPresetOfProject();
    return true;
}

std::string EngineVst::refusedStateReason(const std::string& text, const KrvInstrument& reader)
{
    picojson::value v;
    if (!picojson::parse(v, text).empty())
        return "it is not JSON";
    // Empty when the instrument refused it for a reason of its own, which it has shown.
    return reader.getReadRefusal();
}

bool EngineVst::applyStateText(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    // An instance without the product's files plays nothing: what it is given is what the host
    // gets back at its next save.
    if (!engineOpened_ && !productFilesRead()) {
        const bool state = text.size() > 2 && text != dummyChunkText();
        keptStateText_ = state ? text : std::string();
        return false;
    }
    // Another state takes the place of a refused project's text.
    keptStateText_.clear();
    if (text.size() <= 2 || text == dummyChunkText())
        return loadInitialPresetNow();
    // Refused onto the initial preset the product loaded by itself, with no change of the user's,
    // a state is a project's load (below), as when it comes before any patch.
    const bool ontoProductsSound = productsSound_ && !userChanges_.changed();
    // The state text is the instrument's patch, read by the instrument's patch reader (the
    // module base's state reader would restore only its own parameters and names).
    KrvInstrument* instrument = getInstrument();
    bool read = false;
    std::string reason;
    {
        std::lock_guard<std::recursive_mutex> parameters(parameterLock_);
        try {
            if (instrument != nullptr && instrument->isRenderedElsewhere() && canSwap()) {
                // A restore while blocks run (a host's undo, preset change or A/B compare with the
                // transport running): read in place it would hold the instrument's lock for the
                // whole read and every block meanwhile would be silent.
                read = readIntoSpare(*instrument, [&](KrvInstrument& spare) {
                           const bool taken = spare.fromString(text);
                           if (!taken)
                               reason = refusedStateReason(text, spare);
                           return taken;
                       }) != nullptr;
            } else if (instrument != nullptr) {
                read = instrument->fromString(text);
                if (!read)
                    reason = refusedStateReason(text, *instrument);
            }
        } catch (...) {
            // What the instrument's reader does not hold (the text's own parse, its memory
            // refused) is a refusal too; the patch in place is the one the instrument had.
            read = false;
            reason = KrvInstrument::whyNotRead(std::current_exception());
        }
        instrument = getInstrument();
        publishParameterValuesLocked();
    }
    if (read) {
        playsInitialPreset_ = false;
        soundIsUsers();
    }
    if (read || instrument == nullptr)
        return read;
    const std::string refused = "The saved state was not restored" + (reason.empty() ? "" : ": " + reason) + ".";
    // A refusal onto a sound the user or a state made keeps that sound.
    if (instrument->isPatchRead() && !ontoProductsSound) {
        if (!reason.empty())
            Sunfold::messageBox(getPluginDescription()->getName(), refused);
        return false;
    }
    // A project's load (no patch yet, or only the sound the product chose) plays the initial
    // preset in its place, while the host keeps saving the text it gave: a save keeps the user's
    // project whatever the host sets (its restore of the project's values, its automation), until
    // the user makes a sound of their own in the editor, which a save then keeps instead. The
    // message says which.
    Sunfold::messageBox(getPluginDescription()->getName(), refused + " " + kKeptStateRule);
    if (!playsInitialPreset_)
        loadInitialPresetNow();
    keptStateText_ = text;
    productsSound_ = true;
    userChanges_.start();
    return false;
}

std::string EngineVst::stateTextToSave()
{
    if (!keptStateText_.empty() && !userChanges_.changed())
        return keptStateText_;
    return playingStateText();
}

VstInt32 EngineVst::setChunk(void* data, VstInt32 byteSize, bool isPreset)
{
    removeInitialPresetEntry();
    stateReceived_ = true;
    return VstPlugin::setChunk(data, byteSize, isPreset);
}

void EngineVst::onLoadPresetFromContent(const void* /*sender*/, const PluginEvents::ContentPreset& preset)
{
    loadPreset(preset.get<1>(), preset.get<0>(), false);
}

void EngineVst::onLoadPresetByName(const void* /*sender*/, const std::string& name)
{
    loadPreset(name, nullptr, false);
}

void EngineVst::onLoadQuickSlotPreset(const void* /*sender*/, const std::string& name)
{
    loadPreset(name, nullptr, true);
}

void EngineVst::onPresetChanged(const void* /*sender*/, void*& argument)
{
    PluginEvents* hub = getEngineHub();
    // A rebuild for a rate, size or oversampling change makes every module again: the scripts hear
    // of it once the whole change has ended (rebuildEnded), as a package's cue to take its modules
    // again, unless a preset hook asked for it.
    if (argument == PluginEvents::rebuildNotice()) {
        if (!hub->isPresetHookRunning())
            rebuiltForHooks_ = true;
        return;
    }
    // A hook that loads a preset would otherwise run again inside itself, as deep as the host's
    // stack.
    if (inPresetHook_)
        return;
    KrvInstrument* instrument = getInstrument();
    if (instrument == nullptr)
        return;
    KrvInstrument::ScopedLock lock(instrument);
    inPresetHook_ = true;
    struct Ended {
        bool& running;
        ~Ended() { running = false; }
    } ended{inPresetHook_};
    const PluginEvents::PresetHookRun run(*hub);
    callScriptMethod("whenPresetChanged");
}

void EngineVst::rebuildEnded()
{
    if (!std::exchange(rebuiltForHooks_, false))
        return;
    PluginEvents* hub = getEngineHub();
    if (hub->isPresetHookRunning())
        return;
    void* argument = nullptr;
    hub->presetChanged.notify(getInstrument(), argument);
}
} // namespace Krv
