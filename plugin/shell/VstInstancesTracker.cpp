/*
 * Gives access to the shared tracker and turns a shell's address into its registry key.
 */
#include "plugin/shell/VstInstancesTracker.h"

#include "framework/core/Executionner.h"

#include <cstdio>

namespace Sunfold {

VstInstancesTracker* VstInstancesTracker::instance(bool onlyLook)
{
    return Executionner<VstInstancesTracker>::instance(onlyLook);
}

std::string VstInstancesTracker::keyOf(const VstPlugin* plugin)
{
    char key[32];
    // A 64-bit address in hexadecimal fits well within 32 bytes.
    std::snprintf(key, sizeof key, "%p", static_cast<const void*>(plugin));
    return key;
}

} // namespace Sunfold
