#pragma once
// The product plug-in: the engine plug-in whose factory presets put the clavinet ("@Plinkette")
// into a layer. One per host instance; the host's effClose deletes it.
#include "plugin/engine/EngineVst.h"

namespace Krv {

class Plinkette : public EngineVst {
public:
    explicit Plinkette(audioMasterCallback audioMaster);
    ~Plinkette() override;

    // The engine's script set-up, then the script class of the product's module "@Plinkette".
    // Main thread.
    void initScript() override;
};

} // namespace Krv
