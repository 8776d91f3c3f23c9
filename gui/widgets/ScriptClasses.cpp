#include "gui/widgets/ScriptClasses.h"

#include "engine/effect/KrvEffect.h"
#include "engine/layer/KrvLayer.h"
#include "engine/midi/KrvMidiPlayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "engine/plugin/KrvPlugin.h"
#include "gui/widgets/PanelItemScriptClasses.h"
#include "gui/widgets/ProductWidgetScriptClasses.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/engine/SamplerEngine.h"
#include "sampler/fs/FileSystem.h"
#include "sampler/multisample/Region.h"
#include "script/public_util.h"

namespace Krv {

void registerScriptClasses(duk_context* ctx)
{
    using ScriptBinding::setBaseClass;
    // The objects scripts are handed, then the items UI scripts construct.
    KrvExpansion::registerScriptClass(ctx);
    KrvPlugin::registerScriptClass(ctx);
    FileSystem::registerScriptClass(ctx);
    KrvModulator::registerScriptClass(ctx);
    KrvLayer::registerScriptClass(ctx);
    registerPanelItemScriptClasses(ctx);
    registerProductWidgetScriptClasses(ctx);
    // The module kinds on the module base, then the concrete modules with members of their own.
    setBaseClass<KrvPlugin, KrvEffect>(ctx);
    setBaseClass<KrvPlugin, KrvModulator>(ctx);
    setBaseClass<KrvPlugin, KrvOsc>(ctx);
    setBaseClass<KrvPlugin, KrvMidiPlayer>(ctx);
    Sampler::Engine::registerScriptClass(ctx);
    Region::registerScriptClass(ctx);
    KrvFreedrawCurve::registerScriptClass(ctx);
    ParallelEffectChain::registerScriptClass(ctx);
}

} // namespace Krv
