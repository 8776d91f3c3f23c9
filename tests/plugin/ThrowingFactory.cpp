// The factory of a test library whose effects cannot be made: it throws what
// KRV_TEST_FACTORY_FAILURE names ("int" an integer, "none" nothing but no effect either, anything
// else a std::runtime_error).
#include "plugin/vst/AudioEffect.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

AudioEffect* createEffectInstance(audioMasterCallback)
{
    const char* failure = std::getenv("KRV_TEST_FACTORY_FAILURE");
    const std::string kind = failure != nullptr ? failure : "";
    if (kind == "int")
        throw 42;
    if (kind == "none")
        return nullptr;
    throw std::runtime_error("no product content");
}
