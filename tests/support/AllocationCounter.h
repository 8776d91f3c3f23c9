#pragma once
// Counts heap allocations and frees made by one thread, through a replaced global operator new and
// delete. A test executable that uses it compiles tests/support/AllocationCounter.cpp in (the
// replacement holds for the whole executable).
#include <cstddef>

namespace KrvTest::AllocationCounter {

// Counting on or off for the calling thread.
void setCounting(bool on);
int allocations();
int deallocations();
// The bytes the counted allocations asked for.
std::size_t allocatedBytes();
void reset();

// Counts only what is allocated and freed while when(context) answers true (null: always), e.g.
// while the counting thread holds a lock. when must not allocate.
void setCondition(bool (*when)(const void* context), const void* context);

} // namespace KrvTest::AllocationCounter
