#pragma once
// The keyboard of a fixed style class C: the container of MidiKeyboardBase with its range, key
// spacing and rectangle read from the class keys of C ("numKeys" 88, "firstNote" 21,
// "blackKeysOffset", "whiteKeysSpacing", "position" and "size"). GUI thread only.
#include "gui/style/NamedObject.h"
#include "gui/widgets/MidiKeyboardBase.h"

namespace Sunfold {

template <const char* const* C>
class MidiKeyboard : public NamedObject<C>, public MidiKeyboardBase {
public:
    MidiKeyboard()
        : MidiKeyboardBase(NamedObject<C>::template getProperty<std::int32_t>("firstNote", 21),
                           NamedObject<C>::template getProperty<std::int32_t>("numKeys", 88))
    {
        blackKeysOffset = NamedObject<C>::template getProperty<std::int32_t>("blackKeysOffset", 0);
        whiteKeysSpacing = NamedObject<C>::template getProperty<std::int32_t>("whiteKeysSpacing", 0);
        setViewSize(NamedObject<C>::getRect());
    }
};

} // namespace Sunfold
