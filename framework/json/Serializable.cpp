/*
 * Turns a class's own write and read into file and text input and output, with the JSON parser and
 * writer in between. Input is parsed into a local value first, so a syntax error never reaches the
 * object.
 */
#include "framework/json/Serializable.h"

#include "framework/json/JsonWriter.h"

#include <fstream>

namespace Sunfold {

void Serializable::saveToFile(const std::string& path)
{
    picojson::value v;
    write(v);
    // Opening truncates the file, so the value is built first and a write that throws leaves the
    // old contents.
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file)
        return;
    writeJsonToStream(v, file);
}

bool Serializable::loadFromFile(const std::string& path)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file)
        return false;
    picojson::value v;
    if (!picojson::parse(v, file).empty())
        return false;
    return read(v);
}

std::string Serializable::toString()
{
    // With an object as the start, a write that adds nothing still yields braces instead of null.
    picojson::value v{picojson::object()};
    write(v);
    return toJsonText(v);
}

bool Serializable::fromString(const std::string& text)
{
    if (text.empty())
        return false;
    picojson::value v;
    const std::string err = picojson::parse(v, text);
    if (!err.empty()) {
        jonParseError(err);
        return false;
    }
    return readValue(v);
}

bool Serializable::readValue(const picojson::value& v) { return read(v); }

bool Serializable::jonParseError(const std::string& message)
{
    const std::string text = parseErrorText(message);
    (void)text;
    return false;
}

std::string Serializable::parseErrorText(const std::string& message)
{
    return "Serializable::jonParseError: " + message;
}

} // namespace Sunfold
