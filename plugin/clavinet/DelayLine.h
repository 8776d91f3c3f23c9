#pragma once
// A fixed delay over storage that the owner preallocates: each sample written comes back
// size - 1 samples later. Resizing never allocates; sizes are kept inside the storage.

class DelayLine {
public:
    void attach(float* storage, int storageCapacity)
    {
        buffer = storage;
        capacity = storageCapacity;
        clear();
    }

    // Zeroes the first n entries (n kept between 2 and the capacity) and restarts the indices.
    void resize(int n);

    // Back to empty: nothing may be written until the next resize.
    void clear()
    {
        size = 0;
        writeIndex = 0;
        readIndex = 1;
    }

    float process(float in)
    {
        buffer[writeIndex] = in;
        if (++writeIndex >= size)
            writeIndex = 0;
        const float out = buffer[readIndex];
        if (++readIndex >= size)
            readIndex = 0;
        return out;
    }

    int getSize() const { return size; }
    int getCapacity() const { return capacity; }

private:
    int size = 0;
    int writeIndex = 0;
    int readIndex = 1;
    float* buffer = nullptr;
    int capacity = 0;
};
