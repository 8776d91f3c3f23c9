/*
 * Ties the clavinet synthesizer to the module system: one static descriptor serves registration
 * and identity, and the wrapper runs the synthesizer while a typed pointer to it answers the
 * silence query.
 */
#include "plugin/product/PlinkettePanel.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/factory/PluginFactory.h"
#include "plugin/clavinet/MyVsti.h"
#include "script/public_util.h"

#include <cstdint>
#include <new>

namespace Krv {

const KrvPluginInfo& PlinkettePanel::info()
{
    static const KrvPluginInfo descriptor = *findModuleDescriptor("@Plinkette");
    return descriptor;
}

void PlinkettePanel::registerClass()
{
    registerModule<PlinkettePanel, KrvEffect>(info());
}

void PlinkettePanel::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::setBaseClass<KrvEffect, PlinkettePanel>(ctx);
}

PlinkettePanel::PlinkettePanel(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvVstToEffectWrapper(registry, uid)
{
    // The effect base is destroyed again if this throws.
    clavinet_ = new MyVsti(&KrvVstToEffectWrapper::hostCallback);
    // Ownership passes to the wrapper here; clavinet_ only observes, so this class never deletes
    // it.
    setEffect(clavinet_);
}

PlinkettePanel::~PlinkettePanel() = default;

bool PlinkettePanel::wroteSilence() const noexcept
{
    // A later setEffect leaves clavinet_ unchanged, so the comparison must come before the
    // dereference.
    return getEffect() == clavinet_ && clavinet_->wroteSilence();
}

std::size_t PlinkettePanel::rateBoundBytes(float moduleRate)
{
    try {
        const std::size_t floats = MyVsti::storageFloats(moduleRate);
        // Saturates at SIZE_MAX, because a wrapped product would report a huge storage as a small
        // one.
        return floats > SIZE_MAX / sizeof(float) ? SIZE_MAX : floats * sizeof(float);
    } catch (const std::bad_alloc&) {
        return SIZE_MAX;
    }
}

} // namespace Krv
