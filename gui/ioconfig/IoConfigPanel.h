#pragma once
// The I/O configuration panel, shown as the editor frame's modal view: a close button and, when
// the mini host answers its configuration, the MIDI input, sample-rate, audio output, buffer-size
// and tempo widgets over that configuration. Each widget sends the whole configuration at once;
// closing sends nothing. The panel owns the configuration its widgets edit and frees itself when
// taken out of the frame. GUI thread only.
#include "framework/json/Json.h"
#include "gui/style/StyleNames.h"
#include "gui/widgets/AbstractPanel.h"

class AudioEffectX;

namespace Krv {

class IoConfigPanel : public Sunfold::Panel<&ioConfigPanelClassName> {
public:
    // Asks the host for its configuration again ('krv4'); without an answer that parses, the
    // panel holds its close button alone.
    IoConfigPanel(AudioEffectX& plugin, const picojson::value& configuration);
    ~IoConfigPanel() override;

    bool releasesWhenRemoved() const override { return true; }

    const picojson::value& getConfiguration() const { return configuration_; }

private:
    picojson::value configuration_; // edited by the widgets, which hold its address
};

} // namespace Krv
