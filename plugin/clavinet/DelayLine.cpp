/*
 * Empties the delay at a new size, reading one entry ahead of writing.
 */
#include "plugin/clavinet/DelayLine.h"

#include <algorithm>

void DelayLine::resize(int n)
{
    size = std::clamp(n, 2, capacity);
    std::fill(buffer, buffer + size, 0.0f);
    writeIndex = 0;
    readIndex = 1;
}
