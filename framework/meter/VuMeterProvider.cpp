/*
 * Adapts metering to its audience: the listener list decides whether the processor measures and
 * whether the timer entry exists, and each timer tick moves the collected levels into published_
 * and passes them on.
 */
#include "framework/meter/VuMeterProvider.h"

#include "framework/timer/MainTimer.h"

#include <algorithm>

VuMeterProvider::VuMeterProvider(int numChannels, float windowMs)
    : VuMeterProcessorWithData(numChannels, windowMs), timerDelegate_(this, &VuMeterProvider::onPublishTimer)
{
}

VuMeterProvider::~VuMeterProvider()
{
    // Iterates a copy, so a listener may call removeListener from within providerGone without
    // disturbing the loop.
    const std::vector<Listener*> copy(listeners_);
    for (Listener* l : copy)
        l->providerGone(this);
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
        timer->removeEntry(timerDelegate_);
}

void VuMeterProvider::addListener(Listener* listener)
{
    listeners_.push_back(listener);
    if (listeners_.size() == 1) {
        setEnabled(true);
        Sunfold::MainTimer::instance()->addEntry(timerDelegate_, kPublishIntervalMs, "");
    }
}

void VuMeterProvider::removeListener(Listener* listener)
{
    const size_t before = listeners_.size();
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    if (before > 0 && listeners_.empty()) {
        setEnabled(false);
        if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
            timer->removeEntry(timerDelegate_);
    }
}

bool VuMeterProvider::publishLevels()
{
    // Cleared before the exchange, because this array becomes the next collection; old peaks left
    // in it would show up again in a later publication.
    published_.clear();
    takeCollected(published_);
    const bool silent = published_.silent;
    if (!(silent && previousSilent_)) {
        const std::vector<Listener*> copy(listeners_);
        for (Listener* l : copy)
            l->levelsChanged(this, published_);
    }
    // Stored after the test, so the first silent publication after sound still goes out and lets
    // meters fall to zero.
    previousSilent_ = silent;
    return true;
}
