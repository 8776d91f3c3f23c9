/*
 * Defines the text side of a parameter: a base without a type, an interface for each value type,
 * and a two-state implementation. A parameter keeps a clone, so a delegate has to be fully set up
 * before it is handed over. When room is short, the binary delegate chooses among its shortened
 * pairs.
 */
#pragma once
// Display delegates turn a parameter's real value into text and back.
#include "hosts/aax/AAX_CString.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Lets a display be passed without naming T; the virtual destructor makes it polymorphic, so
// dynamic_cast can recover the typed interface.
class AAX_IDisplayDelegateBase {
public:
    virtual ~AAX_IDisplayDelegateBase() = default;
};

template <typename T>
class AAX_IDisplayDelegate : public AAX_IDisplayDelegateBase {
public:
    // The caller owns the new object.
    virtual AAX_IDisplayDelegate* Clone() const = 0;
    virtual bool ValueToString(T value, int32_t maxChars, AAX_CString* text) const = 0;
    virtual bool ValueToString(T value, AAX_CString* text) const = 0;
    virtual bool StringToValue(const AAX_CString& text, T* value) const = 0;
};

// Two texts, one for false and one for true.
template <typename T>
class AAX_CBinaryDisplayDelegate : public AAX_IDisplayDelegate<T> {
public:
    AAX_CBinaryDisplayDelegate(const char* falseText, const char* trueText)
        : falseText_(falseText), trueText_(trueText),
          maxLength_(static_cast<int32_t>(std::max(falseText_.Length(), trueText_.Length())))
    {
    }

    AAX_CBinaryDisplayDelegate* Clone() const override { return new AAX_CBinaryDisplayDelegate(*this); }

    bool ValueToString(T value, AAX_CString* text) const override
    {
        *text = value ? trueText_ : falseText_;
        return true;
    }

    // Tries the shortened pairs from the last added to the first and takes the first that fits,
    // else the first pair added. With lengths 3 and 5 added in that order and full texts of 8,
    // room for 6 gives the pair of 5, and room for 2 gives the pair of 3.
    bool ValueToString(T value, int32_t maxChars, AAX_CString* text) const override
    {
        if (shortened_.empty() || std::max(maxChars, 0) >= maxLength_)
            return ValueToString(value, text);
        const Shortened* chosen = &shortened_.front();
        for (auto it = shortened_.rbegin(); it != shortened_.rend(); ++it)
            if (it->length <= maxChars) {
                chosen = &*it;
                break;
            }
        *text = value ? chosen->trueText : chosen->falseText;
        return true;
    }

    // Unknown text still writes false to *value, so the result must be checked.
    bool StringToValue(const AAX_CString& text, T* value) const override
    {
        if (text == trueText_) {
            *value = true;
            return true;
        }
        *value = false;
        return text == falseText_;
    }

    // Add the shortest pair first, because the search runs backwards. The length is taken as
    // given, not measured.
    void AddShortenedStrings(const char* falseText, const char* trueText, int32_t length)
    {
        shortened_.push_back({length, AAX_CString(falseText), AAX_CString(trueText)});
    }

private:
    struct Shortened {
        int32_t length;
        AAX_CString falseText;
        AAX_CString trueText;
    };

    AAX_CString falseText_;
    AAX_CString trueText_;
    // Stays below both texts: members are initialised in declaration order, and this one is
    // computed from them.
    int32_t maxLength_;
    std::vector<Shortened> shortened_;
};
