#include "framework/util/Base64.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>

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
    std::istringstream in{std::string(text)};
    Poco::Base64Decoder decoder(in);
    // Read through the stream buffer itself, so that a bad character's exception reaches the
    // caller instead of only setting the stream's state.
    return std::string(std::istreambuf_iterator<char>(decoder.rdbuf()), std::istreambuf_iterator<char>());
}

} // namespace Sunfold
