#pragma once
// Base of every object with a JSON form: it writes itself into a JSON value and reads itself
// back, and from these to and from text and files in the system's JSON text layout.

#include "framework/json/Json.h"

#include <string>

namespace Sunfold {

class Serializable {
public:
    virtual ~Serializable() = default;

    // Writes the object (into a value that starts as null) to the file, as raw bytes,
    // replacing what was there. A file that cannot be opened is silently not written.
    virtual void saveToFile(const std::string& path);

    // Reads and parses the file and restores the object with `read`. False when the file
    // cannot be opened or does not parse (the object is then unchanged), else what `read` says.
    virtual bool loadFromFile(const std::string& path);

    // Stores the object's state into the value.
    virtual void write(picojson::value& v) = 0;

    // The object's JSON text, written into a value that starts as an empty object.
    virtual std::string toString();

    // Restores the object's state; false when the value is not acceptable.
    virtual bool read(const picojson::value& v) = 0;

    // Parses the text and restores the object through `readValue`. An empty text gives false;
    // a text that does not parse goes to `jonParseError` and gives false, the object unchanged.
    virtual bool fromString(const std::string& text);

    // Where parsed text input goes; `read` unless a class routes it elsewhere.
    virtual bool readValue(const picojson::value& v);

    // Hook for the parser's error text of `fromString`. The base composes the reported text
    // (see parseErrorText) and does nothing else with it; it returns false.
    virtual bool jonParseError(const std::string& message);

    // "Serializable::jonParseError: " followed by the parser's message.
    static std::string parseErrorText(const std::string& message);
};

} // namespace Sunfold
