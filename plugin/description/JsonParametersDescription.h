#pragma once
// The host parameters read from "parameters.json": either an array of parameter objects, or an
// object whose "p" is that array and whose optional "c" holds the parameter categories.
//
// Keys of a parameter object (all optional): "n" name, "sn" short name, "cba" automatable
// (default true), "fl" VstParameterFlags, and the properties each flag enables: "mi1"/"mi2"
// integer range (0, 100), "sf1"/"sf2"/"sf3" float steps (0.01, 0.001, 0.1), "si1"/"si2"
// integer steps (1, 2), "di" display index (the parameter's own index), "cat" category (0).
// A category object: "cl" label, "n" number of parameters in it.
//
// Every key is read in its own JSON kind only: integers from JSON integers, the float steps from
// JSON numbers with a fraction, "cba" from a boolean, names from strings. A key of another kind
// counts as absent.
#include "framework/json/Serializable.h"
#include "plugin/description/ParametersDescription.h"

#include <string>

namespace Sunfold {

class JsonParametersDescription : public ParametersDescription, public Serializable {
public:
    JsonParametersDescription();

    int32_t getParameterCount() const override;
    void getParameterLabel(int32_t index, char* text) const override;
    void getParameterName(int32_t index, char* text, std::size_t maxLength) const override;
    void getParameterShortName(int32_t index, char* text, std::size_t maxLength) const override;
    bool canBeAutomated(int32_t index) const override;
    // Sets "cba" of the parameter's object to the boolean; nothing outside the list. Main thread.
    void setAutomatable(int32_t index, bool on);
    bool getParameterProperties(int32_t index, VstParameterProperties* properties) const override;

    // "n" / "sn" of the parameter; empty outside the list or when absent.
    std::string getName(int32_t index) const;
    std::string getShortName(int32_t index) const;

    // The parameter's object, or a null value outside the list.
    const picojson::value& getParameterObject(int32_t index) const;
    const picojson::value& getParameters() const { return parameters_; }
    const picojson::value& getCategories() const { return categories_; }

    // An array becomes the parameter list (the categories stay); an object must hold "p", which
    // becomes the list, with "c" (null when absent) as the categories. Anything else is refused
    // (false) and changes nothing.
    bool read(const picojson::value& v) override;
    // The same, taking the value over instead of copying it.
    bool take(picojson::value&& v);
    // {"p": list} plus "c" when there are categories.
    void write(picojson::value& v) override;

private:
    static bool acceptable(const picojson::value& v);

    picojson::value parameters_;
    picojson::value categories_;
};

} // namespace Sunfold
