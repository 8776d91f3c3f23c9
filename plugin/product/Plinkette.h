#pragma once
// The product plug-in: the engine plug-in whose factory presets put the clavinet ("@Plinkette")
// into a layer. One per host instance; the host's effClose deletes it.
#include "plugin/engine/EngineVst.h"

namespace Krv {

class Plinkette : public EngineVst {
public:
    explicit Plinkette(audioMasterCallback audioMaster);
    ~Plinkette() override;

    // The engine's script set-up (the product adds nothing of its own yet). Main thread.
    void initScript() override;
};

} // namespace Krv
