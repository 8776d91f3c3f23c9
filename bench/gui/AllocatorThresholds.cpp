// The allocator's thresholds, fixed for the whole of gui_benchmarks before any benchmark runs.
//
// glibc raises its mmap and trim thresholds as the process frees large blocks. The editor's open,
// its full redraw and the waveform's first draw allocate large blocks on each call: in a fresh
// process they came from new, zeroed pages (the full redraw 20 ms of processor time instead of
// 1 ms), after the benchmarks that draw from reused heap. Fixed, each figure is the same alone and
// run with the others: that of a process that has drawn before, as a host has.
#include <malloc.h>

namespace {

const bool fixed = [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024); // the largest glibc takes on 64-bit systems
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    return true;
}();

} // namespace
