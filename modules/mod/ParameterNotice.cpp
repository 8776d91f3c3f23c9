#include "modules/mod/ParameterNotice.h"

#include "framework/core/Executionner.h"
#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"
#include "framework/module/InternalPlugin.h"

#include <mutex>
#include <set>

namespace Krv {

// Delivers a posted call to its notice when that notice still exists. A process-wide service of
// the teardown list: it goes with the last instance, whose rings (and the calls waiting there) and
// modules (the notices) have gone before it.
class ParameterNotice::Dispatcher {
public:
    static Dispatcher& instance() { return *Executionner<Dispatcher>::instance(false); }
    // Null once the teardown has taken it.
    static Dispatcher* existing() { return Executionner<Dispatcher>::instance(true); }

    void enter(ParameterNotice* notice)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.insert(notice);
    }
    void leave(ParameterNotice* notice)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.erase(notice);
    }
    bool onMain(void*& argument)
    {
        auto* notice = static_cast<ParameterNotice*>(argument);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!live_.count(notice))
                return true;
        }
        notice->deliver();
        return true;
    }

    Sunfold::Delegate<Dispatcher> delegate{this, &Dispatcher::onMain};

private:
    std::mutex mutex_;
    std::set<ParameterNotice*> live_;
};

ParameterNotice::ParameterNotice(Sunfold::InternalPlugin* module, Listener* listener)
    : module_(module), listener_(listener)
{
    Dispatcher::instance().enter(this);
}

ParameterNotice::~ParameterNotice()
{
    if (Dispatcher* dispatcher = Dispatcher::existing())
        dispatcher->leave(this);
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
    if (!ring->post(&Dispatcher::instance().delegate, this, this)) {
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

} // namespace Krv
