#pragma once
// Something that drives modulation links: a modulator voice offers its output values here.

#include <atomic>
#include <mutex>
#include <vector>

namespace Sunfold {

struct ModulationLink;

class ModulationSource {
public:
    ModulationSource();
    // Disconnects and deletes every link that starts here.
    virtual ~ModulationSource();
    ModulationSource(const ModulationSource&) = delete;
    ModulationSource& operator=(const ModulationSource&) = delete;

    // The current value of an output.
    virtual float output(int index) = 0;
    virtual float depth() { return 1.0f; }
    // A bipolar depth below 0.5 inverts the output.
    virtual bool isDepthBipolar() { return false; }
    // Advances the outputs (modulator voices).
    virtual void sourceTick() {}

    // A disabled source contributes nothing to its links' targets.
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

    std::size_t getNumLinks() const;
    // Disconnects and deletes every link that starts here (its targets let go of it too).
    void disconnectLinks();
    // Room for n links without allocating (main thread, before the links are made).
    void reserveLinks(std::size_t n);
    std::recursive_mutex& getLinksLock() { return lock_; }
    // Calls f(link) for every link that starts here, in the order they were connected, under the
    // source's lock; f must not connect or disconnect links of this source.
    template <class F>
    void forEachLink(F&& f) const
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        for (ModulationLink* link : links_)
            f(link);
    }

private:
    friend struct ModulationLink;
    void addLink(ModulationLink* link);
    void removeLink(ModulationLink* link);

    mutable std::recursive_mutex lock_;
    std::vector<ModulationLink*> links_;
    std::atomic<bool> enabled_{true};
};

} // namespace Sunfold
