#pragma once
// The modulation target of a module's Bypass parameter when links drive it at module level: its
// one value switches the module's bypass flag (below 0.5 bypassed) and every active voice with it.
// The module's stored Bypass parameter is not changed.

#include "engine/plugin/KrvPlugin.h"
#include "framework/modulation/ModulationTarget.h"

#include <atomic>

namespace Krv {

class KrvPlugin::KrvBypassModulationProcessor : public Sunfold::ModulationTarget {
public:
    explicit KrvBypassModulationProcessor(KrvPlugin* module);

    void setModulatedValue(int index, float value) override;
    float getBaseValue(int index) override;
    bool isBipolar(int index) override;

    // The module applies the links at its control ticks only while this is set (the layer clears
    // it while it reads its state).
    bool isModulationEnabled() const { return modulationEnabled_.load(std::memory_order_relaxed); }
    void setModulationEnabled(bool enabled) { modulationEnabled_.store(enabled, std::memory_order_relaxed); }

private:
    KrvPlugin* module_;
    std::atomic<bool> modulationEnabled_{true};
};

} // namespace Krv
