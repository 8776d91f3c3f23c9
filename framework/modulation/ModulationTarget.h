#pragma once
// Something whose parameters modulation links drive: for each parameter it keeps a modulated value,
// rebuilt at every control tick from the parameter's base value by folding all active links into a
// scale and an offset:
//
//   value = clamp(base * scale + offset, 0, 1)
//
// Every link multiplies the scale and adds to the offset, so the order of the links does not matter.
// The links are kept in one flat list sorted by parameter index; the control-rate pass walks it
// once and allocates nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace Sunfold {

struct ModulationLink;

class ModulationTarget {
public:
    ModulationTarget();
    // removeAllLinks.
    virtual ~ModulationTarget();
    ModulationTarget(const ModulationTarget&) = delete;
    ModulationTarget& operator=(const ModulationTarget&) = delete;

    // Files the link under its parameter; ignored unless the link's target is this object.
    virtual void addLink(ModulationLink* link);
    // Unfiles the link; when it was the parameter's last link, the parameter goes back to its base
    // value. Nothing happens for a link that is not filed here.
    virtual void removeLink(ModulationLink* link);
    // Disconnects and deletes every link filed here; the modulated values stay as they are.
    virtual void removeAllLinks();
    // The base value passed through the parameter's active links, clamped to 0..1 (once links
    // applied here switch off).
    virtual float computeModulatedValue(int index, float base);
    // Rebuilds every linked parameter from its base value.
    virtual void applyModulations();
    virtual void setModulatedValue(int index, float value);
    // The stored value; 0 outside the values.
    virtual float getModulatedValue(int index) noexcept;
    virtual float getBaseValue(int index) = 0;
    virtual bool isBipolar(int index) = 0;

    // Whether the parameter has a link that would change it now (active, with an enabled source).
    bool hasActiveLink(int index) const;
    std::size_t getNumLinks() const;
    // The same question without the lock (the count at the last change): for the audio thread.
    bool hasLinks() const noexcept { return numLinks_.load(std::memory_order_acquire) != 0; }
    // Room for n links without allocating (main thread, before the links are made).
    void reserveLinks(std::size_t n);
    std::size_t getNumValues() const { return values_.size(); }
    std::recursive_mutex& getLinksLock() const { return lock_; }

protected:
    // Sizes the modulated values (construction time only).
    void resizeValues(std::size_t count, float fill);
    // The stored value without a virtual call; for subclasses.
    float& valueAt(std::size_t index) { return values_[index]; }

private:
    using Entry = std::pair<std::int32_t, ModulationLink*>;

    // Folds the active links of entries [first, last) into a value.
    static float fold(std::vector<Entry>::const_iterator first, std::vector<Entry>::const_iterator last, float base);

    std::vector<float> values_;
    std::vector<Entry> links_;
    std::atomic<std::size_t> numLinks_{0}; // links_.size() at its last change, read without the lock
    mutable std::recursive_mutex lock_;
};

} // namespace Sunfold
