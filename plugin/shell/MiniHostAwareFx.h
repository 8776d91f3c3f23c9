#pragma once
// What an effect answers to its maker's standalone mini host, which drives it through
// vendor-specific calls. The questions are added with the mini-host protocol.

class MiniHostAwareFx {
public:
    virtual ~MiniHostAwareFx() = default;
};
