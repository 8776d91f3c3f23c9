#include "modules/mod/ParameterNotice.h"

#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"
#include "framework/module/InternalPlugin.h"

namespace Krv {

ParameterNotice::ParameterNotice(Sunfold::InternalPlugin* module, Listener* listener)
    : module_(module), listener_(listener), delegate_(this, &ParameterNotice::onMain)
{
}

ParameterNotice::~ParameterNotice()
{
    // A call still in the ring must not reach a gone notice.
    delegate_.disable();
}

void ParameterNotice::post(int index) noexcept
{
    if (index >= 0 && index < 64)
        pending_.fetch_or(std::uint64_t{1} << index, std::memory_order_acq_rel);
    if (module_->getEditorView())
        module_->requestRefresh();
    if (posted_.exchange(true, std::memory_order_acq_rel))
        return;
    Sunfold::LocalEvents* hub = module_->getEvents();
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    Sunfold::MainThreadRunnableQueue* ring = host ? host->getMainThreadQueue() : nullptr;
    if (!ring) {
        // No main side to tell (tests, tools): the marks wait for deliver.
        posted_.store(false, std::memory_order_release);
        return;
    }
    if (!ring->post(&delegate_, this, nullptr)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        posted_.store(false, std::memory_order_release);
    }
}

void ParameterNotice::deliver()
{
    posted_.store(false, std::memory_order_release);
    const std::uint64_t indices = pending_.exchange(0, std::memory_order_acq_rel);
    if (indices != 0 && listener_)
        listener_->parametersChangedOnAudioThread(indices);
}

bool ParameterNotice::onMain(void*&)
{
    deliver();
    return true;
}

} // namespace Krv
