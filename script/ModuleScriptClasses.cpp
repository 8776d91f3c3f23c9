/*
 * Exposes modules, layers, modulators, freedraw curves and parallel effect chains to scripts.
 * Plain functions in the glue namespace take the native object first, check what the script passed
 * and forward to the object; the registerScriptClass methods at the end bind them to script names.
 * The require helpers refuse bad indexes and numbers by throwing a ScriptError before the native
 * call that would use them. Structured state crosses as JSON text, parsed before the instrument's
 * lock is taken, and links are created and removed through the engine's events rather than by
 * editing the link table here.
 */
#include "script/ModuleScriptClasses.h"

#include "script/ScriptLimits.h"
#include "script/detail_function.h"
#include "script/detail_method.h"
#include "script/public_util.h"
#include "script/register_property.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/KrvPlugin.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/project/KrvProject.h"
#include "framework/json/JsonWriter.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/engine/SamplerEngine.h"
#include "sampler/multisample/Region.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Krv {

// Throws a range error unless index lies in 0..count-1; `what` opens the message. The other index
// checks in this file go through here, so scripts see one wording for parameters, links, outputs
// and steps.
void requireScriptIndex(std::int32_t index, std::int32_t count, const char* what)
{
    // Both ends are tested because the index is signed and comes from a script: -1 is below the
    // count and would pass the second test alone.
    if (index >= 0 && index < count)
        return;
    // With index 8 and count 8 the message reads "Parameter index 8 outside 0..7". With a count of
    // 0 there is no last index to name, so it reads "Parameter index 0 with none to index" instead
    // of showing 0..-1.
    const std::string range = count > 0 ? "outside 0.." + std::to_string(count - 1) : "with none to index";
    throw ScriptBinding::ScriptError(DUK_ERR_RANGE_ERROR, std::string(what) + " index " + std::to_string(index) + " " + range);
}

// Holds a script's number to the normalized range 0..1: 1.5 becomes 1, -0.2 becomes 0 and an
// infinity lands on the nearer end. NaN is the one input refused.
float requireScriptValue(float value, const char* member)
{
    // This test has to come before the clamp: comparisons with NaN are false, so std::clamp would
    // hand NaN back unchanged and it would reach the parameter.
    if (std::isnan(value))
        throw ScriptBinding::ScriptError(DUK_ERR_RANGE_ERROR, std::string(member) + " value NaN is not a number");
    return std::clamp(value, 0.0f, 1.0f);
}

// For values that have no fixed range, such as link amounts and curve steps: -3 or 250 pass
// unchanged, while NaN and both infinities throw. Use requireScriptValue where the value must end
// up within 0..1.
float requireFiniteScriptValue(float value, const char* member)
{
    if (std::isfinite(value))
        return value;
    // NaN is tested first because it also fails the comparison with 0 and would otherwise be
    // reported as "-Infinity".
    const char* const text = std::isnan(value) ? "NaN" : value > 0.0f ? "Infinity" : "-Infinity";
    throw ScriptBinding::ScriptError(DUK_ERR_RANGE_ERROR,
                                     std::string(member) + " value " + text + " is not a finite number");
}

using ScriptBinding::registerMethod;
using ScriptBinding::registerProperty;

// The script members, as plain functions taking the object first.
namespace glue {
namespace {

// ---------------------------------------------------------------------------------------------
// Krv::KrvPlugin

// "forget": the script object that called it loses its module; the module lives on. Whichever
// context the caller runs in is the one that holds that script object.
duk_ret_t forgetModule(duk_context* ctx)
{
    void* module = ScriptBinding::readThisObject(ctx, typeid(KrvPlugin));
    ScriptBinding::invalidateObject(ctx, module);
    // Returning 0 tells Duktape that the function left no result, so the script sees undefined.
    return 0;
}

// The count is asked of the module at each call, so the accepted range is that of the module at
// hand.
void requireParameter(KrvPlugin* module, std::int32_t index)
{
    requireScriptIndex(index, module->getNumParameters(), "Parameter");
}

std::string getUid(KrvPlugin* module)
{
    return module->getUid();
}

void setUid(KrvPlugin* module, std::string uid)
{
    module->changeUid(uid);
}

std::int32_t getProcessingLevel(KrvPlugin* module)
{
    return module->getProcessingLevel();
}

void setProcessingLevel(KrvPlugin* module, std::int32_t level)
{
    module->requestProcessingLevel(level);
}

std::string getInstanceName(KrvPlugin* module)
{
    return module->getInstanceName();
}

void setInstanceName(KrvPlugin* module, std::string name)
{
    module->setInstanceName(name);
}

std::string getPluginName(KrvPlugin* module)
{
    // The info record's name takes precedence; the module's own name stands in when it has no
    // record.
    const KrvPluginInfo* info = module->getPluginInfo();
    return info ? info->name : module->getPluginName();
}

std::string getPluginKey(KrvPlugin* module)
{
    // Same preference as getPluginName, with the record's id in place of its name.
    const KrvPluginInfo* info = module->getPluginInfo();
    return info ? info->id : module->getPluginKey();
}

bool isBypassed(KrvPlugin* module)
{
    return module->isBypassed();
}

void setBypassed(KrvPlugin* module, bool bypassed)
{
    // The parameter has the opposite sense to the script property: bypassed = true writes 0 and
    // bypassed = false writes 1. Going through setParameter makes it an ordinary parameter change.
    module->setParameter(KrvPlugin::kBypass, bypassed ? 0.0f : 1.0f);
}

void setParameter(KrvPlugin* module, std::int32_t index, float value)
{
    // The index is checked before the value, so a call with both wrong reports the index. The
    // value is then held to 0..1, and a refused one leaves the parameter as it was.
    requireParameter(module, index);
    module->setParameter(index, requireScriptValue(value, "setParameter"));
}

float getParameter(KrvPlugin* module, std::int32_t index)
{
    requireParameter(module, index);
    return module->getParameter(index);
}

std::string getParameterName(KrvPlugin* module, std::int32_t index)
{
    requireParameter(module, index);
    return module->getParameterName(index);
}

// Formats the value passed in, not the parameter's current one, so a script can ask how a setting
// would read without applying it. The value is held to 0..1 first: asking for 2 gives the text for
// 1.
std::string getParameterDisplay(KrvPlugin* module, std::int32_t index, float value)
{
    requireParameter(module, index);
    return module->getParameterDisplay(index, requireScriptValue(value, "getParameterDisplay"));
}

// Answers the value as one playing voice has it, falling back to the module's plain parameter
// value when there is no voice manager, no active voice, or a voice of another type.
float getModulatedParameter(KrvPlugin* module, std::int32_t index)
{
    requireParameter(module, index);
    Sunfold::IVoiceManager* manager = module->getVoiceManager();
    // The count is tested before voice 0 is fetched. With several voices sounding, the answer is
    // that of the first active one, not a mix of them.
    if (manager && manager->getActiveCount() > 0)
        if (auto* voice = dynamic_cast<KrvPlugin::KrvVoice*>(manager->getActiveVoice(0)))
            return voice->getModulatedValue(index);
    return module->getParameter(index);
}

std::int32_t getNumPresetParameters(KrvPlugin* module)
{
    return module->getNumPresetParameters();
}

std::string getPresetParametersName(KrvPlugin* module, std::int32_t index)
{
    return module->getPresetParametersName(index);
}

std::int32_t getPresetParameters(KrvPlugin* module)
{
    return module->getCurrentPresetParameters();
}

void setPresetParameters(KrvPlugin* module, std::int32_t index)
{
    // The lock is held until the function returns, so the whole set of parameters is applied under
    // it.
    KrvInstrument::ScopedLock lock(module->getInstrument());
    module->applyPresetParameters(index);
}

std::string getSettings(KrvPlugin* module)
{
    KrvPlugin::Settings* settings = module->getSettings();
    // A module without a settings object answers an empty text, which setSettings in turn takes as
    // nothing to read.
    if (!settings)
        return std::string();
    // Started as a JSON object, not the default null, so that the settings have an object to write
    // their members into.
    picojson::value value(picojson::object_type);
    settings->write(value);
    return Sunfold::toJsonText(value);
}

void setSettings(KrvPlugin* module, std::string text)
{
    // Parsed before the instrument is held: its lock covers the settings taking the value and the
    // voices hearing of it (delay lines that need more room grow once it is let go).
    // A text that does not parse leaves the settings as they were (the settings object hears
    // the parser's error); the voices are told in either case.
    KrvPlugin::Settings* settings = module->getSettings();
    // Value and error are declared outside the lock's scope because the parse fills them before
    // the lock and the branch below uses them under it.
    picojson::value value;
    std::string error;
    if (settings && !text.empty())
        error = picojson::parse(value, text);
    // From here to the end of the function the instrument is held, so the new settings and the
    // notice to the voices fall under one lock with no gap between them.
    KrvInstrument::ScopedLock lock(module->getInstrument());
    if (settings && !text.empty()) {
        if (error.empty())
            settings->readValue(value);
        else
            settings->jonParseError(error);
    }
    // This runs for an empty text and for a module without settings too, so assigning "" to the
    // property still triggers the notice.
    module->settingsChanged();
}

KrvLayer* getLayer(KrvPlugin* module)
{
    return module->getLayer();
}

// The product content's file system (the first content), or null.
FileSystem* productFileSystem(KrvPlugin* module)
{
    // Both a module without a project and a project without contents give null; the emptiness test
    // must precede front(), which is undefined on an empty container.
    KrvProject* project = module->getProject();
    if (!project || project->getContents().empty())
        return nullptr;
    return project->getContents().front()->getFileSystem();
}

// Unlike productFileSystem this needs no content to be loaded: the user store hangs on the project
// itself, and without a project the answer is null.
FileSystem* userFileSystem(KrvPlugin* module)
{
    KrvProject* project = module->getProject();
    return project ? project->getUserStore() : nullptr;
}

// Without a product file system the script gets an empty list, not an error, so it can loop over
// the result unconditionally.
std::vector<std::string> getPanelPresets(KrvPlugin* module, std::string subfolder)
{
    FileSystem* fileSystem = productFileSystem(module);
    return fileSystem ? module->listPanelPresets(subfolder, *fileSystem) : std::vector<std::string>();
}

void setPanelPreset(KrvPlugin* module, std::string name)
{
    // Does nothing when there is no product file system. The last argument hands the script text
    // limit on to the module's loading.
    if (FileSystem* fileSystem = productFileSystem(module))
        module->setPanelPreset(name, *fileSystem, ScriptLimits::kTextBytes);
}

std::vector<std::string> getUserPanelPresets(KrvPlugin* module, std::string subfolder)
{
    FileSystem* fileSystem = userFileSystem(module);
    return fileSystem ? module->listPanelPresets(subfolder, *fileSystem) : std::vector<std::string>();
}

void setUserPanelPreset(KrvPlugin* module, std::string name)
{
    if (FileSystem* fileSystem = userFileSystem(module))
        module->setPanelPreset(name, *fileSystem, ScriptLimits::kTextBytes);
}

// Writes to the user store, the same place getUserPanelPresets lists and setUserPanelPreset loads
// from; there is no counterpart for the product's content.
void saveUserPanelPreset(KrvPlugin* module, std::string name)
{
    if (FileSystem* fileSystem = userFileSystem(module))
        module->saveUserPanelPreset(name, *fileSystem);
}

std::string getProgramName(KrvPlugin* module)
{
    return module->getProgramName();
}

void setProgramName(KrvPlugin* module, std::string name)
{
    module->setProgramName(name);
}

std::string getProgramState(KrvPlugin* module)
{
    // The state is collected into a JSON object and returned as text, the form setProgramState
    // parses again.
    picojson::value state(picojson::object_type);
    module->saveState(state);
    return Sunfold::toJsonText(state);
}

void setProgramState(KrvPlugin* module, std::string text)
{
    // Parsed before the instrument is held, as the module's own text reader does it.
    if (text.empty())
        return;
    picojson::value state;
    // picojson's parse answers an error text that is empty on success. The value may be partly
    // filled after a failure, so it is dropped and the module keeps its present state.
    const std::string error = picojson::parse(state, text);
    if (!error.empty()) {
        module->jonParseError(error);
        return;
    }
    // A layer builds what it reads before it takes the lock and holds it only to put it in place;
    // any other module reads its state under the lock (its delay lines grow once it is let go).
    if (auto* layer = dynamic_cast<KrvLayer*>(module)) {
        // The early return matters: falling through would take the instrument's lock around the
        // layer's whole load, including the building it does beforehand.
        layer->loadState(state);
        return;
    }
    KrvInstrument::ScopedLock lock(module->getInstrument());
    module->loadState(state);
}

// Lists the uids of the direct children, in the order the registry visits them. An empty name
// accepts every child; otherwise the instance name must match exactly, and children sharing a name
// are all listed. Without a registry the list is empty.
std::vector<std::string> getChildModules(KrvPlugin* module, std::string name)
{
    std::vector<std::string> uids;
    if (Sunfold::InternalPluginRegistry* registry = module->getUidRegistry())
        registry->forEach([&](const std::string& uid, Sunfold::InternalPlugin* entry) {
            // The registry can hold entries that are not KrvPlugin; for those the cast gives null
            // and the test below skips them before touching the pointer.
            auto* child = dynamic_cast<KrvPlugin*>(entry);
            if (child && child->getParentModule() == module && (name.empty() || child->getInstanceName() == name))
                uids.push_back(uid);
        });
    return uids;
}

std::string getStash(KrvPlugin* module)
{
    return module->getStash();
}

void setStash(KrvPlugin* module, std::string stash)
{
    module->setStash(stash);
}

// ---------------------------------------------------------------------------------------------
// Krv::KrvLayer

std::int32_t getPolyphony(KrvLayer* layer)
{
    return layer->getLayerSettings().polyphony;
}

void setPolyphony(KrvLayer* layer, std::int32_t polyphony)
{
    layer->setPolyphony(polyphony);
}

std::int32_t getExclusiveZone(KrvLayer* layer)
{
    return layer->getLayerSettings().exclusiveZone;
}

void setExclusiveZone(KrvLayer* layer, std::int32_t zone)
{
    // Written straight into the layer's settings, whereas polyphony goes through a setter of the
    // layer.
    layer->getLayerSettings().exclusiveZone = zone;
}

KrvPlugin* getLayerEnvelope(KrvLayer* layer)
{
    return layer->getMainEnvelope();
}

// The racks in the order the by-name lookup searches them, each under its own lock.
KrvPlugin* getLayerModuleByName(KrvLayer* layer, std::string name)
{
    // The first match wins, so when an oscillator and an effect share a name the script gets the
    // oscillator. The search goes on through the voice effects, the level one and level two
    // effects, then the voice and global modulators.
    if (KrvPlugin* found = layer->getOscillators().findByInstanceName(name))
        return found;
    for (EffectsStack* rack : {&layer->getVoiceEffects(), &layer->getLevelOneEffects(), &layer->getLevelTwoEffects()})
        if (KrvPlugin* found = rack->findByInstanceName(name))
            return found;
    for (ModulatorsStack* rack : {&layer->getVoiceModulators(), &layer->getGlobalModulators()})
        if (KrvPlugin* found = rack->findByInstanceName(name))
            return found;
    // The MIDI players come last, and whatever their lookup answers is the answer of the whole
    // search.
    return layer->getMidiPlayers().findByInstanceName(name);
}

// ---------------------------------------------------------------------------------------------
// Krv::KrvModulator

std::size_t requireLink(KrvModulator* modulator, std::int32_t index)
{
    // Checks the index against the current number of links and returns it as the unsigned row the
    // link table takes. The cast below comes after the check, so a negative index cannot turn into
    // a huge row.
    requireScriptIndex(index, static_cast<std::int32_t>(modulator->getLinks().size()), "Link");
    return static_cast<std::size_t>(index);
}

void requireOutput(KrvModulator* modulator, std::int32_t output)
{
    requireScriptIndex(output, modulator->getNumOutputs(), "Output");
}

float getModulatorOutput(KrvModulator* modulator, std::int32_t output)
{
    requireOutput(modulator, output);
    return modulator->getModulatorOutput(output);
}

std::int32_t getNumLinks(KrvModulator* modulator)
{
    return static_cast<std::int32_t>(modulator->getLinks().size());
}

void enableLink(KrvModulator* modulator, std::int32_t index, bool enabled)
{
    // The setters that follow keep this order: check the row, change the table, then call
    // updateLink for that row so that the modulator takes up the change. A new setter should do
    // the same.
    const std::size_t row = requireLink(modulator, index);
    modulator->getLinks().setEnabled(row, enabled);
    modulator->updateLink(row);
}

bool isLinkEnabled(KrvModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().isEnabled(requireLink(modulator, index));
}

float getLinkAmount(KrvModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getAmount(requireLink(modulator, index));
}

void setLinkAmount(KrvModulator* modulator, std::int32_t index, float amount)
{
    const std::size_t row = requireLink(modulator, index);
    // The amount is checked while the argument is evaluated, so a refused one throws before
    // setAmount runs. It is not clamped: -0.5 and 2 go in as given.
    modulator->getLinks().setAmount(row, requireFiniteScriptValue(amount, "setLinkAmount"));
    modulator->updateLink(row);
}

std::int32_t getLinkSource(KrvModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getSourceOutput(requireLink(modulator, index));
}

std::string getLinkTarget(KrvModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getTargetUid(requireLink(modulator, index));
}

std::int32_t getLinkTargetParameter(KrvModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getTargetParameter(requireLink(modulator, index));
}

float getLinkMin(KrvModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getMin(requireLink(modulator, index));
}

float getLinkMax(KrvModulator* modulator, std::int32_t index)
{
    return modulator->getLinks().getMax(requireLink(modulator, index));
}

void setLinkMin(KrvModulator* modulator, std::int32_t index, float min)
{
    // The row is checked before the value, so a missing link is reported even when the value is
    // wrong too.
    const std::size_t row = requireLink(modulator, index);
    modulator->getLinks().setMin(row, requireFiniteScriptValue(min, "setLinkMin"));
    modulator->updateLink(row);
}

void setLinkMax(KrvModulator* modulator, std::int32_t index, float max)
{
    const std::size_t row = requireLink(modulator, index);
    modulator->getLinks().setMax(row, requireFiniteScriptValue(max, "setLinkMax"));
    modulator->updateLink(row);
}

// Sets both ends with a single updateLink, where setLinkMin followed by setLinkMax would update
// the link twice and show it a mixed range in between.
void setLinkRange(KrvModulator* modulator, std::int32_t index, float min, float max)
{
    const std::size_t row = requireLink(modulator, index);
    // Both checked before either end changes.
    min = requireFiniteScriptValue(min, "setLinkRange");
    max = requireFiniteScriptValue(max, "setLinkRange");
    // For setLinkRange(0, 0.2, NaN) the throw has already happened above, so the link keeps its
    // old minimum as well as its old maximum.
    modulator->getLinks().setMin(row, min);
    modulator->getLinks().setMax(row, max);
    modulator->updateLink(row);
}

// Asks the engine to link an output of this modulator to a parameter of the module with the given
// uid. It answers -1 when there is no instrument, engine or such module, but throws for an output
// or parameter out of range, so a script has two kinds of failure to handle.
std::int32_t createLink(KrvModulator* modulator, std::int32_t output, std::string targetUid, std::int32_t parameter)
{
    PluginEvents* engine = modulator->getEngineEvents();
    if (!modulator->getInstrument() || !engine)
        return -1;
    Sunfold::InternalPluginRegistry* registry = modulator->getUidRegistry();
    // A null registry, an unknown uid and an entry that is not a KrvPlugin all end as a null
    // target.
    auto* target = registry ? dynamic_cast<KrvPlugin*>(registry->find(targetUid)) : nullptr;
    if (!target)
        return -1;
    // The output is checked against this modulator and the parameter against the target, which is
    // why these checks wait until the target has been found.
    requireOutput(modulator, output);
    requireParameter(target, parameter);
    // The event takes the parameter before the output, the reverse of the script's argument order.
    // Both are plain integers, so swapping them would compile and link the wrong pair.
    engine->createLink.notify(modulator, PluginEvents::LinkCreation(modulator, target, parameter, output));
    // This is the number of links after the notification, not a row index: it reads 4 when the
    // modulator then has links 0..3.
    return static_cast<std::int32_t>(modulator->getLinks().size());
}

void removeLink(KrvModulator* modulator, std::int32_t index)
{
    PluginEvents* engine = modulator->getEngineEvents();
    // Tested before the index, so without an instrument or engine even an index out of range is
    // ignored silently.
    if (!modulator->getInstrument() || !engine)
        return;
    const std::size_t row = requireLink(modulator, index);
    // The table is not touched here; the event carries the modulator and the row, and its handlers
    // do the removal.
    engine->removeLink.notify(modulator, PluginEvents::LinkIndex(modulator, static_cast<Poco::UInt64>(row)));
}

std::string getOutputName(KrvModulator* modulator, std::int32_t output)
{
    requireOutput(modulator, output);
    return modulator->getDisplayedOutputName(output);
}

// ---------------------------------------------------------------------------------------------
// Krv::KrvFreedrawCurve

void requireStep(std::int32_t step)
{
    // The curve has a fixed number of steps, so unlike links and outputs this check needs no
    // object.
    requireScriptIndex(step, KrvFreedrawCurve::kSteps, "Step");
}

void clearCurve(KrvFreedrawCurve* curve)
{
    curve->clear();
}

void smoothCurve(KrvFreedrawCurve* curve)
{
    curve->smooth();
}

void normalizeCurve(KrvFreedrawCurve* curve)
{
    curve->normalize();
}

void fractalizeCurve(KrvFreedrawCurve* curve, float amount)
{
    // The amount must be finite but is not limited to 0..1 here.
    curve->fractalize(requireFiniteScriptValue(amount, "fractalize"));
}

void randomizeCurve(KrvFreedrawCurve* curve)
{
    curve->randomize();
}

void surpriseCurve(KrvFreedrawCurve* curve)
{
    curve->surpriseMe();
}

float getStepValue(KrvFreedrawCurve* curve, std::int32_t step)
{
    // Checked here so that a bad step reaches the script as a range error and the curve is never
    // asked for it.
    requireStep(step);
    return curve->getStepValue(step);
}

// A step holds the value given, as the curve's state does: a bipolar shape written step by step
// keeps its lower half until normalize() maps the whole onto 0..1. Only the steps a stroke walks
// between two points are held to 0..1, by the curve itself.
void setStepValue(KrvFreedrawCurve* curve, std::int32_t step, float value)
{
    requireStep(step);
    curve->setStepValue(step, requireFiniteScriptValue(value, "setStepValue"));
}

// The pen's x is held to the curve by the curve itself (a NaN at its start).
void drawStart(KrvFreedrawCurve* curve, float x, float value)
{
    curve->drawStart(x, requireFiniteScriptValue(value, "drawStart"));
}

void drawMove(KrvFreedrawCurve* curve, float x, float value)
{
    // A refused value throws before the curve hears of this move, so the stroke stays as the
    // previous call left it.
    curve->drawMove(x, requireFiniteScriptValue(value, "drawMove"));
}

void drawEnd(KrvFreedrawCurve* curve)
{
    curve->drawEnd();
}

// ---------------------------------------------------------------------------------------------
// Krv::ParallelEffectChain

KrvPlugin* getChainModuleByName(ParallelEffectChain* chain, std::string name)
{
    return chain->getModuleByName(name);
}

} // namespace
} // namespace glue

void KrvPlugin::registerScriptClass(duk_context* ctx)
{
    // The prototype stays on the stack while "forget" is attached and is popped afterwards, so the
    // registrations below start from a level stack.
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(KrvPlugin));
    // Bound as a raw Duktape function, not through registerMethod, because it needs the context
    // and the calling script object itself, not just the native module.
    duk_push_c_function(ctx, &glue::forgetModule, 0);
    // The index -2 is the prototype beneath the function just pushed; the call pops the function
    // and leaves the prototype on top.
    duk_put_prop_string(ctx, -2, "forget");
    duk_pop(ctx);

    registerProperty<KrvPlugin>(ctx, "uid", &glue::getUid, &glue::setUid);
    registerProperty<KrvPlugin>(ctx, "processingLevel", &glue::getProcessingLevel, &glue::setProcessingLevel);
    registerProperty<KrvPlugin>(ctx, "instanceName", &glue::getInstanceName, &glue::setInstanceName);
    // The null setter here and on pluginKey leaves scripts with a property they can read but not
    // set.
    registerProperty<KrvPlugin>(ctx, "pluginName", &glue::getPluginName, nullptr);
    registerProperty<KrvPlugin>(ctx, "pluginKey", &glue::getPluginKey, nullptr);
    registerProperty<KrvPlugin>(ctx, "bypassed", &glue::isBypassed, &glue::setBypassed);
    registerMethod<KrvPlugin>(ctx, "setParameter", &glue::setParameter);
    registerMethod<KrvPlugin>(ctx, "getParameter", &glue::getParameter);
    registerMethod<KrvPlugin>(ctx, "getParameterName", &glue::getParameterName);
    registerMethod<KrvPlugin>(ctx, "getParameterDisplay", &glue::getParameterDisplay);
    registerMethod<KrvPlugin>(ctx, "getModulatedParameter", &glue::getModulatedParameter);
    registerMethod<KrvPlugin>(ctx, "getNumPresetParameters", &glue::getNumPresetParameters);
    registerMethod<KrvPlugin>(ctx, "getPresetParametersName", &glue::getPresetParametersName);
    registerProperty<KrvPlugin>(ctx, "presetParameters", &glue::getPresetParameters, &glue::setPresetParameters);
    registerProperty<KrvPlugin>(ctx, "settings", &glue::getSettings, &glue::setSettings);
    registerMethod<KrvPlugin>(ctx, "getLayer", &glue::getLayer);
    registerMethod<KrvPlugin>(ctx, "getPanelPresets", &glue::getPanelPresets);
    registerMethod<KrvPlugin>(ctx, "setPanelPreset", &glue::setPanelPreset);
    registerMethod<KrvPlugin>(ctx, "getUserPanelPresets", &glue::getUserPanelPresets);
    registerMethod<KrvPlugin>(ctx, "setUserPanelPreset", &glue::setUserPanelPreset);
    registerMethod<KrvPlugin>(ctx, "saveUserPanelPreset", &glue::saveUserPanelPreset);
    // The same getter also serves the presetName property below, so the two names always agree.
    registerMethod<KrvPlugin>(ctx, "getPanelPresetName", &glue::getProgramName);
    registerProperty<KrvPlugin>(ctx, "presetName", &glue::getProgramName, &glue::setProgramName);
    registerMethod<KrvPlugin>(ctx, "getProgramState", &glue::getProgramState);
    registerMethod<KrvPlugin>(ctx, "setProgramState", &glue::setProgramState);
    registerMethod<KrvPlugin>(ctx, "getChildModules", &glue::getChildModules);
    registerProperty<KrvPlugin>(ctx, "stash", &glue::getStash, &glue::setStash);
}

void KrvLayer::registerScriptClass(duk_context* ctx)
{
    // Ties the layer to KrvPlugin, whose registered members then serve layers too; the lines below
    // add what is particular to a layer.
    ScriptBinding::setBaseClass<KrvPlugin, KrvLayer>(ctx);
    registerProperty<KrvLayer>(ctx, "polyphony", &glue::getPolyphony, &glue::setPolyphony);
    registerProperty<KrvLayer>(ctx, "exclusiveZone", &glue::getExclusiveZone, &glue::setExclusiveZone);
    registerProperty<KrvLayer>(ctx, "layerEnvelope", &glue::getLayerEnvelope, nullptr);
    registerMethod<KrvLayer>(ctx, "getModuleByName", &glue::getLayerModuleByName);
}

void KrvModulator::registerScriptClass(duk_context* ctx)
{
    registerMethod<KrvModulator>(ctx, "getModulatorOutput", &glue::getModulatorOutput);
    // Has no setter: the count changes through createLink and removeLink. Valid indexes for the
    // link methods run from 0 to numLinks - 1.
    registerProperty<KrvModulator>(ctx, "numLinks", &glue::getNumLinks, nullptr);
    registerMethod<KrvModulator>(ctx, "enableLink", &glue::enableLink);
    registerMethod<KrvModulator>(ctx, "isLinkEnabled", &glue::isLinkEnabled);
    registerMethod<KrvModulator>(ctx, "getLinkAmount", &glue::getLinkAmount);
    registerMethod<KrvModulator>(ctx, "setLinkAmount", &glue::setLinkAmount);
    registerMethod<KrvModulator>(ctx, "getLinkSource", &glue::getLinkSource);
    registerMethod<KrvModulator>(ctx, "getLinkTarget", &glue::getLinkTarget);
    registerMethod<KrvModulator>(ctx, "getLinkTargetParameter", &glue::getLinkTargetParameter);
    registerMethod<KrvModulator>(ctx, "getLinkMin", &glue::getLinkMin);
    registerMethod<KrvModulator>(ctx, "getLinkMax", &glue::getLinkMax);
    registerMethod<KrvModulator>(ctx, "setLinkMin", &glue::setLinkMin);
    registerMethod<KrvModulator>(ctx, "setLinkMax", &glue::setLinkMax);
    registerMethod<KrvModulator>(ctx, "setLinkRange", &glue::setLinkRange);
    registerMethod<KrvModulator>(ctx, "createLink", &glue::createLink);
    registerMethod<KrvModulator>(ctx, "removeLink", &glue::removeLink);
    registerMethod<KrvModulator>(ctx, "getOutputName", &glue::getOutputName);
}

void KrvFreedrawCurve::registerScriptClass(duk_context* ctx)
{
    // The curve builds on KrvModulator, so the link and output methods registered there apply to
    // it as well as the drawing methods below.
    ScriptBinding::setBaseClass<KrvModulator, KrvFreedrawCurve>(ctx);
    registerMethod<KrvFreedrawCurve>(ctx, "clear", &glue::clearCurve);
    registerMethod<KrvFreedrawCurve>(ctx, "smooth", &glue::smoothCurve);
    registerMethod<KrvFreedrawCurve>(ctx, "normalize", &glue::normalizeCurve);
    registerMethod<KrvFreedrawCurve>(ctx, "fractalize", &glue::fractalizeCurve);
    registerMethod<KrvFreedrawCurve>(ctx, "randomize", &glue::randomizeCurve);
    registerMethod<KrvFreedrawCurve>(ctx, "surpriseMe", &glue::surpriseCurve);
    registerMethod<KrvFreedrawCurve>(ctx, "getStepValue", &glue::getStepValue);
    registerMethod<KrvFreedrawCurve>(ctx, "setStepValue", &glue::setStepValue);
    registerMethod<KrvFreedrawCurve>(ctx, "drawStart", &glue::drawStart);
    registerMethod<KrvFreedrawCurve>(ctx, "drawMove", &glue::drawMove);
    registerMethod<KrvFreedrawCurve>(ctx, "drawEnd", &glue::drawEnd);
}

void ParallelEffectChain::registerScriptClass(duk_context* ctx)
{
    // The base named here is KrvEffect, not KrvPlugin directly; the chain adds one lookup of its
    // own.
    ScriptBinding::setBaseClass<KrvEffect, ParallelEffectChain>(ctx);
    registerMethod<ParallelEffectChain>(ctx, "getModuleByName", &glue::getChainModuleByName);
}

} // namespace Krv
