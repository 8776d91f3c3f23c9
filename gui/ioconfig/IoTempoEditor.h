#pragma once
// The I/O panel's tempo field: shows the configured tempo with two decimals; a number typed and
// confirmed with Return is kept within 30 to 300, sent to the host and given to the plug-in.
// Leaving the field otherwise changes nothing. GUI thread only.
#include "gui/ioconfig/IoConfigWidget.h"
#include "gui/style/StyleNames.h"
#include "gui/widgets/TextEditVectorBox.h"

namespace Krv {

class ioTempoEditor : public Sunfold::TextEditVectorBox<&ioAudioTempoClassName>, public IoConfigWidget {
public:
    // Shows the configured tempo, then becomes editable.
    ioTempoEditor(AudioEffectX& plugin, picojson::value& configuration);

    // Shows the configured tempo ("tempo", else 120).
    void refreshText();
    void textEdited(const std::string& text, bool commit) override;
};

} // namespace Krv
