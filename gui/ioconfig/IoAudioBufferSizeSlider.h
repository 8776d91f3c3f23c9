#pragma once
// The I/O panel's buffer-size slider: 64 to 2048 frames on a logarithmic scale, its caption the
// size under the handle. The size goes to the host when an edit ends with the handle moved to
// another size; nothing is sent while dragging. GUI thread only.
#include "gui/ioconfig/IoConfigWidget.h"
#include "gui/style/StyleNames.h"
#include "gui/widgets/Slider.h"

namespace Krv {

class ioAudioBufferSizeSlider : public Sunfold::Slider<&ioAudioBufferSizeSliderClassName>, public IoConfigWidget {
public:
    ioAudioBufferSizeSlider(AudioEffectX& plugin, picojson::value& configuration);

    // "bufferSize" read as a number, else 512.
    int getBufferSize() const { return model.getBufferSize(); }
    // The caption: the size the value stands for.
    void updateLabel(float value);

    void setValueAndNotify(float value) override;
    void beginEdit() override;
    void endEdit() override;

private:
    float valueAtBegin_ = 0.0f; // the value when the outermost edit began
};

} // namespace Krv
