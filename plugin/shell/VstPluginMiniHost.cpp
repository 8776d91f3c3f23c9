// The shell's side of the mini host: its vendor-specific calls (the 'M1n1' sub-codes and the wheel)
// and the colour scheme it asks for. Main thread.
#include "plugin/shell/VstPlugin.h"

#include "plugin/shell/MiniHostProtocol.h"
#include "plugin/vst/AEffEditor.h"

namespace Sunfold {

VstIntPtr VstPlugin::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (index == MiniHost::kWheelIndex) {
        if (value != MiniHost::kWheel || editor == nullptr || !editor->isOpen())
            return 0;
        return editor->onWheel(opt) ? 1 : 0;
    }
    if (index != MiniHost::kMiniHost)
        return 0;
    // The host's integers are written as 32-bit values whatever VstIntPtr is.
    auto* numbers = static_cast<std::int32_t*>(ptr);
    switch (value) {
    case MiniHost::kSetHandle:
        miniHostHandle_ = ptr;
        return 1;
    case MiniHost::kSetConfiguration:
        miniHostConfiguration_ = ptr;
        return 1;
    case MiniHost::kSetTempo:
        // The mini host expects 0 here, unlike the two pointers above.
        miniHostTempo_ = ptr;
        return 0;
    case MiniHost::kKeyboardQuery:
        if (numbers == nullptr)
            return 0;
        numbers[0] = answerKeyboardQuery() ? 1 : 0;
        return 1;
    case MiniHost::kSizeQuery:
        // Written inverted: the mini host reads 1 as "the host sizes the window".
        if (numbers == nullptr)
            return 0;
        numbers[0] = answerSizeQuery() ? 0 : 1;
        return 1;
    case MiniHost::kResize:
        if (numbers == nullptr)
            return 0;
        resize(numbers[0], numbers[1]);
        return 1;
    case MiniHost::kColorScheme:
        if (numbers == nullptr)
            return 0;
        return getColorScheme(numbers) ? 1 : 0;
    default:
        return 0;
    }
}

bool VstPlugin::getColorScheme(std::int32_t colours[3])
{
    const StyleColourReader reader = getStyleColourReader();
    const auto read = [reader](const char* key, std::uint32_t defaultValue) {
        std::uint32_t rgb = defaultValue;
        if (reader == nullptr || !reader(key, rgb))
            rgb = defaultValue;
        return static_cast<std::int32_t>(rgb & 0xFFFFFFu);
    };
    colours[0] = read("ColorScheme.Foreground1", 0xFFFFFF);
    colours[1] = read("ColorScheme.Foreground2", 0x7F7F7F);
    colours[2] = read("ColorScheme.Background", 0x000000);
    return true;
}

} // namespace Sunfold
