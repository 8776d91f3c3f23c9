#pragma once
// What the script fuzz targets ask of a heap after an input: whether the input left it full.
#include "script/ScriptLimits.h"

namespace KrvFuzz {

// After a full collection less than the reserve is free (ScriptLimits::kHeapReserve): the product
// leaves out a content whose scripts leave the heap so and makes its context anew. Whatever runs
// in such a heap next may fail for want of memory, and whether it does depends on how the build's
// allocator rounds each block (it did at random in a build without the sanitizers), so a property
// must not count on it.
inline bool heapLeftFull(duk_context* ctx)
{
    using Krv::ScriptLimits;
    if (ScriptLimits::heldBytes(ctx) + ScriptLimits::kHeapReserve <= ScriptLimits::kHeapBytes)
        return false;
    try {
        duk_gc(ctx, 0);
    } catch (...) {
    }
    return ScriptLimits::heldBytes(ctx) + ScriptLimits::kHeapReserve > ScriptLimits::kHeapBytes;
}

} // namespace KrvFuzz
