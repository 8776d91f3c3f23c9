#pragma once
// A fixture that renders an instrument's blocks with the allocation counter on, over an instrument
// fixture (InstrumentFixture or one built on it). A test executable that uses it compiles
// tests/support/AllocationCounter.cpp in.

#include "InstrumentFixture.h"
#include "support/AllocationCounter.h"
#include "support/MidiEvents.h"

#include "framework/midi/MidiEventsSource.h"

#include <cstddef>

namespace KrvTest {

template <class Base = InstrumentFixture>
class AllocationFixture : public Base {
protected:
    // One host block into left and right (cleared first), with counting on around the instrument's
    // block alone; the number of allocations and frees it made.
    int countedBlock(EventList* events, int frames)
    {
        this->left.assign(static_cast<std::size_t>(frames), 0.0f);
        this->right.assign(static_cast<std::size_t>(frames), 0.0f);
        float* outputs[2] = {this->left.data(), this->right.data()};
        Sunfold::MidiEventsSource source;
        if (events)
            source.set(events->get());
        AllocationCounter::reset();
        AllocationCounter::setCounting(true);
        this->instrument->processAddingWithEvents(&source, nullptr, outputs, frames);
        AllocationCounter::setCounting(false);
        return AllocationCounter::allocations() + AllocationCounter::deallocations();
    }
};

} // namespace KrvTest
