/*
 * Holds a JSON value as a type tag plus a union, keeps object members in one vector ordered by
 * key, and reads JSON text into such values. Strings, arrays and objects live on the heap and
 * belong to the value whose tag names them, so tag and union must change together. The parse
 * functions hand text to a one-use recursive-descent reader, which collects finished children on
 * two shared stacks and then moves them into their container. Its first failure travels up as
 * false while position and line are kept for the message. Lookups that miss yield a shared null or
 * a fallback, except at(), which throws.
 */
#include "framework/json/Json.h"

#include "framework/core/Immortal.h"
#include "framework/json/JsonWriter.h"
#include "framework/platform/NumberText.h"

#include <cmath>
#include <istream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace picojson {

namespace detail {

// Never destroyed, so that a default handed out during static destruction stays valid.
const std::string& default_string()
{
    static Sunfold::Immortal<const std::string> s;
    return s.get();
}

const array& default_array()
{
    static Sunfold::Immortal<const array> a;
    return a.get();
}

const object& default_object()
{
    static Sunfold::Immortal<const object> o;
    return o.get();
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// object

object::object(std::initializer_list<std::pair<const std::string, value>> members)
{
    // An upper bound, as a key listed twice may take less room.
    members_.reserve(members.size());
    for (const auto& m : members)
        insert(m);
}

// Takes members in any order and brings them to the form the class relies on: keys strictly
// ascending, each once. Input already in that form costs one pass of comparisons and no sort.
object::object(std::vector<value_type>&& members) : members_(std::move(members))
{
    const auto byKey = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    bool ordered = true;
    // The strict comparison makes two equal neighbours count as unordered, so duplicates also go
    // through the path below.
    for (std::size_t k = 1; k < members_.size() && ordered; ++k)
        ordered = members_[k - 1].first < members_[k].first;
    if (ordered)
        return;
    // The sort must be stable: equal keys keep their reading order, and that alone tells which one
    // came last. For example b:1, a:2, b:3 becomes a:2, b:1, b:3, and the pass below leaves a:2,
    // b:3.
    std::stable_sort(members_.begin(), members_.end(), byKey);
    // Of each run of one key, the last (read last) stays.
    auto out = members_.begin();
    for (auto it = members_.begin(); it != members_.end();) {
        auto last = it;
        while (std::next(last) != members_.end() && std::next(last)->first == it->first)
            ++last;
        // Until a duplicate has been dropped, out and last are the same element, and moving a
        // string or value onto itself must be avoided.
        if (out != last)
            *out = std::move(*last);
        ++out;
        it = std::next(last);
    }
    members_.erase(out, members_.end());
}

// Throws std::out_of_range for an absent key and never inserts one.
value& object::at(std::string_view key)
{
    const auto it = find(key);
    if (it == end())
        throw std::out_of_range("picojson::object::at: no member " + std::string(key));
    return it->second;
}

const value& object::at(std::string_view key) const
{
    const auto it = find(key);
    if (it == end())
        throw std::out_of_range("picojson::object::at: no member " + std::string(key));
    return it->second;
}

// Returns the number of members removed, 0 or 1, since a key occurs at most once.
object::size_type object::erase(std::string_view key)
{
    const auto it = find(key);
    if (it == end())
        return 0;
    members_.erase(it);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// value

value::value(type_t type) : type_(type)
{
    switch (type) {
    case boolean_type:
        u_.b = false;
        break;
    case number_type:
        u_.n = 0.0;
        break;
    case string_type:
        u_.s = new std::string();
        break;
    case array_type:
        u_.a = new array();
        break;
    case object_type:
        u_.o = new object();
        break;
    case int_type:
        u_.i = 0;
        break;
    // Covers null_type and also any number outside the enumeration, so that the tag never names a
    // union member that was not set.
    default:
        type_ = null_type;
        u_.i = 0;
        break;
    }
}

// A null pointer gives an empty string value, because std::string must not be built from null.
value::value(const char* s) : type_(string_type) { u_.s = new std::string(s ? s : ""); }
// The explicit length lets the text contain zero bytes and need no terminator.
value::value(const char* s, std::size_t length) : type_(string_type) { u_.s = new std::string(s, length); }
value::value(std::string_view s) : type_(string_type) { u_.s = new std::string(s); }
value::value(const std::string& s) : type_(string_type) { u_.s = new std::string(s); }
value::value(std::string&& s) : type_(string_type) { u_.s = new std::string(std::move(s)); }
value::value(const array& a) : type_(array_type) { u_.a = new array(a); }
value::value(array&& a) : type_(array_type) { u_.a = new array(std::move(a)); }
value::value(const object& o) : type_(object_type) { u_.o = new object(o); }
value::value(object&& o) : type_(object_type) { u_.o = new object(std::move(o)); }

// Deep copy: arrays and objects copy their elements, which come back through this constructor, so
// the two trees share nothing.
value::value(const value& other) : type_(other.type_)
{
    switch (type_) {
    case string_type:
        u_.s = new std::string(*other.u_.s);
        break;
    case array_type:
        u_.a = new array(*other.u_.a);
        break;
    case object_type:
        u_.o = new object(*other.u_.o);
        break;
    default:
        u_ = other.u_;
        break;
    }
}

// Takes over the heap pointer without allocating. The source must become null here, or both
// destructors would delete the same block.
value::value(value&& other) noexcept : type_(other.type_), u_(other.u_)
{
    other.type_ = null_type;
    other.u_.i = 0;
}

// Copies first and swaps afterwards. If an allocation throws, this value is unchanged, and
// assigning a value from inside its own tree works because the old tree is destroyed only when
// copy goes out of scope.
value& value::operator=(const value& other)
{
    if (this != &other) {
        value copy(other);
        swap(copy);
    }
    return *this;
}

// Going through a temporary lets a parent be assigned from its own child: the child's content is
// taken out before the old tree, child included, is destroyed with moved.
value& value::operator=(value&& other) noexcept
{
    if (this != &other) {
        value moved(std::move(other));
        swap(moved);
    }
    return *this;
}

value::~value() { clear(); }

// Deleting a container destroys its elements, which recurses as deep as the nesting. Ending as
// null makes a second call, or the destructor after it, do nothing.
void value::clear() noexcept
{
    switch (type_) {
    case string_type:
        delete u_.s;
        break;
    case array_type:
        delete u_.a;
        break;
    case object_type:
        delete u_.o;
        break;
    default:
        break;
    }
    type_ = null_type;
    u_.i = 0;
}

void value::swap(value& other) noexcept
{
    std::swap(type_, other.type_);
    std::swap(u_, other.u_);
}

namespace {
// One null for every failed lookup, so that get() can return a reference without allocating.
const value& sharedNull()
{
    static Sunfold::Immortal<const value> v;
    return v.get();
}
} // namespace

// A wrong type and an index past the end both give the shared null, so lookups can be chained
// without a check at each step. A found element is returned by reference into this value and lasts
// no longer than it does there.
const value& value::get(std::size_t index) const
{
    if (type_ == array_type && index < u_.a->size())
        return (*u_.a)[index];
    return sharedNull();
}

const value& value::get(const std::string& key) const
{
    if (type_ == object_type) {
        auto it = u_.o->find(key);
        if (it != u_.o->end())
            return it->second;
    }
    return sharedNull();
}

bool value::contains(std::size_t index) const { return type_ == array_type && index < u_.a->size(); }

bool value::contains(const std::string& key) const
{
    return type_ == object_type && u_.o->find(key) != u_.o->end();
}

// Reads both numeric types; a 32-bit integer converts to double exactly. Strings and booleans are
// not converted and give the fallback.
double value::to_double(double fallback) const noexcept
{
    if (type_ == number_type)
        return u_.n;
    if (type_ == int_type)
        return u_.i;
    return fallback;
}

// Reals are cut toward zero and clamped to the 32-bit range: 3.9 gives 3, -3.9 gives -3, 1e10
// gives 2147483647.
std::int32_t value::to_int(std::int32_t fallback) const noexcept
{
    if (type_ == int_type)
        return u_.i;
    if (type_ == number_type) {
        const double n = u_.n;
        // NaN compares false with both limits below and would reach the cast, which is undefined
        // for it.
        if (std::isnan(n))
            return fallback;
        if (n <= static_cast<double>(INT32_MIN))
            return INT32_MIN;
        if (n >= static_cast<double>(INT32_MAX))
            return INT32_MAX;
        return static_cast<std::int32_t>(n);
    }
    return fallback;
}

// Follows JavaScript truthiness: the string "0" and an empty array are true; zero, NaN, null and
// an empty string are false.
bool value::evaluate_as_boolean() const noexcept
{
    switch (type_) {
    case boolean_type:
        return u_.b;
    case number_type:
        return u_.n != 0.0 && !std::isnan(u_.n);
    case int_type:
        return u_.i != 0;
    case string_type:
        return !u_.s->empty();
    case array_type:
    case object_type:
        return true;
    default:
        return false;
    }
}

std::string value::serialize() const { return Sunfold::toJsonText(*this); }

bool operator==(const value& a, const value& b)
{
    // Types must match exactly, so the integer 1 and the real 1.0 are unequal.
    if (a.type_ != b.type_)
        return false;
    switch (a.type_) {
    case null_type:
        return true;
    case boolean_type:
        return a.u_.b == b.u_.b;
    case number_type:
        return a.u_.n == b.u_.n;
    case int_type:
        return a.u_.i == b.u_.i;
    case string_type:
        return *a.u_.s == *b.u_.s;
    case array_type:
        return *a.u_.a == *b.u_.a;
    case object_type:
        return *a.u_.o == *b.u_.o;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// reader

namespace {

// Reads one value from the range [first, last), which it does not own and which needs no
// terminator; each read of a byte is preceded by a check against end_. An instance serves one
// parse, as the stacks and position are not reset after a failure.
class Reader {
public:
    Reader(const char* first, const char* last) : p_(first), end_(last) {}

    // Stops right after the value; what follows it is left for the caller to inspect through
    // position().
    bool parseDocument(value& out)
    {
        skipSpace();
        return parseValue(out, 0);
    }

    const char* position() const { return p_; }

    // Call only after a failed parse, when fail() has set errorAt_. Quotes the input from there to
    // the end of its line, leaving out control characters.
    std::string errorText() const
    {
        std::string text = "syntax error at line " + std::to_string(line_) + " near: ";
        for (const char* q = errorAt_; q < end_ && *q != '\n'; ++q) {
            if (static_cast<unsigned char>(*q) >= 0x20)
                text += *q;
        }
        return text;
    }

private:
    // Returns false so that a caller can record the place and give up in one statement.
    bool fail(const char* at)
    {
        errorAt_ = at;
        return false;
    }
    bool fail() { return fail(p_); }

    void skipSpace()
    {
        while (p_ < end_) {
            const char c = *p_;
            // Counting lines here is enough: a raw newline inside a string is rejected, and no
            // other token can contain one.
            if (c == '\n')
                ++line_;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++p_;
        }
    }

    bool expectLiteral(const char* word, std::size_t length)
    {
        // The length is tested first so that the view never reaches past end_. A mismatch leaves
        // p_ at the start of the word, which is where the error points.
        if (static_cast<std::size_t>(end_ - p_) < length || std::string_view(p_, length) != std::string_view(word, length))
            return fail();
        p_ += length;
        return true;
    }

    // Expects p_ on the first byte of the value, with white space already skipped. The depth
    // passed in is the number of containers around it, and only '[' and '{' raise it.
    bool parseValue(value& out, int depth)
    {
        if (p_ == end_)
            return fail();
        switch (*p_) {
        case 'n':
            if (!expectLiteral("null", 4))
                return false;
            out = value();
            return true;
        case 't':
            if (!expectLiteral("true", 4))
                return false;
            out = value(true);
            return true;
        case 'f':
            if (!expectLiteral("false", 5))
                return false;
            out = value(false);
            return true;
        case '"': {
            ++p_;
            std::string s;
            if (!parseString(s))
                return false;
            out = value(std::move(s));
            return true;
        }
        case '[':
            return parseArray(out, depth + 1);
        case '{':
            return parseObject(out, depth + 1);
        default:
            if ((*p_ >= '0' && *p_ <= '9') || *p_ == '-')
                return parseNumber(out);
            return fail();
        }
    }

    // Only decides where a token ends, not whether it is well formed: "1-2" is collected whole and
    // left to the number parser to judge.
    static bool isNumberChar(char c)
    {
        return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
    }

    // The spelling alone picks the type: "10" becomes an integer and "10.0" a real. A token the
    // chosen parser refuses fails at its first character; an integer is not tried again as a real.
    bool parseNumber(value& out)
    {
        const char* start = p_;
        bool real = false;
        // A token with a fraction or an exponent is a real ("1e-7" is how a script's
        // JSON.stringify writes a small number); any other is a 32-bit integer.
        while (p_ < end_ && isNumberChar(*p_)) {
            real = real || *p_ == '.' || *p_ == 'e' || *p_ == 'E';
            ++p_;
        }
        const std::string_view token(start, static_cast<std::size_t>(p_ - start));
        if (real) {
            double d = 0.0;
            if (!Sunfold::parseDouble(token, d))
                return fail(start);
            out = value(d);
        } else {
            std::int32_t i = 0;
            if (!Sunfold::parseInt32(token, i))
                return fail(start);
            out = value(i);
        }
        return true;
    }

    int hexDigit(char c) const
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; p_ is on the first digit.
    bool parseHex4(unsigned& code)
    {
        if (end_ - p_ < 4)
            return fail();
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hexDigit(p_[k]);
            if (d < 0)
                return fail(p_ + k);
            // Each digit shifts the earlier ones up by four bits: "00e9" runs 0, 0, 14, then 14 *
            // 16 + 9 = 233.
            code = code * 16 + static_cast<unsigned>(d);
        }
        p_ += 4;
        return true;
    }

    // Expects a code point up to 0x10FFFF that is not a surrogate, which parseCodepoint ensures.
    // For example 0x20AC takes the three-byte branch and gives E2 82 AC.
    static void appendUtf8(std::string& s, unsigned cp)
    {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // p_ is on the first digit after "\u".
    bool parseCodepoint(std::string& s)
    {
        // Points back at the backslash, so that surrogate errors quote the whole escape.
        const char* escape = p_ - 2;
        unsigned cp = 0;
        if (!parseHex4(cp))
            return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail(escape); // a low surrogate without its high one
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return fail(escape);
            p_ += 2;
            unsigned low = 0;
            if (!parseHex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail(escape);
            // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and
            // 0x10000 gives 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(s, cp);
        return true;
    }

    // p_ is just after the opening quote.
    bool parseString(std::string& s)
    {
        for (;;) {
            // Copy the run of plain bytes in one go.
            const char* run = p_;
            // The unsigned cast keeps bytes from 0x80 up, as in UTF-8 text, from looking like
            // control characters where char is signed.
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
                ++p_;
            s.append(run, p_);
            if (p_ == end_)
                return fail();
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c != '\\')
                return fail(); // a raw control character
            if (++p_ == end_)
                return fail();
            // Steps past the escape letter before the cases run. So parseCodepoint finds p_ on the
            // first hex digit, and the default case goes back one to point at the unknown letter.
            switch (*p_++) {
            case '"':
                s += '"';
                break;
            case '\\':
                s += '\\';
                break;
            case '/':
                s += '/';
                break;
            case 'b':
                s += '\b';
                break;
            case 'f':
                s += '\f';
                break;
            case 'n':
                s += '\n';
                break;
            case 'r':
                s += '\r';
                break;
            case 't':
                s += '\t';
                break;
            case 'u':
                if (!parseCodepoint(s))
                    return false;
                break;
            default:
                return fail(p_ - 1);
            }
        }
    }

    // p_ is on '['. The elements wait on the reader's stack, so that each array is made with one
    // allocation of its final size instead of growing element by element.
    bool parseArray(value& out, int depth)
    {
        // The limit bounds the recursion, so deeply nested input ends as a syntax error instead of
        // exhausting the call stack.
        if (depth > max_depth)
            return fail();
        ++p_;
        // Everything from base up belongs to this array; what lies below belongs to enclosing
        // ones. In [1,[2,3],4] the inner array starts at base 1, takes 2 and 3, cuts the stack
        // back to 1 and is then pushed as the outer array's second element.
        const std::size_t base = pending_.size();
        skipSpace();
        // The empty array is handled apart because the loop demands a value after '[' and after
        // each comma, which is also why "[1,]" fails.
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            out = value(array_type);
            return true;
        }
        for (;;) {
            value item;
            skipSpace();
            if (!parseValue(item, depth))
                return false; // a failed read ends the whole parse, so the stack is left as it is
            pending_.push_back(std::move(item));
            skipSpace();
            if (p_ == end_)
                return fail();
            if (*p_ == ']') {
                ++p_;
                break;
            }
            if (*p_ != ',')
                return fail();
            ++p_;
        }
        array items;
        items.reserve(pending_.size() - base);
        for (std::size_t k = base; k < pending_.size(); ++k)
            items.push_back(std::move(pending_[k]));
        // Drops the moved-from slots, giving the enclosing array its stack back as it was. The
        // capacity stays for later arrays.
        pending_.resize(base);
        out = value(std::move(items));
        return true;
    }

    // p_ is on '{'. Members wait on the reader's stack as arrays' elements do; the object takes
    // them in one block, sorted only when they did not come in key order.
    bool parseObject(value& out, int depth)
    {
        if (depth > max_depth)
            return fail();
        ++p_;
        // Works as in parseArray, but on its own stack, so arrays and objects can nest in each
        // other without mixing their entries.
        const std::size_t base = pendingMembers_.size();
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            out = value(object_type);
            return true;
        }
        for (;;) {
            skipSpace();
            // Also rejects a comma before the closing brace, since each comma must be followed by
            // a quoted key.
            if (p_ == end_ || *p_ != '"')
                return fail();
            ++p_;
            std::string key;
            if (!parseString(key))
                return false;
            skipSpace();
            if (p_ == end_ || *p_ != ':')
                return fail();
            ++p_;
            skipSpace();
            value member;
            if (!parseValue(member, depth))
                return false;
            // Pushed only once the member is complete. Any objects inside it have by then cut the
            // stack back, so this object's members stay contiguous from base.
            pendingMembers_.emplace_back(std::move(key), std::move(member));
            skipSpace();
            if (p_ == end_)
                return fail();
            if (*p_ == '}') {
                ++p_;
                break;
            }
            if (*p_ != ',')
                return fail();
            ++p_;
        }
        std::vector<object::value_type> members;
        members.reserve(pendingMembers_.size() - base);
        for (std::size_t k = base; k < pendingMembers_.size(); ++k)
            members.push_back(std::move(pendingMembers_[k]));
        pendingMembers_.resize(base);
        // A repeated key keeps the last value read.
        out = value(object(std::move(members)));
        return true;
    }

    // The next unread byte; it never passes end_.
    const char* p_;
    const char* end_;
    // Elements of the arrays and members of the objects being read, innermost last.
    std::vector<value> pending_;
    std::vector<object::value_type> pendingMembers_;
    // Where the failure was noticed, which may lie before p_; null until fail() runs.
    const char* errorAt_ = nullptr;
    int line_ = 1;
};

} // namespace

// Returns the position just after the value, or first on failure. A value takes at least one byte,
// so the two can be told apart even when err is null.
const char* parse(value& out, const char* first, const char* last, std::string* err)
{
    Reader reader(first, last);
    // Read into a local so that out keeps its old content when the parse fails.
    value result;
    if (!reader.parseDocument(result)) {
        if (err)
            *err = reader.errorText();
        return first;
    }
    out = std::move(result);
    if (err)
        err->clear();
    return reader.position();
}

// An empty result means success, as every error message starts with fixed text. The end position
// is dropped, so text after the value goes unreported.
std::string parse(value& out, std::string_view text)
{
    std::string err;
    parse(out, text.data(), text.data() + text.size(), &err);
    return err;
}

std::string parse(value& out, std::istream& in)
{
    // Stream buffer iterators take every byte, where formatted input would skip white space, even
    // inside strings. The extra parentheses keep the line from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(out, std::string_view(text));
}

} // namespace picojson
