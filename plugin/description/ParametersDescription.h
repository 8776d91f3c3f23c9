#pragma once
// The host parameters as the host sees them: a flat list addressed by index, with names, short
// names, the automation flag and the VST 2 parameter properties.
#include "plugin/vst/VstInterface.h"

#include <cstddef>
#include <cstdint>

namespace Sunfold {

class ParametersDescription {
public:
    virtual ~ParametersDescription() = default;

    virtual int32_t getParameterCount() const = 0;
    // Writes the parameter's unit label (text must hold at least one byte).
    virtual void getParameterLabel(int32_t index, char* text) const = 0;
    // The parameter's name: at most maxLength bytes and the terminator (text must hold
    // maxLength + 1 bytes); maxLength 0 copies the whole name, for callers whose buffer is known
    // to hold it.
    virtual void getParameterName(int32_t index, char* text, std::size_t maxLength) const = 0;
    // The short name, copied the same way.
    virtual void getParameterShortName(int32_t index, char* text, std::size_t maxLength) const = 0;
    // Whether the host may automate the parameter; false outside the list.
    virtual bool canBeAutomated(int32_t index) const = 0;
    // Fills the host's record; false outside the list.
    virtual bool getParameterProperties(int32_t index, VstParameterProperties* properties) const = 0;
};

} // namespace Sunfold
