#pragma once
// The vector knob of a fixed style class C: its look comes from the class sets
// (VectorKnob::Properties, plain and hover). GUI thread only.
#include "gui/style/VectorKnobProperties.h"
#include "gui/widgets/VectorKnobBase.h"

namespace Sunfold {

template <const char* const* C>
class VectorKnob : public VectorKnobBase, public NamedObject<C> {
public:
    template <const char* const* V>
    using Properties = VectorKnobProperties<C, V>;

    explicit VectorKnob(const VSTGUI::CRect& rect = VSTGUI::CRect(0, 0, 1, 1), std::int32_t tag = -1)
        : VectorKnobBase(rect, tag)
    {
    }

    const IProperties* getProperties(const char* variant) const override
    {
        return selectVectorKnobProperties<C>(variant);
    }
};

} // namespace Sunfold
