/*
 * Gives strings a virtual interface, so that text can be read and replaced without knowing the
 * class behind it. AAX_CString keeps the text in a std::string; its assignments from a C string or
 * another AAX_IString go through Set, where null becomes empty text.
 */
#pragma once
// The string that crosses every AAX interface: an abstract base in the host-visible slot order and
// the library's growable implementation.
#include <cstdint>
#include <string>

class AAX_IString {
public:
    virtual ~AAX_IString() = default;
    virtual uint32_t Length() const = 0;
    virtual uint32_t MaxLength() const = 0;
    virtual const char* Get() const = 0;
    virtual void Set(const char* text) = 0;
    virtual AAX_IString& operator=(const char* text) = 0;
    virtual AAX_IString& operator=(const AAX_IString& other) = 0;
};

class AAX_CString : public AAX_IString {
public:
    AAX_CString() = default;
    AAX_CString(const char* text) : text_(text != nullptr ? text : "") {} // NOLINT: converts like a text
    explicit AAX_CString(const std::string& text) : text_(text) {}
    AAX_CString(const AAX_CString& other) : AAX_IString(), text_(other.text_) {}

    // Counts bytes, not characters, so a UTF-8 letter outside ASCII counts more than once.
    uint32_t Length() const override { return static_cast<uint32_t>(text_.size()); }
    uint32_t MaxLength() const override { return 0xFFFFFFFEu; }
    // The pointer belongs to this string and may dangle after the next change to it.
    const char* Get() const override { return text_.c_str(); }
    void Set(const char* text) override { text_ = text != nullptr ? text : ""; }
    AAX_CString& operator=(const char* text) override
    {
        Set(text);
        return *this;
    }
    AAX_CString& operator=(const AAX_IString& other) override
    {
        Set(other.Get());
        return *this;
    }
    // Needed beside the AAX_IString overload: a generated copy assignment would call the base's,
    // which is pure and has no body.
    AAX_CString& operator=(const AAX_CString& other)
    {
        text_ = other.text_;
        return *this;
    }

    const std::string& StdString() const { return text_; }
    bool operator==(const AAX_CString& other) const { return text_ == other.text_; }
    // Null equals nothing, not even an empty string.
    bool operator==(const char* text) const { return text != nullptr && text_ == text; }
    bool operator<(const AAX_CString& other) const { return text_ < other.text_; }

private:
    std::string text_;
};
