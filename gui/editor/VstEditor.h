#pragma once
// The plug-in's editor as the VST 2 shell sees it: an AEffEditor with an after-open hook, a
// before-close hook and an inactive flag. The shell sets the flag while it is suspended; the editor
// sets it itself when it closes and clears it when it opens.
#include "plugin/vst/AEffEditor.h"

#include <atomic>

namespace Sunfold {

class VstEditor : public AEffEditor {
public:
    using AEffEditor::AEffEditor;

    // After the host's effEditOpen, whether the editor opened or not.
    virtual void opened() {}
    // Before the host's effEditClose closes the editor.
    virtual void closing() {}

    bool open(void* ptr) override
    {
        setInactive(false);
        return AEffEditor::open(ptr);
    }
    void close() override
    {
        setInactive(true);
        AEffEditor::close();
    }

    void setInactive(bool inactive) { inactive_.store(inactive, std::memory_order_relaxed); }
    bool isInactive() const { return inactive_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> inactive_{false};
};

} // namespace Sunfold
