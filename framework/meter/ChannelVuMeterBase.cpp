/*
 * Shows one channel of the provider it listens to, scaled by gain, and resets the display when the
 * levels are silent or lack that channel.
 */
#include "framework/meter/ChannelVuMeterBase.h"

ChannelVuMeterBase::~ChannelVuMeterBase()
{
    if (provider_)
        provider_->removeListener(this);
}

void ChannelVuMeterBase::setProvider(VuMeterProvider* provider)
{
    resetDisplay();
    if (provider_)
        provider_->removeListener(this);
    provider_ = provider;
    if (provider_)
        provider_->addListener(this);
}

void ChannelVuMeterBase::levelsChanged(VuMeterProvider*, const VuLevels& levels)
{
    if (levels.silent || channel < 0 || channel >= levels.count)
        resetDisplay();
    else
        showLevel(levels.values[channel] * gain);
}

// Forgetting the pointer keeps setProvider and the destructor from calling removeListener on it
// later.
void ChannelVuMeterBase::providerGone(VuMeterProvider* provider)
{
    if (provider == provider_)
        provider_ = nullptr;
}
