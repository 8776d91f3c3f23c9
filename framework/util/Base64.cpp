#include "framework/util/Base64.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include <cctype>

#include <iterator>
#include <sstream>

namespace Sunfold {

std::string base64Encode(const void* bytes, std::size_t length)
{
    std::ostringstream out;
    {
        Poco::Base64Encoder encoder(out);
        encoder.rdbuf()->setLineLength(72);
        encoder.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
        encoder.close();
    }
    return std::move(out).str();
}

std::string base64Decode(std::string_view text)
{
    // Four characters make three bytes; a single character left over makes none, and the decoder
    // would drop it silently.
    std::size_t characters = 0;
    for (char c : text)
        if (c != '=' && !std::isspace(static_cast<unsigned char>(c)))
            ++characters;
    if (characters % 4 == 1)
        throw Poco::DataFormatException("Base64 text ends with a character that makes no byte");
    std::istringstream in{std::string(text)};
    Poco::Base64Decoder decoder(in);
    // Read through the stream buffer itself, so that a bad character's exception reaches the
    // caller instead of only setting the stream's state. Into a local string: the standard
    // library's string construction from input iterators leaks what it read when one throws.
    std::string bytes;
    for (std::istreambuf_iterator<char> it(decoder.rdbuf()), end; it != end; ++it)
        bytes.push_back(*it);
    return bytes;
}

} // namespace Sunfold
