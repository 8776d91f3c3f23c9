#include "framework/json/JsonWriter.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace Sunfold {

namespace {

// The buffer of the last write, kept for the next one so that writing a state again takes no
// fresh pages; held by one write at a time, and freed when the library is unloaded. Plain data,
// so that a write during teardown still finds it valid.
struct KeptBuffer {
    char* data;
    std::size_t capacity;
};
constinit std::atomic<bool> keptBusy{false};
constinit KeptBuffer kept{nullptr, 0};

struct KeptBufferRelease {
    ~KeptBufferRelease()
    {
        if (!keptBusy.exchange(true, std::memory_order_acquire)) {
            std::free(kept.data);
            kept = {nullptr, 0};
            keptBusy.store(false, std::memory_order_release);
        }
    }
} keptBufferRelease;

// Where the text goes: one buffer written through a pointer, grown geometrically. With a stream
// the buffer is handed on whenever it is full, so a text of any length goes out through a buffer
// of 64 KB or the kept one. A write that finds the kept buffer in use takes one of its own; a
// buffer above kKeptCapacity is not kept.
class TextBuffer {
public:
    explicit TextBuffer(std::ostream* stream) : stream_(stream)
    {
        if (!keptBusy.exchange(true, std::memory_order_acquire)) {
            ownsKept_ = true;
            begin_ = kept.data;
            end_ = kept.data + kept.capacity;
            kept = {nullptr, 0};
        }
        cur_ = begin_;
    }

    ~TextBuffer()
    {
        std::size_t capacity = static_cast<std::size_t>(end_ - begin_);
        if (capacity > kKeptCapacity) {
            std::free(begin_);
            begin_ = nullptr;
            capacity = 0;
        }
        if (ownsKept_) {
            kept = {begin_, capacity};
            keptBusy.store(false, std::memory_order_release);
        } else {
            std::free(begin_);
        }
    }

    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Room for at least n more bytes; write them from the returned pointer and hand the end to
    // commit.
    char* room(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - cur_) < n)
            makeRoom(n);
        return cur_;
    }
    void commit(char* end) { cur_ = end; }

    void put(char c)
    {
        if (cur_ == end_)
            makeRoom(1);
        *cur_++ = c;
    }

    void put(const char* text, std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - cur_) < n) {
            if (stream_ && n > kStreamSize) {
                flush();
                stream_->write(text, static_cast<std::streamsize>(n));
                return;
            }
            makeRoom(n);
        }
        std::memcpy(cur_, text, n);
        cur_ += n;
    }

    void fill(char c, std::size_t n)
    {
        std::memset(room(n), c, n);
        cur_ += n;
    }

    // Hands what is written to the stream (with one) and starts again at the front.
    void flush()
    {
        if (stream_ && cur_ != begin_) {
            stream_->write(begin_, cur_ - begin_);
            cur_ = begin_;
        }
    }

    std::string text() const { return std::string(begin_, cur_); }

private:
    static constexpr std::size_t kStreamSize = 64 * 1024;
    static constexpr std::size_t kKeptCapacity = 8 * 1024 * 1024;

    void makeRoom(std::size_t n)
    {
        if (stream_) {
            flush();
            if (static_cast<std::size_t>(end_ - cur_) >= n)
                return;
        }
        const std::size_t used = static_cast<std::size_t>(cur_ - begin_);
        std::size_t capacity = std::max(static_cast<std::size_t>(end_ - begin_), kStreamSize);
        while (capacity - used < n)
            capacity *= 2;
        replace(capacity, used);
    }

    void replace(std::size_t capacity, std::size_t used)
    {
        char* data = static_cast<char*>(std::malloc(capacity));
        if (!data)
            throw std::bad_alloc();
        if (used)
            std::memcpy(data, begin_, used);
        std::free(begin_);
        begin_ = data;
        cur_ = data + used;
        end_ = data + capacity;
    }

    std::ostream* stream_;
    bool ownsKept_ = false;
    char* begin_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
};

class JsonWriter {
public:
    explicit JsonWriter(TextBuffer& out) : out_(out) {}

    void write(const picojson::value& v) { writeValue(v); }

private:
    void writeNumber(double n)
    {
        if (std::isnan(n))
            n = 0.0;
        else if (std::isinf(n))
            n = n > 0 ? DBL_MAX : -DBL_MAX;
        // Fixed notation of the largest double needs 309 integer digits.
        constexpr std::size_t kLongest = 400;
        char* at = out_.room(kLongest);
        out_.commit(std::to_chars(at, at + kLongest, n, std::chars_format::fixed, 8).ptr);
    }

    void writeInteger(std::int32_t i)
    {
        constexpr std::size_t kLongest = 16;
        char* at = out_.room(kLongest);
        out_.commit(std::to_chars(at, at + kLongest, i).ptr);
    }

    void writeString(const std::string& s)
    {
        static const char hex[] = "0123456789abcdef";
        out_.put('"');
        const char* run = s.data();
        const char* end = run + s.size();
        for (const char* p = run; p < end; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const bool plain = c >= 0x20 && c != '"' && c != '\\' && c != '/' && c != 0x7F;
            if (plain)
                continue;
            out_.put(run, static_cast<std::size_t>(p - run));
            run = p + 1;
            switch (c) {
            case '"':
                out_.put("\\\"", 2);
                break;
            case '\\':
                out_.put("\\\\", 2);
                break;
            case '/':
                out_.put("\\/", 2);
                break;
            case '\b':
                out_.put("\\b", 2);
                break;
            case '\f':
                out_.put("\\f", 2);
                break;
            case '\n':
                out_.put("\\n", 2);
                break;
            case '\r':
                out_.put("\\r", 2);
                break;
            case '\t':
                out_.put("\\t", 2);
                break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out_.put(u, 6);
                break;
            }
            }
        }
        out_.put(run, static_cast<std::size_t>(end - run));
        out_.put('"');
    }

    void writeArray(const picojson::array& a)
    {
        out_.put('[');
        bool first = true;
        for (const auto& item : a) {
            if (!first)
                out_.put(',');
            first = false;
            writeValue(item);
        }
        out_.put(']');
    }

    void writeObject(const picojson::object& o)
    {
        out_.put("{\n", 2);
        ++depth_;
        bool first = true;
        for (const auto& [key, member] : o) {
            if (!first)
                out_.put(",\n", 2);
            first = false;
            out_.fill('\t', depth_);
            writeString(key);
            out_.put(':');
            writeValue(member);
        }
        out_.put('\n');
        --depth_;
        out_.fill('\t', depth_);
        out_.put('}');
    }

    void writeValue(const picojson::value& v)
    {
        switch (v.type()) {
        case picojson::null_type:
            out_.put("null", 4);
            break;
        case picojson::boolean_type:
            if (v.get<bool>())
                out_.put("true", 4);
            else
                out_.put("false", 5);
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

    TextBuffer& out_;
    std::size_t depth_ = 0;
};

} // namespace

std::string toJsonText(const picojson::value& v)
{
    TextBuffer buffer(nullptr);
    JsonWriter(buffer).write(v);
    return buffer.text();
}

void writeJsonToStream(const picojson::value& v, std::ostream& out)
{
    TextBuffer buffer(&out);
    JsonWriter(buffer).write(v);
    buffer.flush();
}

} // namespace Sunfold
