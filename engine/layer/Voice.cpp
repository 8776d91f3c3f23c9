#include "engine/layer/Voice.h"

namespace Krv {

bool Voice::render(float**, float**, int, int)
{
    return gate;
}

} // namespace Krv
