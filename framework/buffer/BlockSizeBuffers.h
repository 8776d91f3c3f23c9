#pragma once
// Scratch buffers that follow the block size of a plug-in instance's event hub.

#include "framework/buffer/IBlockSizeBuffers.h"

#include <Poco/Types.h>

namespace Sunfold {

class LocalEvents;

class BlockSizeBuffers : public IBlockSizeBuffers {
public:
    // plainBlockSize: size to the host's block size without the oversampling factor.
    BlockSizeBuffers(int numChannels, LocalEvents* hub, bool plainBlockSize = false);
    ~BlockSizeBuffers() override;

    // Main thread: follows the new hub's block-size event (none for null) and resizes to its
    // host's block size.
    void attachTo(LocalEvents* hub);
    LocalEvents* getHub() const { return hub_; }

private:
    void onBlockSize(const void* sender, const Poco::UInt32& size);

    LocalEvents* hub_ = nullptr;
    bool plainBlockSize_;
};

} // namespace Sunfold
