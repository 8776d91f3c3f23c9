#pragma once
// Counts heap allocations and frees made by one thread, through a replaced global operator new and
// delete. A test executable that uses it compiles tests/support/AllocationCounter.cpp in (the
// replacement holds for the whole executable).
namespace KrvTest::AllocationCounter {

// Counting on or off for the calling thread.
void setCounting(bool on);
int allocations();
int deallocations();
void reset();

} // namespace KrvTest::AllocationCounter
