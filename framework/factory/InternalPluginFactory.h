#pragma once
// Module creation by type id through a creator table (framework/factory/Factory.h).

#include "framework/factory/Factory.h"

namespace Sunfold {

template <class T, class Info, class Key = std::string, class Context = void*, class Arg = std::string>
class InternalPluginFactory {
public:
    using FactoryType = Factory<T, Info, Key, Context, Arg>;

    explicit InternalPluginFactory(FactoryType* factory = nullptr) : factory_(factory) {}
    InternalPluginFactory(const InternalPluginFactory&) = delete;
    InternalPluginFactory& operator=(const InternalPluginFactory&) = delete;
    virtual ~InternalPluginFactory() = default;

    // A new module of type id with that uid (an empty uid gets a new one from the module), or
    // null when no creator is registered for the id. The module is not attached.
    T* createPlugin(Context context, const Key& id, const Arg& uid) const
    {
        return factory_ ? factory_->create(context, id, uid) : nullptr;
    }

    FactoryType* getFactory() const { return factory_; }

protected:
    FactoryType* factory_;
};

// Bound to the process-wide GlobalFactory of the same type, which it makes first.
template <class T, class Info, class Key = std::string, class Context = void*, class Arg = std::string>
class GlobalPluginFactory : public InternalPluginFactory<T, Info, Key, Context, Arg> {
public:
    using Global = GlobalFactory<T, Info, Key, Context, Arg>;

    GlobalPluginFactory() : InternalPluginFactory<T, Info, Key, Context, Arg>(Global::instance()) {}

    static GlobalPluginFactory* instance(bool onlyLook = false)
    {
        return Executionner<GlobalPluginFactory>::instance(onlyLook);
    }
};

} // namespace Sunfold
