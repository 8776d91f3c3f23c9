#include "plugin/product/Plinkette.h"

namespace Krv {

Plinkette::Plinkette(audioMasterCallback audioMaster) : EngineVst(audioMaster) {}

Plinkette::~Plinkette() = default;

void Plinkette::initScript()
{
    EngineVst::initScript();
}

} // namespace Krv
