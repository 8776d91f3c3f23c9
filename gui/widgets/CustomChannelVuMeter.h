#pragma once
// The product's level displays: the VU meter (script type "VuMeter"), a bar that shows one
// channel of a level source chosen by name ("plugin.output", "plugin.input", or a layer of the
// active instrument), and the VU LED (script type "VuLed"), a lamp on one channel of the
// plug-in's output. Their strips are the "backgroundBitmap" under the item's own name; neither
// takes the mouse (ChannelVuDisplay).
//
// The meter binds its source when it joins the view tree and again after every preset load (the
// layer of that name in the new instrument); it leaves it when removed. GUI thread only.
#include "gui/style/GenericCustomButtonProperties.h"
#include "gui/widgets/ChannelVuMeter.h"
#include "gui/widgets/CustomKrvItem.h"

#include <string>

namespace Krv {

class CustomChannelVuMeter : public CustomKrvItemWithStateWatch<Sunfold::CustomPanelItem>,
                             public ChannelVuMeter<&Sunfold::CustomClassName> {
public:
    using StripProperties = Sunfold::GenericCustomButtonProperties<CustomChannelVuMeter>;

    explicit CustomChannelVuMeter(const std::string& name = std::string());
    ~CustomChannelVuMeter() override;

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;
    void stateChanged() override;
    bool attached(VSTGUI::CView* parent) override;

    // Binds the named source when attached (else keeps the name for the attach). A name that
    // resolves to no source leaves the meter on none, showing 0, with an empty name.
    void setProvider(const std::string& name);
    // The source the meter shows, or none.
    VuMeterProvider* findProvider(const std::string& name);
    const std::string& getSourceName() const { return sourceName; }

    VSTGUI::CBitmap* getBitmapForVariant(const char* variant) const override;

    std::string sourceName;
};

class CustomChannelVuLed : public CustomKrvItem<Sunfold::CustomPanelItem>, public ChannelVuLed<&Sunfold::CustomClassName> {
public:
    using StripProperties = Sunfold::GenericCustomButtonProperties<CustomChannelVuLed>;

    explicit CustomChannelVuLed(const std::string& name = std::string());
    ~CustomChannelVuLed() override;

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;
    bool attached(VSTGUI::CView* parent) override;

    VSTGUI::CBitmap* getBitmapForVariant(const char* variant) const override;
};

} // namespace Krv
