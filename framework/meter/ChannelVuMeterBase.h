#pragma once
// The base of the channel meter widgets: follows one channel of a provider.

#include "framework/meter/VuMeterProvider.h"

#include <cstdint>

class ChannelVuMeterBase : public VuMeterProvider::Listener {
public:
    ChannelVuMeterBase() = default;
    // Leaves its provider, so that a widget that goes first is never called again.
    ~ChannelVuMeterBase() override;

    // Resets the display, leaves the old provider and joins the new one (null joins none).
    void setProvider(VuMeterProvider* provider);
    VuMeterProvider* getProvider() const { return provider_; }

    void levelsChanged(VuMeterProvider* provider, const VuLevels& levels) override;
    void providerGone(VuMeterProvider* provider) override;

    float gain = 1.0f;
    int32_t channel = 0;

protected:
    virtual void resetDisplay() = 0;
    virtual void showLevel(float level) = 0;

private:
    VuMeterProvider* provider_ = nullptr;
};
