#pragma once
// Publishes a processor's levels to its listeners (meter widgets) every 50 ms on the main thread,
// and starts a new collection each time. It measures only while it has listeners.

#include "framework/events/Delegate.h"
#include "framework/meter/VuMeterProcessor.h"

#include <cstdint>
#include <vector>

class VuMeterProvider : public VuMeterProcessorWithData {
public:
    static constexpr uint32_t kPublishIntervalMs = 50;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void levelsChanged(VuMeterProvider* provider, const VuLevels& levels) = 0;
        virtual void providerGone(VuMeterProvider* provider) = 0;
    };

    VuMeterProvider(int numChannels, float windowMs);
    // Tells every listener that the provider is gone and removes the timer entry.
    ~VuMeterProvider() override;

    // Main thread. The first listener enables measuring and starts the 50 ms publication.
    void addListener(Listener* listener);
    // Main thread. Removes every occurrence; the last one leaving disables measuring.
    void removeListener(Listener* listener);
    size_t getNumListeners() const { return listeners_.size(); }

    // Main thread: hands the collected levels to the listeners, unless this publication and the
    // previous one are both silent. Always true (the timer entry stays).
    bool publishLevels();

private:
    bool onPublishTimer(void*&) { return publishLevels(); }

    bool previousSilent_ = true;
    std::vector<Listener*> listeners_;
    Sunfold::Delegate<VuMeterProvider> timerDelegate_;
};
