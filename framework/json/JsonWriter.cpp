#include "framework/json/JsonWriter.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <ostream>

namespace Sunfold {

namespace {

class JsonWriter {
public:
    // With a stream, the text is handed on in pieces of about `kFlushSize` bytes.
    explicit JsonWriter(std::string& out, std::ostream* stream = nullptr) : out_(out), stream_(stream) {}

    void write(const picojson::value& v)
    {
        writeValue(v);
        flush();
    }

private:
    static constexpr std::size_t kFlushSize = 64 * 1024;

    void maybeFlush()
    {
        if (stream_ && out_.size() >= kFlushSize)
            flush();
    }

    void flush()
    {
        if (stream_) {
            stream_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
            out_.clear();
        }
    }

    void writeNumber(double n)
    {
        if (std::isnan(n))
            n = 0.0;
        else if (std::isinf(n))
            n = n > 0 ? DBL_MAX : -DBL_MAX;
        // Fixed notation of the largest double needs 309 integer digits.
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed, 8);
        out_.append(buf, r.ptr);
    }

    void writeInteger(std::int32_t i)
    {
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, r.ptr);
    }

    void writeString(const std::string& s)
    {
        static const char hex[] = "0123456789abcdef";
        out_ += '"';
        const char* run = s.data();
        const char* end = run + s.size();
        for (const char* p = run; p < end; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const bool plain = c >= 0x20 && c != '"' && c != '\\' && c != '/' && c != 0x7F;
            if (plain)
                continue;
            out_.append(run, p);
            run = p + 1;
            switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '/':
                out_ += "\\/";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out_.append(u, 6);
                break;
            }
            }
        }
        out_.append(run, end);
        out_ += '"';
    }

    void writeIndent() { out_.append(depth_, '\t'); }

    void writeArray(const picojson::array& a)
    {
        out_ += '[';
        bool first = true;
        for (const auto& item : a) {
            if (!first)
                out_ += ',';
            first = false;
            writeValue(item);
            maybeFlush();
        }
        out_ += ']';
    }

    void writeObject(const picojson::object& o)
    {
        out_ += "{\n";
        ++depth_;
        bool first = true;
        for (const auto& [key, member] : o) {
            if (!first)
                out_ += ",\n";
            first = false;
            writeIndent();
            writeString(key);
            out_ += ':';
            writeValue(member);
            maybeFlush();
        }
        out_ += '\n';
        --depth_;
        writeIndent();
        out_ += '}';
    }

    void writeValue(const picojson::value& v)
    {
        switch (v.type()) {
        case picojson::null_type:
            out_ += "null";
            break;
        case picojson::boolean_type:
            out_ += v.get<bool>() ? "true" : "false";
            break;
        case picojson::number_type:
            writeNumber(v.get<double>());
            break;
        case picojson::int_type:
            writeInteger(v.get<std::int32_t>());
            break;
        case picojson::string_type:
            writeString(v.get<std::string>());
            break;
        case picojson::array_type:
            writeArray(v.get<picojson::array>());
            break;
        case picojson::object_type:
            writeObject(v.get<picojson::object>());
            break;
        }
    }

    std::string& out_;
    std::ostream* stream_;
    std::size_t depth_ = 0;
};

} // namespace

std::string toJsonText(const picojson::value& v)
{
    std::string text;
    JsonWriter(text).write(v);
    return text;
}

void writeJsonToStream(const picojson::value& v, std::ostream& out)
{
    std::string buffer;
    buffer.reserve(70 * 1024);
    JsonWriter(buffer, &out).write(v);
}

} // namespace Sunfold
