#pragma once
// The system's JSON writer: the exact text layout of every stored file and state chunk.
//
// - null, true, false as such;
// - a number (real) with "%.8f", NaN as 0 ("0.00000000"), an infinity as the largest finite
//   double of its sign, so that the text always reads back;
// - an integer as a plain decimal integer;
// - strings with the escapes \" \\ \/ \b \f \n \r \t, and \u00xx (lower-case hex) for any other
//   byte below 0x20 and for 0x7F; every other byte unchanged;
// - arrays on one line: "[", elements separated by ",", "]";
// - objects: "{", newline, one member per line (indentation, "key":value) separated by
//   ",\n", a newline after the last member, then the indentation and "}". The indentation
//   is one tab per enclosing object, so an object inside an array carries the indentation
//   of the object around the array. An empty object is "{", two newlines, indentation, "}".
// No blanks are ever inserted. Each call starts at indentation zero and keeps its own state,
// so writes on several threads at once are safe.

#include "framework/json/Json.h"

#include <iosfwd>
#include <string>

namespace Sunfold {

std::string toJsonText(const picojson::value& v);
void writeJsonToStream(const picojson::value& v, std::ostream& out);

} // namespace Sunfold
