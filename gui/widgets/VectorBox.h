#pragma once
// A vector box of a fixed style class C: its first rectangle, "hasHover" and its plain and hover
// sets come from C. GUI thread only.
#include "gui/style/NamedObject.h"
#include "gui/widgets/AbstractVectorBox.h"

namespace Sunfold {

template <const char* const* C>
class VectorBox : public AbstractVectorBox, public NamedObject<C> {
public:
    template <const char* const* V>
    using Properties = VectorBoxProperties<C, V>;

    VectorBox() : AbstractVectorBox(NamedObject<C>::getRect(), 0)
    {
        hasHover = NamedObject<C>::getProperty("hasHover", true);
        setValue(0.0f);
    }
    VectorBox(const VectorBox& other) = default;

    // The plain set, the hover set, none for any other variant.
    const IProperties* getProperties(const char* variant) const override
    {
        return selectVectorBoxProperties<C>(variant);
    }
};

} // namespace Sunfold
