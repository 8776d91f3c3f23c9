// The script classes of the sampler: the sampler module (Krv::Sampler::Engine, on the oscillator
// base) and the regions it hands out (Krv::Region). Their registrations live here, in the script
// layer; every member is a plain function taking the object first.
//
// Scripts edit only the module's main-thread region list, always through the module, which
// keeps the regions' heads, publishes each change to the audio thread and cuts off the Region
// script objects whenever the list grows or is replaced. Indices outside the list do nothing and
// answer 0 or null; only "audition" acts on the audio thread, through the plug-in's queue.
//
// Everything here runs on the thread that runs the script context (the main thread).
#include "script/ModuleScriptClasses.h"
#include "script/public_util.h"
#include "script/register_property.h"

#include "engine/osc/KrvOsc.h"
#include "sampler/engine/SamplerEngine.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/multisample/Region.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace Krv {

using ScriptBinding::registerMethod;
using ScriptBinding::registerProperty;

namespace glue {
namespace {

using Sampler::Engine;

// The region index a script passed, or none outside the list.
std::optional<std::size_t> regionIndex(Engine* engine, std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= engine->getRegionCount())
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

// A frame from a script as the region's signed field.
std::int32_t frameField(std::uint32_t frame)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(frame, std::numeric_limits<std::int32_t>::max()));
}

// ---------------------------------------------------------------------------------------------
// Krv::Sampler::Engine

// The name the module saves: the one the multisample was loaded by, or a state's that did not
// load (its package missing), which the module keeps until one loads.
std::string getMultisample(Engine* engine)
{
    return engine->getMultiSampleReference();
}

// A name no package holds, or a file that does not load, leaves the regions and the name as they
// are.
void setMultisample(Engine* engine, std::string name)
{
    engine->loadMultiSampleByName(name);
}

std::int32_t getNumRegions(Engine* engine)
{
    return static_cast<std::int32_t>(engine->getRegionCount());
}

bool getBaseKeyMode(Engine* engine)
{
    return engine->getPlayAtBaseKey();
}

void setBaseKeyMode(Engine* engine, bool on)
{
    engine->setPlayAtBaseKey(on);
}

// The start (or end) frame a player of region i reads; 0 outside the list or without the sample's
// description.
std::uint32_t sampleBound(Engine* engine, std::int32_t index, bool end)
{
    const std::optional<std::size_t> i = regionIndex(engine, index);
    std::uint32_t start = 0;
    std::uint32_t stop = 0;
    if (!i || !engine->getRegionBounds(*i, start, stop))
        return 0;
    return end ? stop : start;
}

// Nothing outside the list or without the sample's description; a sliced sample stores the
// nearest slice.
void setSampleBound(Engine* engine, std::int32_t index, std::uint32_t frame, bool end)
{
    const std::optional<std::size_t> i = regionIndex(engine, index);
    std::uint32_t start = 0;
    std::uint32_t stop = 0;
    if (!i || !engine->getRegionBounds(*i, start, stop))
        return;
    engine->setRegionBounds(*i, end, frameField(frame));
}

std::uint32_t getSampleStart(Engine* engine, std::int32_t index)
{
    return sampleBound(engine, index, false);
}

void setSampleStart(Engine* engine, std::int32_t index, std::uint32_t frame)
{
    setSampleBound(engine, index, frame, false);
}

std::uint32_t getSampleEnd(Engine* engine, std::int32_t index)
{
    return sampleBound(engine, index, true);
}

void setSampleEnd(Engine* engine, std::int32_t index, std::uint32_t frame)
{
    setSampleBound(engine, index, frame, true);
}

Region* getRegion(Engine* engine, std::int32_t index)
{
    const std::optional<std::size_t> i = regionIndex(engine, index);
    return i ? engine->getRegion(*i) : nullptr;
}

Region* addRegion(Engine* engine)
{
    return &engine->addRegion(Region());
}

void audition(Engine* engine, std::int32_t index)
{
    if (const std::optional<std::size_t> i = regionIndex(engine, index))
        engine->audition(*i);
}

// ---------------------------------------------------------------------------------------------
// Krv::Region: "sample" is the sample path "p", "reverse" the flag "i". A region of a live
// sampler module is edited through it; any other region directly.

std::string getSamplePath(Region* region)
{
    return region->samplePath;
}

void setSamplePath(Region* region, std::string path)
{
    if (Engine* owner = Engine::ownerOf(region)) {
        owner->setRegionSamplePath(*owner->indexOf(region), path);
        return;
    }
    if (!path.empty() && !ContentPath::normalize(path))
        return;
    region->samplePath = path;
    region->modified = true;
}

bool isReverse(Region* region)
{
    return region->reverse;
}

void setReverse(Region* region, bool reverse)
{
    if (Engine* owner = Engine::ownerOf(region)) {
        owner->setRegionReverse(*owner->indexOf(region), reverse);
        return;
    }
    region->reverse = reverse;
    region->modified = true;
}

} // namespace
} // namespace glue

void Sampler::Engine::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::setBaseClass<KrvOsc, Engine>(ctx);
    registerProperty<Engine>(ctx, "multisample", &glue::getMultisample, &glue::setMultisample);
    registerProperty<Engine>(ctx, "numRegions", &glue::getNumRegions, nullptr);
    registerProperty<Engine>(ctx, "baseKeyMode", &glue::getBaseKeyMode, &glue::setBaseKeyMode);
    registerMethod<Engine>(ctx, "getSampleStart", &glue::getSampleStart);
    registerMethod<Engine>(ctx, "setSampleStart", &glue::setSampleStart);
    registerMethod<Engine>(ctx, "getSampleEnd", &glue::getSampleEnd);
    registerMethod<Engine>(ctx, "setSampleEnd", &glue::setSampleEnd);
    registerMethod<Engine>(ctx, "getRegion", &glue::getRegion);
    registerMethod<Engine>(ctx, "addRegion", &glue::addRegion);
    registerMethod<Engine>(ctx, "audition", &glue::audition);
}

void Region::registerScriptClass(duk_context* ctx)
{
    registerProperty<Region>(ctx, "sample", &glue::getSamplePath, &glue::setSamplePath);
    registerProperty<Region>(ctx, "reverse", &glue::isReverse, &glue::setReverse);
}

} // namespace Krv
