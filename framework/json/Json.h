#pragma once
// The JSON value model of every stored state: a tagged value with seven kinds, and the reader.
//
// Kinds and their codes: 0 null, 1 boolean, 2 number (64-bit float, "real"), 3 integer (signed
// 32-bit), 4 string (UTF-8 bytes, not validated), 5 array, 6 object (members ordered by byte-wise
// key comparison, keys unique). A value owns its string, array or object and copies them deeply.
// An object keeps its members in one sorted block (see `object` below), so a parsed tree is a few
// large allocations rather than one per member.
//
// Reading never gives undefined behaviour for a value of an unexpected kind:
// - `get<T>() const` of a value that is not a T gives a default T (false, 0, 0.0, empty);
// - `get(key)` / `get(index)` of a missing member or element (or of a value that is not an
//   object / array) gives a shared null value;
// - `get<T>()` on a non-const value makes a null value a T (so writers can start from null), and
//   for any other kind gives a scratch default T of the calling thread without touching the value.
//
// Text is written with Sunfold::toJsonText / Sunfold::writeJsonToStream (framework/json/JsonWriter.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace picojson {

enum type_t : int {
    null_type = 0,
    boolean_type = 1,
    number_type = 2,
    int_type = 3,
    string_type = 4,
    array_type = 5,
    object_type = 6,
};

// Tag type for is<null>().
struct null {};

class object;

// Deepest nesting of arrays and objects the reader accepts; deeper text is a syntax error.
inline constexpr int max_depth = 256;

class value {
public:
    using array = std::vector<value>;
    using object = ::picojson::object;

    value() noexcept : type_(null_type) { u_.i = 0; }
    explicit value(type_t type);
    value(bool b) noexcept : type_(boolean_type) { u_.b = b; }
    value(double n) noexcept : type_(number_type) { u_.n = n; }
    value(std::int32_t i) noexcept : type_(int_type) { u_.i = i; }
    // Any other integer type is stored as a 32-bit integer, clamped to its range.
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int32_t>)
    value(T i) noexcept : value(clampToInt32(i))
    {
    }
    value(const char* s);
    value(const char* s, std::size_t length);
    value(std::string_view s);
    value(const std::string& s);
    value(std::string&& s);
    value(const array& a);
    value(array&& a);
    value(const object& o);
    value(object&& o);

    value(const value& other);
    value(value&& other) noexcept;
    value& operator=(const value& other);
    value& operator=(value&& other) noexcept;
    ~value();

    void swap(value& other) noexcept;

    type_t type() const noexcept { return type_; }

    // True when the value is of that kind: null, bool, double (number), std::int32_t (integer),
    // std::string, array, object. A number never counts as an integer or the other way round.
    template <typename T> bool is() const noexcept;

    // The payload, or a default of T for a value of another kind (see the top of this file).
    template <typename T> const T& get() const;
    template <typename T> T& get();

    // Makes the value a T holding the given payload.
    template <typename T> void set(const T& v) { *this = value(v); }
    template <typename T> void set(T&& v) { *this = value(std::forward<T>(v)); }

    // Element of an array / member of an object; a shared null value when absent.
    const value& get(std::size_t index) const;
    const value& get(const std::string& key) const;
    bool contains(std::size_t index) const;
    bool contains(const std::string& key) const;

    // Either numeric kind: a number or an integer. Text written by hand or by a script's
    // JSON.stringify writes 0 and 1 as integers, so a reader of a quantity takes both.
    bool is_number() const noexcept { return type_ == number_type || type_ == int_type; }
    // Either numeric kind as a double (an integer converts exactly), else the fallback.
    double to_double(double fallback = 0.0) const noexcept;
    // An integer, or a number truncated toward zero and clamped to 32 bits (NaN gives the
    // fallback), else the fallback.
    std::int32_t to_int(std::int32_t fallback = 0) const noexcept;

    // false for null, false, 0, 0.0 (and NaN) and the empty string; true otherwise.
    bool evaluate_as_boolean() const noexcept;

    // The system's JSON text of the value (same as Sunfold::toJsonText).
    std::string serialize() const;

    friend bool operator==(const value& a, const value& b);

private:
    template <typename T> static std::int32_t clampToInt32(T i) noexcept
    {
        if constexpr (std::is_signed_v<T>) {
            if (static_cast<long long>(i) < INT32_MIN)
                return INT32_MIN;
            if (static_cast<long long>(i) > INT32_MAX)
                return INT32_MAX;
        } else {
            if (static_cast<unsigned long long>(i) > static_cast<unsigned long long>(INT32_MAX))
                return INT32_MAX;
        }
        return static_cast<std::int32_t>(i);
    }
    void clear() noexcept;

    type_t type_;
    union {
        bool b;
        double n;
        std::int32_t i;
        std::string* s;
        array* a;
        object* o;
    } u_;
};

using array = value::array;

// The members of an object: key and value pairs in one block, sorted by byte-wise key comparison,
// keys unique. It answers like a std::map of text to value (lookup, insertion, erasure, ordered
// iteration), with one difference: inserting or erasing a member moves the others, so a reference
// or iterator to a member does not survive a change of the object's member set (a reference to a
// member's own array, object or text does, as those live apart from the block).
class object {
public:
    using key_type = std::string;
    using mapped_type = value;
    using value_type = std::pair<std::string, value>;
    using size_type = std::size_t;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    object() = default;
    // A repeated key keeps its first value, as a map's insertion does.
    object(std::initializer_list<std::pair<const std::string, value>> members);
    // Members in any order; a repeated key keeps its last value, as the reader does.
    explicit object(std::vector<value_type>&& members);
    template <typename It>
    object(It first, It last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    iterator begin() noexcept { return members_.begin(); }
    iterator end() noexcept { return members_.end(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }
    const_iterator cbegin() const noexcept { return members_.begin(); }
    const_iterator cend() const noexcept { return members_.end(); }

    size_type size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }
    void clear() noexcept { members_.clear(); }
    void reserve(size_type n) { members_.reserve(n); }

    iterator find(std::string_view key)
    {
        const auto it = lower_bound(key);
        return it != end() && it->first == key ? it : end();
    }
    const_iterator find(std::string_view key) const
    {
        const auto it = lower_bound(key);
        return it != end() && it->first == key ? it : end();
    }
    size_type count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const { return find(key) != end(); }

    iterator lower_bound(std::string_view key)
    {
        return std::lower_bound(
            begin(), end(), key, [](const value_type& m, std::string_view k) { return std::string_view(m.first) < k; });
    }
    const_iterator lower_bound(std::string_view key) const
    {
        return std::lower_bound(
            begin(), end(), key, [](const value_type& m, std::string_view k) { return std::string_view(m.first) < k; });
    }

    // The member's value, made null when absent.
    value& operator[](std::string_view key) { return try_emplace(key).first->second; }
    // The member's value; throws std::out_of_range when absent.
    value& at(std::string_view key);
    const value& at(std::string_view key) const;

    template <typename... Args>
    std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args)
    {
        auto it = lower_bound(key);
        if (it != end() && it->first == key)
            return {it, false};
        return {members_.emplace(it,
                                 std::piecewise_construct,
                                 std::forward_as_tuple(key),
                                 std::forward_as_tuple(std::forward<Args>(args)...)),
                true};
    }
    template <typename V>
    std::pair<iterator, bool> insert_or_assign(std::string_view key, V&& v)
    {
        auto [it, inserted] = try_emplace(key, std::forward<V>(v));
        if (!inserted)
            it->second = std::forward<V>(v);
        return {it, inserted};
    }
    template <typename K, typename V>
    std::pair<iterator, bool> emplace(K&& key, V&& v)
    {
        return try_emplace(std::string_view(key), std::forward<V>(v));
    }
    template <typename P>
    std::pair<iterator, bool> insert(P&& member)
    {
        return try_emplace(member.first, std::forward<P>(member).second);
    }
    template <typename P>
    iterator insert(const_iterator, P&& member)
    {
        return insert(std::forward<P>(member)).first;
    }

    size_type erase(std::string_view key);
    iterator erase(const_iterator position) { return members_.erase(position); }
    iterator erase(const_iterator first, const_iterator last) { return members_.erase(first, last); }

    void swap(object& other) noexcept { members_.swap(other.members_); }

    friend bool operator==(const object& a, const object& b) { return a.members_ == b.members_; }

private:
    std::vector<value_type> members_;
};

inline void swap(object& a, object& b) noexcept
{
    a.swap(b);
}

namespace detail {

template <typename T> inline constexpr bool unsupported_type = false;

template <typename T> constexpr type_t kind_of()
{
    if constexpr (std::is_same_v<T, bool>)
        return boolean_type;
    else if constexpr (std::is_same_v<T, double>)
        return number_type;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return int_type;
    else if constexpr (std::is_same_v<T, std::string>)
        return string_type;
    else if constexpr (std::is_same_v<T, array>)
        return array_type;
    else if constexpr (std::is_same_v<T, object>)
        return object_type;
    else
        static_assert(unsupported_type<T>,
                      "picojson::value holds bool, double, std::int32_t, std::string, array or object");
}

inline constexpr bool default_bool = false;
inline constexpr double default_number = 0.0;
inline constexpr std::int32_t default_int = 0;
const std::string& default_string();
const array& default_array();
const object& default_object();

template <typename T> const T& default_of()
{
    if constexpr (std::is_same_v<T, bool>)
        return default_bool;
    else if constexpr (std::is_same_v<T, double>)
        return default_number;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return default_int;
    else if constexpr (std::is_same_v<T, std::string>)
        return default_string();
    else if constexpr (std::is_same_v<T, array>)
        return default_array();
    else
        return default_object();
}

// A default T of the calling thread, handed out by non-const get<T>() of a wrong-typed value.
template <typename T> T& scratch_of()
{
    thread_local T scratch{};
    scratch = T{};
    return scratch;
}

} // namespace detail

template <typename T> inline bool value::is() const noexcept
{
    if constexpr (std::is_same_v<T, null>)
        return type_ == null_type;
    else
        return type_ == detail::kind_of<T>();
}

template <typename T> inline const T& value::get() const
{
    constexpr type_t kind = detail::kind_of<T>();
    if (type_ != kind)
        return detail::default_of<T>();
    if constexpr (kind == boolean_type)
        return u_.b;
    else if constexpr (kind == number_type)
        return u_.n;
    else if constexpr (kind == int_type)
        return u_.i;
    else if constexpr (kind == string_type)
        return *u_.s;
    else if constexpr (kind == array_type)
        return *u_.a;
    else
        return *u_.o;
}

template <typename T> inline T& value::get()
{
    constexpr type_t kind = detail::kind_of<T>();
    if (type_ != kind) {
        if (type_ != null_type)
            return detail::scratch_of<T>();
        *this = value(kind);
    }
    return const_cast<T&>(static_cast<const value&>(*this).get<T>());
}

inline void swap(value& a, value& b) noexcept { a.swap(b); }

// Numbers: a token with a fraction or an exponent ("2.0", "1e-7") reads as a number, any other
// ("42") as an integer, clamped to 32 bits.
// Parses one JSON value from [first, last). On success stores it in `out`, clears *err (when
// given) and returns the position just after the value (text that follows it is not read).
// On failure leaves `out` unchanged, sets *err to "syntax error at line N near: ..." and returns
// `first`.
const char* parse(value& out, const char* first, const char* last, std::string* err);
// Parses one JSON value from the text; returns the error text, empty on success.
std::string parse(value& out, std::string_view text);
// Reads the rest of the stream and parses one JSON value from it; returns the error text.
std::string parse(value& out, std::istream& in);

} // namespace picojson
