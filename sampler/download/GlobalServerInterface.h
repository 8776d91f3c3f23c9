#pragma once
// The process-wide download service: made on first use, torn down with the framework's other
// process-wide services. Scripts fetch through it (fetchText) from any instance's thread.
#include "sampler/download/ServerInterface.h"

namespace Sunfold {

class GlobalServerInterface : public ServerInterface {
public:
    GlobalServerInterface();
    ~GlobalServerInterface() override;

    // The instance, created on first use unless onlyLook is true (then it may be null).
    static GlobalServerInterface* instance(bool onlyLook = false);
};

} // namespace Sunfold
