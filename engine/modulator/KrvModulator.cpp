/*
 * Keeps a modulator's link rows and turns them into live links that start from its first voice.
 * Hub events, commands and loaded states change links_, and refreshNoteLinkRows then copies the
 * rows for the voices that make links at note start. A loaded state waits in pendingLinks_ until
 * recreateLinks rebuilds from it; a level change uses the same rebuild with a copy of the current
 * rows. Where both locks are needed, the instrument's lock comes before a voice's source lock.
 * Methods here call one another with the instrument's lock held, so that lock must be re-entrant.
 */
#include "engine/modulator/KrvModulator.h"

#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/events/MainThreadDelegate.h"
#include "framework/modulation/ModulationLink.h"
#include "framework/platform/NumberText.h"

namespace Krv {

namespace {

// Keys of the modulator's part of a saved state. write and read share them, so changing a string
// makes read miss that value in states saved before.
const std::string kLinks = "links";
const std::string kO = "o";
const std::string kBipolar = "bp";
const std::string kCustomOutputs = "customOutputs";

} // namespace

KrvModulator::KrvModulator(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvPlugin(registry, uid)
{
}

KrvModulator::~KrvModulator()
{
    // Does nothing more when detachFromEvents has already run, because subscribe compares against
    // subscribed_.
    subscribe(false);
}

// ---------------------------------------------------------------------------------------------
// Attach and the hub handlers

void KrvModulator::attachToEvents(Sunfold::LocalEvents* hub)
{
    // The base attach comes first, since subscribe reaches the hub through getEngineEvents.
    KrvPlugin::attachToEvents(hub);
    subscribe(true);
    // Only a layer without a main envelope takes this one, so attaching a second envelope does not
    // replace the first.
    if (isEnvelope())
        if (KrvLayer* layer = getLayer(); layer && !layer->getMainEnvelope())
            layer->setMainEnvelope(this);
}

void KrvModulator::detachFromEvents()
{
    // Reverse order of attaching: the handlers go while the hub can still be reached.
    subscribe(false);
    KrvPlugin::detachFromEvents();
}

void KrvModulator::subscribe(bool on)
{
    PluginEvents* engine = getEngineEvents();
    // The second test makes repeated calls harmless: handlers are neither added twice nor removed
    // twice.
    if (!engine || on == subscribed_)
        return;
    // Mutex-free delegates: the handlers take the instrument's lock, under which the subscriptions
    // also go (a level change re-attaches the modulator).
    using Sunfold::mainThreadDelegate;
    // Built once for both branches, so adding and removing use the same method and priority.
    auto removed = Sunfold::mainThreadPriorityDelegate(this, &KrvModulator::onModuleRemoved,
                                                       PluginEvents::kRemovedPriorityModulator);
    if (on) {
        engine->createLink += mainThreadDelegate(this, &KrvModulator::onCreateLink);
        engine->removeLink += mainThreadDelegate(this, &KrvModulator::onRemoveLink);
        engine->moduleRemoved += removed;
        engine->effectLevelRequest += mainThreadDelegate(this, &KrvModulator::onEffectLevel);
        engine->modulatorLevelRequest += mainThreadDelegate(this, &KrvModulator::onModulatorLevel);
        engine->collectLinks += mainThreadDelegate(this, &KrvModulator::onCollectLinks);
        engine->moduleUidChanged += mainThreadDelegate(this, &KrvModulator::onUidChanged);
    } else {
        // Removal works with freshly built delegates that equal the added ones, so this list must
        // mirror the one above: a handler added there but not removed here could be called after
        // the modulator is gone.
        engine->createLink -= mainThreadDelegate(this, &KrvModulator::onCreateLink);
        engine->removeLink -= mainThreadDelegate(this, &KrvModulator::onRemoveLink);
        engine->moduleRemoved -= removed;
        engine->effectLevelRequest -= mainThreadDelegate(this, &KrvModulator::onEffectLevel);
        engine->modulatorLevelRequest -= mainThreadDelegate(this, &KrvModulator::onModulatorLevel);
        engine->collectLinks -= mainThreadDelegate(this, &KrvModulator::onCollectLinks);
        engine->moduleUidChanged -= mainThreadDelegate(this, &KrvModulator::onUidChanged);
    }
    subscribed_ = on;
}

// The hub sends the event to the modulators subscribed to it, so the first argument picks the one
// that is meant. A null target is ignored.
void KrvModulator::onCreateLink(const void*, const LinkCreation& args)
{
    if (args.get<0>() == this && args.get<1>())
        createLink(args.get<1>(), args.get<2>(), args.get<3>());
}

void KrvModulator::onRemoveLink(const void*, const LinkIndex& args)
{
    if (args.get<0>() == this)
        removeLinkRow(static_cast<std::size_t>(args.get<1>()));
}

// No check for a particular modulator here, unlike the create and remove handlers: any modulator
// on the hub may have rows for the removed module.
void KrvModulator::onModuleRemoved(const void*, const std::string& uid)
{
    removeLinksToModule(uid);
}

void KrvModulator::onEffectLevel(const void*, const LevelRequest& args)
{
    onLevelRequest(args.get<0>(), args.get<1>());
}

void KrvModulator::onModulatorLevel(const void*, const LevelRequest& args)
{
    onLevelRequest(args.get<0>(), args.get<1>());
}

// Effect and modulator level requests both end here. Only a uid that findModule cannot resolve is
// handled at once; an existing module reports through announceProcessingLevel instead.
void KrvModulator::onLevelRequest(const std::string& uid, int level)
{
    // A module that exists tells the modulators its level once it has it (the layer may move it
    // after this handler ran, or nobody may move it at all).
    if (!findModule(uid))
        onProcessingLevelChanged(uid, level);
}

void KrvModulator::announceProcessingLevel(KrvPlugin* module)
{
    Sunfold::InternalPluginRegistry* registry = module ? module->getUidRegistry() : nullptr;
    if (!registry || !module->isAttached())
        return;
    // The modulators are gathered first and called after the walk, because
    // onProcessingLevelChanged looks modules up in this same registry. If the module is itself a
    // modulator it is in the list too, which matters when it has a link to itself.
    std::vector<KrvModulator*> modulators;
    registry->forEach([&modulators, module](const std::string&, Sunfold::InternalPlugin* plugin) {
        if (auto* modulator = dynamic_cast<KrvModulator*>(plugin))
            if (modulator->getEvents() == module->getEvents())
                modulators.push_back(modulator);
    });
    for (KrvModulator* modulator : modulators)
        modulator->onProcessingLevelChanged(module->getUid(), module->getProcessingLevel());
}

// The argument is not const: the rows are appended to the vector inside the tuple, so the sender
// reads the combined result after notifying.
void KrvModulator::onCollectLinks(const void*, LinkCollection& args)
{
    collectLinks(args.get<0>(), args.get<1>(), args.get<2>());
}

void KrvModulator::onUidChanged(const void*, const UidChange& args)
{
    renameLinkTargets(args.get<0>(), args.get<1>());
}

void KrvModulator::handleMessage(const char* message, void*)
{
    // Compares the pointer and not the text, so the sender has to pass kFinalizeLoadState itself.
    if (message != kFinalizeLoadState || !pendingLinks_)
        return;
    Sunfold::ModulationLinksModel rows;
    rows.read(*pendingLinks_);
    // Cleared before the rebuild, since collectLinks answers from the pending rows as long as they
    // exist and would hide the rows being made.
    pendingLinks_.reset();
    recreateLinks(rows);
}

// ---------------------------------------------------------------------------------------------
// Parameters

const ParameterRow KrvModulator::kParameterRows[] = {
    {"Mod amount", 1.0f},
    {"Freeze", 0.0f, shownBy<&KrvModulator::formatOnOff>},
    {"unused", 0.0f},
    {"unused", 0.0f},
};
// Keeps the table in step with the indices: parameters 3 to 6 need 7 - 3 = 4 rows. Raising
// kNumModulatorParameters without adding a row stops the build.
static_assert(std::size(KrvModulator::kParameterRows) ==
              KrvModulator::kNumModulatorParameters - KrvModulator::kModAmount);

const ParameterRow* KrvModulator::parameterRow(int index) const
{
    // The table starts at kModAmount, so index 4 is its row 1, "Freeze". The base's row is passed
    // along for indices outside the table.
    return rowAt(kParameterRows, kModAmount, index, KrvPlugin::parameterRow(index));
}

bool KrvModulator::isParameterBipolar(int index)
{
    if (index == kModAmount)
        return bipolarDepth_;
    // Reached for the modulator's own parameters other than "Mod amount". Indices below the common
    // count, and those from 7 on, go to the base.
    if (index >= kNumCommonParameters && index < kNumModulatorParameters)
        return false;
    return KrvPlugin::isParameterBipolar(index);
}

// ---------------------------------------------------------------------------------------------
// Outputs

std::string KrvModulator::getOutputName(int)
{
    return std::string();
}

float KrvModulator::getDefaultOutputValue(int)
{
    return 0.0f;
}

// Reads active voice 0 only, so with several notes playing the result is that one voice's output.
// A voice of another type also leads to the default value.
float KrvModulator::getModulatorOutput(int index)
{
    Sunfold::IVoiceManager* manager = getVoiceManager();
    if (manager && manager->getActiveCount() > 0)
        if (auto* voice = dynamic_cast<ModulatorVoice*>(manager->getActiveVoice(0)))
            return voice->output(index);
    return getDefaultOutputValue(index);
}

std::string KrvModulator::getDisplayedOutputName(int index)
{
    // An empty custom name counts as not set, and so does an index beyond the list; both fall back
    // to the built-in name.
    if (hasCustomOutputNames() && index >= 0 && static_cast<std::size_t>(index) < customOutputs_.size() &&
        !customOutputs_[static_cast<std::size_t>(index)].empty())
        return customOutputs_[static_cast<std::size_t>(index)];
    return getOutputName(index);
}

// ---------------------------------------------------------------------------------------------
// Voices and targets

bool KrvModulator::runsGlobally()
{
    Sunfold::IVoiceManager* manager = getVoiceManager();
    // Tests how many voices the pool can hold, not how many are playing: a per-voice modulator
    // with one active note is still not global.
    return manager && manager->getCapacity() == 1;
}

KrvModulator::ModulatorVoice* KrvModulator::getFirstVoice()
{
    ModulatorVoice* first = nullptr;
    // Kept apart from first so that only the first visited voice is considered. If that one is not
    // a ModulatorVoice the result is null and later voices are not tried.
    bool found = false;
    forEachVoice([&](KrvVoice* v, bool) {
        if (!found) {
            found = true;
            first = dynamic_cast<ModulatorVoice*>(v);
        }
    });
    return first;
}

// Two passes over the pool give the order: active voices in the first, free ones in the second.
// Voices that are not a ModulatorVoice are skipped.
template <class F>
void KrvModulator::forEachModulatorVoice(F&& f)
{
    forEachVoice([&f](KrvVoice* v, bool active) {
        if (active)
            if (auto* voice = dynamic_cast<ModulatorVoice*>(v))
                f(voice);
    });
    forEachVoice([&f](KrvVoice* v, bool active) {
        if (!active)
            if (auto* voice = dynamic_cast<ModulatorVoice*>(v))
                f(voice);
    });
}

KrvPlugin* KrvModulator::findModule(const std::string& uid) const
{
    if (!uidRegistry_ || uid.empty())
        return nullptr;
    return dynamic_cast<KrvPlugin*>(uidRegistry_->find(uid));
}

Sunfold::ModulationTarget* KrvModulator::liveTargetOf(KrvPlugin* target, int parameter)
{
    if (!target)
        return nullptr;
    // A processor takes precedence over the voice, so a parameter that has one can be driven live
    // even when the target runs per voice.
    if (Sunfold::ModulationTarget* processor = target->getModulationProcessor(parameter))
        return processor;
    Sunfold::IVoiceManager* manager = target->getVoiceManager();
    // With more than one voice there is no single object to drive; such a row gets its links per
    // note from the copied rows.
    if (!manager || manager->getCapacity() != 1)
        return nullptr;
    Sunfold::ModulationTarget* voice = nullptr;
    manager->forEachVoice([&voice](Sunfold::IVoice* v, bool) {
        if (!voice)
            voice = dynamic_cast<KrvVoice*>(v);
    });
    return voice;
}

// Repeated rows are told apart by their order. If rows 0 and 2 both drive parameter 3 of one
// module from output 0, and row 1 drives another module, then index 2 gives skip = 1: the first
// matching link is passed over and the second returned. This relies on the voice keeping its links
// in row order.
Sunfold::ModulationLink* KrvModulator::findRowLink(ModulatorVoice* voice, std::size_t index)
{
    if (!links_.isValidRow(index))
        return nullptr;
    const std::string uid = links_.getTargetUid(index);
    const int parameter = links_.getTargetParameter(index);
    const int output = links_.getSourceOutput(index);
    Sunfold::ModulationTarget* target = liveTargetOf(findModule(uid), parameter);
    if (!target)
        return nullptr;
    // Rows and a voice's links do not line up by index (rows of per-voice targets have no live link
    // here, per-note links start from the same voices): count the earlier rows like this one.
    std::size_t skip = 0;
    for (std::size_t j = 0; j < index; ++j)
        if (links_.getTargetUid(j) == uid && links_.getTargetParameter(j) == parameter &&
            links_.getSourceOutput(j) == output)
            ++skip;
    Sunfold::ModulationLink* found = nullptr;
    voice->forEachLink([&](Sunfold::ModulationLink* link) {
        if (found || link->target != target || link->parameter != static_cast<std::uint32_t>(parameter) ||
            link->output != output)
            return;
        if (skip == 0)
            found = link;
        else
            --skip;
    });
    return found;
}

// ---------------------------------------------------------------------------------------------
// Links

void KrvModulator::createLink(KrvPlugin* target, int parameter, int output)
{
    // Checked before the row is added, so a rejected request leaves the row count unchanged;
    // recreateLinks uses that to notice the failure.
    if (!target || parameter < 0 || parameter >= target->getNumParameters() || output < 0 ||
        output >= getNumOutputs())
        return;
    Sunfold::ModulationTarget* processor = target->getModulationProcessor(parameter);
    // The row exists from here on, even if no live link can be made below. A per-voice target
    // normally ends with just the row.
    const std::size_t row = links_.addLink();
    links_.setTargetUid(row, target->getUid());
    links_.setTargetParameter(row, parameter);
    if (picojson::object* o = links_.getRow(row))
        (*o)[Sunfold::ModulationLinksModel::kOutput] = picojson::value(static_cast<std::int32_t>(output));
    // Mode 1 goes with a bipolar target parameter, 0 with a unipolar one. recreateLinks later
    // overwrites this with the mode it restores.
    links_.setMode(row, target->isParameterBipolar(parameter) ? 1 : 0);
    links_.notifySizeChangedLater();
    refreshNoteLinkRows();

    // The voice pools reorder while the audio thread plays: read them under the instrument's lock.
    KrvInstrument::ScopedLock lock(getInstrument());
    Sunfold::ModulationTarget* live = processor ? processor : liveTargetOf(target, parameter);
    ModulatorVoice* voice = getFirstVoice();
    if (!live || !voice)
        return;
    // No pointer to the link is kept here. removeLinkRow finds it again through the voice's links
    // and destroys it.
    auto* link = new Sunfold::ModulationLink();
    link->source = voice;
    link->target = live;
    link->parameter = static_cast<std::uint32_t>(parameter);
    link->output = output;
    // The other settings keep their defaults until updateLink hands over those of the row.
    link->settings.mode = live->isBipolar(parameter) ? 1 : 0;
    link->connect();
}

void KrvModulator::removeLinkRow(std::size_t index)
{
    if (!links_.isValidRow(index))
        return;
    // The voice pools reorder while the audio thread plays: walk them under the instrument's lock.
    KrvInstrument::ScopedLock instrumentLock(getInstrument());
    // Live links go before the row does, because findRowLink reads the target, parameter and
    // output from the row at this index.
    forEachModulatorVoice([this, index](ModulatorVoice* voice) {
        std::lock_guard<std::recursive_mutex> lock(voice->getSourceLock());
        if (Sunfold::ModulationLink* link = findRowLink(voice, index)) {
            link->disconnect();
            Sunfold::ModulationLink::destroy(link);
        }
    });
    // Sent while the row is still in links_, so a listener can look it up by the index it
    // receives.
    if (PluginEvents* engine = getEngineEvents())
        engine->linkRemoved.notify(this, PluginEvents::LinkIndex(this, static_cast<Poco::UInt64>(index)));
    links_.removeLink(index);
    links_.notifySizeChanged();
    refreshNoteLinkRows();
}

void KrvModulator::collectLinks(const std::string& uid, int parameter, std::vector<Sunfold::ModulationLinkModel>& out)
{
    // Appends without clearing out, so several modulators can add to one list. This modulator's
    // uid goes along with the row to form the link model.
    auto collect = [&](const Sunfold::ModulationLinksModel& rows) {
        const std::size_t n = rows.size();
        for (std::size_t i = 0; i < n; ++i)
            if (rows.getTargetUid(i) == uid && (parameter == -1 || rows.getTargetParameter(i) == parameter))
                out.push_back(rows.getLinkModel(i, getUid()));
    };
    if (pendingLinks_) {
        // Read from a state whose load has not finished yet: they are this modulator's rows.
        Sunfold::ModulationLinksModel pending;
        pending.read(*pendingLinks_);
        collect(pending);
        return;
    }
    collect(links_);
}

// For a per-voice modulator only the copied rows change here, so an edit takes effect with links
// made at later notes. A global one also passes the settings to the live links it already has.
void KrvModulator::updateLink(std::size_t index)
{
    if (!links_.isValidRow(index))
        return;
    const Sunfold::ModulationLinkSettings settings = links_.getLinkSettings(index);
    if (runsGlobally()) {
        KrvInstrument::ScopedLock instrumentLock(getInstrument());
        forEachModulatorVoice([this, index, &settings](ModulatorVoice* voice) {
            std::lock_guard<std::recursive_mutex> lock(voice->getSourceLock());
            if (Sunfold::ModulationLink* link = findRowLink(voice, index))
                link->updateSettings(settings);
        });
    }
    if (!settings.enabled) {
        const int parameter = links_.getTargetParameter(index);
        // Setting the parameter to the value it already has makes the target apply its own value
        // again.
        if (KrvPlugin* target = findModule(links_.getTargetUid(index)))
            target->setParameter(parameter, target->getParameter(parameter));
    }
    refreshNoteLinkRows();
}

// Must follow a change to links_, or new notes are linked from outdated rows. The copy is built
// before taking the lock, which keeps the locked part down to a swap.
void KrvModulator::refreshNoteLinkRows()
{
    std::vector<NoteLinkRow> rows;
    rows.reserve(links_.size());
    for (std::size_t i = 0; i < links_.size(); ++i)
        rows.push_back({links_.getTargetUid(i), links_.getTargetParameter(i), links_.getSourceOutput(i),
                        links_.getLinkSettings(i)});
    {
        KrvInstrument::ScopedLock lock(getInstrument());
        // The old rows end up in the local vector and are freed when the function returns, after
        // this lock has been released.
        noteLinkRows_.swap(rows);
    }
    // The layers make room for the links these rows make at every note.
    if (KrvLayer* layer = getLayer())
        layer->reserveVoiceResources();
    else if (KrvInstrument* instrument = getInstrument())
        instrument->getLayers().forEach([](KrvLayer* l) { l->reserveVoiceResources(); });
}

void KrvModulator::removeAllLinkRows()
{
    PluginEvents* engine = getEngineEvents();
    // Goes from the last row to the first, so the index sent is valid: with 3 rows it is 2, then
    // 1, then 0.
    while (links_.size() > 0) {
        const std::size_t before = links_.size();
        if (engine)
            engine->removeLink.notify(this, PluginEvents::LinkIndex(this, static_cast<Poco::UInt64>(before - 1)));
        // If no handler removed the row, for example when this modulator is not subscribed, it is
        // removed directly. Without this the loop would not end.
        if (links_.size() == before)
            removeLinkRow(before - 1);
    }
}

// The table passed in must not be links_ itself, since the rows are emptied before the table is
// read. That is why callers hand over a copy. The lock is held throughout, so playing does not see
// a half-built set.
void KrvModulator::recreateLinks(const Sunfold::ModulationLinksModel& rows)
{
    KrvInstrument::ScopedLock lock(getInstrument());
    PluginEvents* engine = getEngineEvents();
    if (!engine) {
        // Without a hub there are no live links to make: the rows wait as they are.
        links_.read(picojson::value(picojson::array(rows.rows())));
        return;
    }
    removeAllLinkRows();
    const std::size_t n = rows.size();
    for (std::size_t j = 0; j < n; ++j) {
        KrvPlugin* target = findModule(rows.getTargetUid(j));
        // A row whose target cannot be found is dropped for good, so a rebuild needs the target
        // modules to exist already.
        if (!target)
            continue;
        const std::size_t before = links_.size();
        engine->createLink.notify(this, PluginEvents::LinkCreation(this, target, rows.getTargetParameter(j),
                                                                      rows.getSourceOutput(j)));
        // An unchanged count means that createLink refused the row, for instance because its
        // parameter is out of range for the target.
        if (links_.size() == before) {
            // Nobody shows this; it only says what went wrong to a debugger.
            const std::string message = "KrvModulator::recreateLinks: failed to recreate a link between " + getUid() +
                                        " and " + target->getUid();
            (void)message;
            continue;
        }
        const std::size_t row = links_.size() - 1;
        // createLink fills in only the target, parameter, output and mode, so the rest is restored
        // here. updateLink comes last, to pass on the finished settings in one go.
        links_.setAmount(row, rows.getAmount(j));
        links_.setMode(row, rows.getMode(j));
        links_.setEnabled(row, rows.isEnabled(j));
        links_.setOnce(row, rows.isOnce(j));
        links_.setMax(row, rows.getMax(j));
        links_.setMin(row, rows.getMin(j));
        updateLink(row);
    }
}

// Only rows hold uids. A live link points straight at its target object, so it needs no change.
void KrvModulator::renameLinkTargets(const std::string& oldUid, const std::string& newUid)
{
    const std::size_t n = links_.size();
    for (std::size_t i = 0; i < n; ++i)
        if (links_.getTargetUid(i) == oldUid)
            links_.setTargetUid(i, newUid);
    refreshNoteLinkRows();
}

void KrvModulator::removeLinksToModule(const std::string& uid)
{
    if (links_.removeLinksToTarget(uid) > 0) {
        links_.notifySizeChanged();
        refreshNoteLinkRows();
    }
}

void KrvModulator::onProcessingLevelChanged(const std::string& uid, int level)
{
    // A rebuild is costly and locks the instrument, so modulators without a row for this module
    // stop here.
    if (!links_.hasLinkToTarget(uid))
        return;
    // Only once the target is at that level: links are made to its voices of that level.
    KrvPlugin* target = findModule(uid);
    // When the target has not moved yet, this call does nothing and a later
    // announceProcessingLevel does the work.
    if (target && target->getProcessingLevel() != level)
        return;
    if (runsGlobally() || level == PerVoice) {
        // A copy, because recreateLinks empties links_ before it reads the rows it was given.
        picojson::value copy;
        links_.write(copy);
        Sunfold::ModulationLinksModel rows;
        rows.read(copy);
        recreateLinks(rows);
        return;
    }
    // A per-voice modulator drives per-voice targets only.
    for (std::size_t i = links_.size(); i-- > 0;)
        if (links_.getTargetUid(i) == uid)
            removeLinkRow(i);
}

// ---------------------------------------------------------------------------------------------
// Levels

void KrvModulator::dropRowsForPerVoice(Sunfold::ModulationLinksModel& rows)
{
    KrvLayer* layer = getLayer();
    // Walks backwards so that removing row i does not shift the rows still to be checked.
    for (std::size_t i = rows.size(); i-- > 0;) {
        KrvPlugin* target = findModule(rows.getTargetUid(i));
        // Unresolved targets are left in the table; recreateLinks decides what becomes of them.
        if (!target)
            continue;
        // A row stays only if its target is per-voice, sits in this modulator's layer without
        // being the layer itself, and the parameter is not 0, which belongs to the bypass
        // processor and not to a voice. Without a layer the first test is skipped.
        const bool drop = (layer && (target == static_cast<KrvPlugin*>(layer) || target->getLayer() != layer)) ||
                          target->getProcessingLevel() != PerVoice || rows.getTargetParameter(i) == 0;
        if (drop)
            rows.removeLink(i);
    }
}

void KrvModulator::setProcessingLevel(int level)
{
    prepareProcessingLevel(level);
    KrvInstrument::ScopedLock lock(getInstrument());
    // The rows are copied before the level changes and filtered in the copy, so links_ stays whole
    // until recreateLinks replaces it.
    picojson::value copy;
    links_.write(copy);
    Sunfold::ModulationLinksModel rows;
    rows.read(copy);
    if (level == PerVoice)
        dropRowsForPerVoice(rows);
    KrvPlugin::setProcessingLevel(level);
    // Has to follow the base call, because live links start from the voices that exist at the new
    // level.
    recreateLinks(rows);
    // Last, so that modulators driving this one rebuild their links against its new voices.
    announceProcessingLevel(this);
}

void KrvModulator::requestProcessingLevel(int level)
{
    // Only sends the request; the level is unchanged when this modulator has no hub or nobody acts
    // on the event.
    if (PluginEvents* engine = getEngineEvents())
        engine->modulatorLevelRequest.notify(this, PluginEvents::LevelRequest(getUid(), static_cast<ProcessingLevel>(level)));
}

// ---------------------------------------------------------------------------------------------
// Commands

std::string KrvModulator::executeCommand(const std::string& command, const std::vector<std::string>& args)
{
    if (command == "enableModulationLink" && args.size() == 2) {
        int row = 0;
        if (Sunfold::scanLeadingNumber(args[0], row)) {
            // The sign is tested before the cast, since -1 would turn into a huge unsigned index.
            // A number that parses but names no row is accepted without effect, while text that
            // does not parse goes on to the base class.
            if (row >= 0 && links_.isValidRow(static_cast<std::size_t>(row))) {
                links_.setEnabled(static_cast<std::size_t>(row), args[1] == "1");
                updateLink(static_cast<std::size_t>(row));
            }
            return std::string();
        }
    }
    if (command == "setModulationLinkAmount" && args.size() == 2) {
        int row = 0;
        float amount = 0.0f;
        if (Sunfold::scanLeadingNumber(args[0], row) && Sunfold::scanLeadingNumber(args[1], amount)) {
            if (row >= 0 && links_.isValidRow(static_cast<std::size_t>(row))) {
                links_.setAmount(static_cast<std::size_t>(row), amount);
                updateLink(static_cast<std::size_t>(row));
            }
            return std::string();
        }
    }
    return KrvPlugin::executeCommand(command, args);
}

// ---------------------------------------------------------------------------------------------
// State

void KrvModulator::write(picojson::value& v)
{
    KrvPlugin::write(v);
    // Needs the base's write to have left an object in v; the modulator's keys are added to that
    // same object.
    picojson::object& o = v.get<picojson::object>();
    picojson::value rows;
    links_.write(rows);
    o[kLinks] = std::move(rows);
    o[kO] = picojson::value(o_);
    o[kBipolar] = picojson::value(bipolarDepth_);
    if (!customOutputs_.empty()) {
        picojson::array names;
        for (const std::string& name : customOutputs_)
            names.emplace_back(name);
        o[kCustomOutputs] = picojson::value(std::move(names));
    }
}

bool KrvModulator::read(const picojson::value& v)
{
    {
        KrvInstrument::ScopedLock lock(getInstrument());
        // Done before anything is read, so old links do not survive into the new state. If the
        // base read fails, the modulator is left without rows, custom names or pending rows.
        removeAllLinkRows();
    }
    customOutputs_.clear();
    pendingLinks_.reset();
    if (!KrvPlugin::read(v))
        return false;
    const picojson::value& rows = v.get(kLinks);
    // A missing or empty list leaves pendingLinks_ null, and the finalize message then has nothing
    // to do.
    if (rows.is<picojson::array>() && !rows.get<picojson::array>().empty())
        pendingLinks_ = std::make_unique<picojson::value>(rows);
    const picojson::value& o = v.get(kO);
    if (o.is<std::int32_t>())
        o_ = o.get<std::int32_t>();
    const picojson::value& bipolar = v.get(kBipolar);
    // A missing or non-boolean value resets the depth to unipolar instead of keeping the earlier
    // setting.
    bipolarDepth_ = bipolar.is<bool>() && bipolar.get<bool>();
    const picojson::value& names = v.get(kCustomOutputs);
    if (names.is<picojson::array>())
        for (const picojson::value& name : names.get<picojson::array>())
            customOutputs_.push_back(name.is<std::string>() ? name.get<std::string>() : std::string());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Voice

KrvModulator::ModulatorVoice::ModulatorVoice(Sunfold::InternalSynth* module) : ModulationSource(), KrvVoice(module) {}

KrvModulator::ModulatorVoice::~ModulatorVoice() = default;

float KrvModulator::ModulatorVoice::depth()
{
    KrvModulator* module = getModulator();
    // In bipolar mode 0.5 is the middle of the range and so means no effect, as 0 does in unipolar
    // mode.
    if (module->isBypassed())
        return module->isBipolarDepth() ? 0.5f : 0.0f;
    return getModulatedValue(kModAmount);
}

bool KrvModulator::ModulatorVoice::isDepthBipolar()
{
    return getModulator()->isBipolarDepth();
}

void KrvModulator::ModulatorVoice::controlTick()
{
    // Applied first, so a link that drives "Freeze" or "Mod amount" counts within this same tick.
    // At 0.49 the source still advances; from 0.5 it is skipped and the outputs keep their last
    // values.
    applyModulations();
    if (getModulatedValue(kFreeze) < 0.5f)
        sourceTick();
}

void KrvModulator::ModulatorVoice::start()
{
    // Sets the source's state at each start, so a note begun while the modulator is bypassed
    // starts disabled.
    setEnabled(!getModulator()->isBypassed());
    KrvVoice::start();
}

void KrvModulator::ModulatorVoice::setBypassed(bool bypassed)
{
    // The module voice's handling resets a feedback voice on bypass.
    KrvVoice::setBypassed(bypassed);
    setEnabled(!bypassed);
}

bool KrvModulator::ModulatorVoice::render(float**, float**, int, int)
{
    return true;
}

} // namespace Krv
