/*
 * Serves plugin parameter metadata to a VST host from a picojson tree held in two values, one for
 * the parameters and an optional one for the categories. A tree comes in through take, directly or
 * by way of read, and leaves through write. Queries look the parameter up by index on each call
 * and read short keys from it, with nothing cached, so a change made by setAutomatable shows in
 * the next query and in what write produces. Missing or wrongly typed keys fall back to defaults.
 */
#include "plugin/description/JsonParametersDescription.h"

#include "plugin/vst/HostText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace Sunfold {
namespace {

int32_t intKey(const picojson::value& object, const char* key, int32_t defaultValue)
{
    const picojson::value& v = object.get(key);
    return v.is<int32_t>() ? v.get<int32_t>() : defaultValue;
}

float floatKey(const picojson::value& object, const char* key, float defaultValue)
{
    const picojson::value& v = object.get(key);
    return v.is_number() ? static_cast<float>(v.to_double()) : defaultValue;
}

std::string textKey(const picojson::value& object, const char* key)
{
    const picojson::value& v = object.get(key);
    return v.is<std::string>() ? v.get<std::string>() : std::string();
}

// Clamps rather than casting directly, so 40000 becomes 32767 instead of wrapping to -25536.
VstInt16 int16Key(const picojson::value& object, const char* key, int32_t defaultValue)
{
    const int32_t v = intKey(object, key, defaultValue);
    return static_cast<VstInt16>(std::clamp<int32_t>(v, std::numeric_limits<VstInt16>::min(),
                                                     std::numeric_limits<VstInt16>::max()));
}

void copyName(const std::string& name, char* text, std::size_t maxLength)
{
    if (text == nullptr)
        return;
    // A maxLength of 0 means no limit: the caller's buffer must hold the whole name and its
    // terminator.
    if (maxLength == 0) {
        std::memcpy(text, name.c_str(), name.size() + 1);
        return;
    }
    // maxLength counts characters without the terminator, while copyHostText is given whole buffer
    // sizes elsewhere here; a limit of 8 therefore needs a buffer of 9 bytes.
    copyHostText(text, name, maxLength + 1);
}

} // namespace

// Starts from an empty array, so the count is 0 until a description is taken.
JsonParametersDescription::JsonParametersDescription() : parameters_(picojson::array()) {}

int32_t JsonParametersDescription::getParameterCount() const
{
    if (!parameters_.is<picojson::array>())
        return 0;
    const std::size_t n = parameters_.get<picojson::array>().size();
    return static_cast<int32_t>(std::min<std::size_t>(n, std::numeric_limits<int32_t>::max()));
}

// Returns a shared null value for an index out of range. The reference points into the tree, so
// don't hold it across a take.
const picojson::value& JsonParametersDescription::getParameterObject(int32_t index) const
{
    static const picojson::value none;
    if (index < 0 || index >= getParameterCount())
        return none;
    return parameters_.get(static_cast<std::size_t>(index));
}

std::string JsonParametersDescription::getName(int32_t index) const
{
    return textKey(getParameterObject(index), "n");
}

std::string JsonParametersDescription::getShortName(int32_t index) const
{
    return textKey(getParameterObject(index), "sn");
}

void JsonParametersDescription::getParameterLabel(int32_t /*index*/, char* text) const
{
    // The label is empty for every index; just the terminator is written.
    if (text != nullptr)
        *text = 0;
}

void JsonParametersDescription::getParameterName(int32_t index, char* text, std::size_t maxLength) const
{
    copyName(getName(index), text, maxLength);
}

void JsonParametersDescription::getParameterShortName(int32_t index, char* text, std::size_t maxLength) const
{
    copyName(getShortName(index), text, maxLength);
}

bool JsonParametersDescription::canBeAutomated(int32_t index) const
{
    if (index < 0 || index >= getParameterCount())
        return false;
    const picojson::value& cba = getParameterObject(index).get("cba");
    // A parameter is automatable unless its "cba" is a boolean false.
    return cba.is<bool>() ? cba.get<bool>() : true;
}

void JsonParametersDescription::setAutomatable(int32_t index, bool on)
{
    // This check also protects the array access below, since the count is 0 when the parameters
    // are not an array.
    if (index < 0 || index >= getParameterCount())
        return;
    picojson::value& parameter = parameters_.get<picojson::array>()[static_cast<std::size_t>(index)];
    if (parameter.is<picojson::object>())
        parameter.get<picojson::object>()["cba"] = picojson::value(on);
}

// The flags read from "fl" decide which groups of fields are filled. Fields of a group whose flag
// is clear are not written, so they keep what the caller put there.
bool JsonParametersDescription::getParameterProperties(int32_t index, VstParameterProperties* properties) const
{
    if (index < 0 || index >= getParameterCount() || properties == nullptr)
        return false;
    const picojson::value& p = getParameterObject(index);
    VstParameterProperties& out = *properties;

    copyHostText(out.label, getName(index), sizeof out.label);
    copyHostText(out.shortLabel, getShortName(index), sizeof out.shortLabel);
    out.flags = intKey(p, "fl", 0);

    if (out.flags & kVstParameterUsesIntegerMinMax) {
        out.minInteger = intKey(p, "mi1", 0);
        out.maxInteger = intKey(p, "mi2", 100);
    }
    if (out.flags & kVstParameterUsesFloatStep) {
        out.stepFloat = floatKey(p, "sf1", 0.01f);
        out.smallStepFloat = floatKey(p, "sf2", 0.001f);
        out.largeStepFloat = floatKey(p, "sf3", 0.1f);
    }
    if (out.flags & kVstParameterUsesIntStep) {
        out.stepInteger = intKey(p, "si1", 1);
        out.largeStepInteger = intKey(p, "si2", 2);
    }
    // Without a "di" key the parameter's own index is its display position.
    if (out.flags & kVstParameterSupportsDisplayIndex)
        out.displayIndex = int16Key(p, "di", index);
    if (out.flags & kVstParameterSupportsDisplayCategory) {
        out.category = int16Key(p, "cat", 0);
        const std::size_t numCategories =
            categories_.is<picojson::array>() ? categories_.get<picojson::array>().size() : 0;
        // A category outside the list leaves the label and the parameter count as the caller set
        // them.
        if (out.category >= 0 && static_cast<std::size_t>(out.category) < numCategories) {
            const picojson::value& category = categories_.get(static_cast<std::size_t>(out.category));
            const picojson::value& label = category.get("cl");
            if (label.is<std::string>())
                copyHostText(out.categoryLabel, label.get<std::string>(), sizeof out.categoryLabel);
            out.numParametersInCategory = int16Key(category, "n", 0);
        }
    }
    return true;
}

// Accepts a bare parameter array or an object with "p". The type of "p" is not checked; if it is
// no array, getParameterCount reports 0.
bool JsonParametersDescription::acceptable(const picojson::value& v)
{
    return v.is<picojson::array>() || (v.is<picojson::object>() && v.contains("p"));
}

bool JsonParametersDescription::read(const picojson::value& v)
{
    // take moves the contents out of its argument, so the caller's value is copied first.
    picojson::value copy = v;
    return take(std::move(copy));
}

bool JsonParametersDescription::take(picojson::value&& v)
{
    // Checked before anything moves: a refusal leaves both v and the current description as they
    // were.
    if (!acceptable(v))
        return false;
    if (v.is<picojson::array>()) {
        parameters_ = std::move(v);
        return true;
    }
    picojson::object& object = v.get<picojson::object>();
    parameters_ = std::move(object["p"]);
    auto categories = object.find("c");
    // An object without "c" clears the categories of the previous description.
    categories_ = categories != object.end() ? std::move(categories->second) : picojson::value();
    return true;
}

void JsonParametersDescription::write(picojson::value& v)
{
    picojson::object object;
    object["p"] = parameters_;
    // "c" is left out when there are no categories, which take reads back as null.
    if (!categories_.is<picojson::null>())
        object["c"] = categories_;
    v = picojson::value(std::move(object));
}

} // namespace Sunfold
