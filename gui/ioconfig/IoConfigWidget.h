#pragma once
// The mix-in of the I/O panel's widgets: the panel's configuration (borrowed; the panel owns it
// and outlives its widgets), the plug-in whose host is asked, and the model that decides what a
// widget shows and sends. GUI thread only.
#include "framework/json/Json.h"
#include "gui/ioconfig/IoConfigModel.h"

class AudioEffectX;

namespace Krv {

class IoConfigWidget {
public:
    IoConfigWidget(AudioEffectX& plugin, picojson::value& configuration);
    virtual ~IoConfigWidget();
    IoConfigWidget(const IoConfigWidget&) = delete;
    IoConfigWidget& operator=(const IoConfigWidget&) = delete;

    // Sends the whole configuration to the mini host ('krv5').
    void applyConfig();

protected:
    AudioEffectX& plugin;              // not owned
    picojson::value& configuration;     // the panel's
    IoConfigModel model;                // over configuration
};

} // namespace Krv
