// The JSON reader: reading a text and reading the same text from a stream agree; whatever it
// reads, the writer writes back as a text that reads back and writes again to the same text.
#include "FuzzSupport.h"

#include "framework/json/Json.h"
#include "framework/json/JsonWriter.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    picojson::value fromText;
    const std::string textError = picojson::parse(fromText, text);
    std::istringstream in(text);
    picojson::value fromStream;
    const std::string streamError = picojson::parse(fromStream, in);
    KRV_FUZZ_CHECK(textError == streamError, "text and stream reads give different errors");

    picojson::value fromRange;
    std::string rangeError;
    const char* end = picojson::parse(fromRange, text.data(), text.data() + text.size(), &rangeError);
    KRV_FUZZ_CHECK(rangeError == textError, "the range read gives another error");
    KRV_FUZZ_CHECK(end >= text.data() && end <= text.data() + text.size(), "the range read ends outside the text");
    if (!textError.empty())
        return 0;
    KRV_FUZZ_CHECK(fromText == fromStream && fromText == fromRange, "text and stream reads give different values");

    const std::string written = Sunfold::toJsonText(fromText);
    std::ostringstream streamed;
    Sunfold::writeJsonToStream(fromText, streamed);
    KRV_FUZZ_CHECK(streamed.str() == written, "the stream writer and the text writer differ");
    KRV_FUZZ_CHECK(fromText.serialize() == written, "serialize differs from the writer");

    picojson::value again;
    const std::string againError = picojson::parse(again, written);
    KRV_FUZZ_CHECK(againError.empty(), "the written text does not read back");
    KRV_FUZZ_CHECK(Sunfold::toJsonText(again) == written, "the written text does not write back the same");
    return 0;
}
