#pragma once
// The engine's module factories: one process-wide creator table per module kind (oscillators,
// effects and filters, modulators, MIDI players), keyed by type id, and the registration singleton
// that fills them with the engine's module classes.
//
//   Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(&registry, "@Gain", uid)
//
// gives a new, unattached module at processing level 0, or null for an id nobody registered.

#include "engine/plugin/KrvPluginInfo.h"
#include "framework/factory/InternalPluginFactory.h"
#include "framework/module/InternalPlugin.h"

#include <string>

namespace Krv {

template <class T>
using ModuleFactory =
    Sunfold::GlobalFactory<T, KrvPluginInfo, std::string, Sunfold::InternalPluginRegistry*, std::string>;

template <class T>
using ModulePluginFactory =
    Sunfold::GlobalPluginFactory<T, KrvPluginInfo, std::string, Sunfold::InternalPluginRegistry*, std::string>;

// The creator of module class C in the factory of kind T.
template <class C, class T>
T* createModule(Sunfold::InternalPluginRegistry* registry, std::string uid)
{
    return new C(registry, uid);
}

// Registers module class C in the factory of kind T under the descriptor's id; false when the id
// was registered before (the first registration stays).
template <class C, class T>
bool registerModule(const KrvPluginInfo& info)
{
    return ModuleFactory<T>::instance()->registerClass(info.id, &createModule<C, T>, info);
}

// Fills the factories once per process (again after the singletons were torn down).
class PluginFactory {
public:
    PluginFactory();
    static PluginFactory* instance(bool onlyLook = false);
};

} // namespace Krv
