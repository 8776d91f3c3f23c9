#include "sampler/download/GlobalServerInterface.h"

#include "framework/core/Executionner.h"

namespace Sunfold {

GlobalServerInterface::~GlobalServerInterface() = default;

GlobalServerInterface* GlobalServerInterface::instance(bool onlyLook)
{
    return Executionner<GlobalServerInterface>::instance(onlyLook);
}

} // namespace Sunfold
