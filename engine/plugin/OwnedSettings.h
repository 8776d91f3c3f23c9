#pragma once
// The settings object of a module, owned by the module for its whole life: the one way a module
// holds settings. The module declares it as its first data member, so that it goes after every
// other member of the module (as a base class would), and reads it through * and ->:
//
//     class SineShaperSettings;
//     ...
//     OwnedSettings<SineShaperSettings> shaperSettings_{this};
//
// Made, it makes the settings (S's defaults) and hands them to the module base, which reads and
// writes them with the module's state (getSettings). Going, it drops the module's voices first, as
// they read the settings, and frees the settings after them. (A member, not a base class: the
// settings classes are nested in their modules, and a module's base cannot name its own nested
// class.)
//
// Threads: made and freed with the module, on the thread that makes and deletes modules; never
// swapped while the module lives, so no voice on the audio thread can reach freed settings. The
// settings' values are written by state reads on the main thread and read by the voices.

#include "engine/plugin/KrvPlugin.h"

#include <memory>

namespace Krv {

template <class S>
class KrvPlugin::OwnedSettings {
public:
    explicit OwnedSettings(KrvPlugin* module) : module_(module), settings_(std::make_unique<S>())
    {
        module_->settings_ = settings_.get();
    }
    ~OwnedSettings()
    {
        module_->dropVoices();
        module_->settings_ = nullptr;
    }
    OwnedSettings(const OwnedSettings&) = delete;
    OwnedSettings& operator=(const OwnedSettings&) = delete;

    S& operator*() const noexcept { return *settings_; }
    S* operator->() const noexcept { return settings_.get(); }

private:
    KrvPlugin* const module_;
    const std::unique_ptr<S> settings_;
};

} // namespace Krv
