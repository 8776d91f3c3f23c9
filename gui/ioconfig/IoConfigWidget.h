#pragma once
// The mix-in of the I/O panel's widgets: the panel's configuration (borrowed; the panel owns it
// and outlives its widgets), the plug-in whose host is asked, and the model that decides what a
// widget shows and sends. GUI thread only.
#include "framework/json/Json.h"
#include "gui/ioconfig/IoConfigModel.h"

namespace Sunfold {
class VstPlugin;
} // namespace Sunfold

namespace Krv {

class IoConfigWidget {
public:
    IoConfigWidget(Sunfold::VstPlugin& plugin, picojson::value& configuration);
    virtual ~IoConfigWidget();
    IoConfigWidget(const IoConfigWidget&) = delete;
    IoConfigWidget& operator=(const IoConfigWidget&) = delete;

    // Sends the whole configuration to the mini host ('krv5').
    void applyConfig();

protected:
    Sunfold::VstPlugin& plugin;         // not owned
    picojson::value& configuration;     // the panel's
    IoConfigModel model;                // over configuration
};

} // namespace Krv
