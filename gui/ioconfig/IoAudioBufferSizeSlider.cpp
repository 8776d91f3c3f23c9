#include "gui/ioconfig/IoAudioBufferSizeSlider.h"

#include <string>

namespace Krv {

ioAudioBufferSizeSlider::ioAudioBufferSizeSlider(AudioEffectX& plugin, picojson::value& configuration)
    : IoConfigWidget(plugin, configuration)
{
    setValue(IoConfigModel::sizeToValue(getBufferSize()));
    updateLabel(getValue());
}

void ioAudioBufferSizeSlider::updateLabel(float value)
{
    setCaption(std::to_string(IoConfigModel::valueToSize(value)));
    invalid();
}

void ioAudioBufferSizeSlider::setValueAndNotify(float value)
{
    Slider::setValueAndNotify(value);
    updateLabel(getValue());
}

void ioAudioBufferSizeSlider::beginEdit()
{
    if (!isEditing())
        valueAtBegin_ = getValue();
    Slider::beginEdit();
}

void ioAudioBufferSizeSlider::endEdit()
{
    const bool wasEditing = isEditing();
    Slider::endEdit();
    // A click that leaves the handle where it was sends nothing, even when the configured size
    // is not one the slider can show.
    if (wasEditing && !isEditing())
        model.endBufferSizeEdit(valueAtBegin_, getValue());
}

} // namespace Krv
