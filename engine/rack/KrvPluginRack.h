#pragma once
// A rack of engine modules of one kind: modules are made by type id through the process-wide
// factory of that kind, in the uid registry of the rack's instrument, at processing level 1 when
// they can run globally (0 otherwise), and attached when the rack has a hub.

#include "engine/factory/PluginFactory.h"
#include "framework/events/LocalEvents.h"
#include "framework/rack/InternalPluginRack.h"

namespace Krv {

class KrvPlugin;

template <class T>
class KrvPluginRack : public Sunfold::InternalPluginRack<T> {
public:
    // owner: the layer or group that holds the rack (null in the instrument's racks); registry:
    // where the rack's modules register their uids.
    KrvPluginRack(Sunfold::InternalPluginRegistry* registry, KrvPlugin* owner) : registry_(registry), owner_(owner) {}

    T* createModule(const std::string& id, const std::string& uid) override
    {
        T* module = ModulePluginFactory<T>::instance()->createPlugin(registry_, id, uid);
        if (!module)
            return nullptr;
        try {
            module->setProcessingLevel(module->canBeGlobal() ? 1 : 0);
            if (Sunfold::LocalEvents* hub = this->getEvents())
                module->attachToEvents(hub);
        } catch (...) {
            // Its voices' memory refused: it goes with what it made.
            module->detachFromEvents();
            delete module;
            throw;
        }
        return module;
    }

    KrvPlugin* getOwner() const { return owner_; }
    Sunfold::InternalPluginRegistry* getRegistry() const { return registry_; }

private:
    Sunfold::InternalPluginRegistry* registry_;
    KrvPlugin* owner_;
};

} // namespace Krv
