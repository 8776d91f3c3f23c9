/*
 * Holds one parameter value and converts it between the real type T, the host's normalized number
 * and display text. Setters in real, normalized, step or text form lead to SetValue, which either
 * sends a request to the automation delegate or calls UpdateNormalizedValue itself. After
 * construction, value_ is written only in UpdateNormalizedValue. The taper and display are private
 * clones, while the automation delegate is borrowed and used as late as the destructor, so it must
 * outlive the parameter or be replaced first.
 */
#pragma once
// A typed AAX parameter: id, names, real value and default, a taper to the host's 0..1 scale, a
// display delegate for text, and the host's automation delegate. With a delegate, setting a value
// asks the host, and the value changes only when the host answers with UpdateNormalizedValue;
// without one it changes at once. Used from whatever thread the host calls on; not locked.
#include "hosts/aax/AAX_IAutomationDelegate.h"
#include "hosts/aax/AAX_IDisplayDelegate.h"
#include "hosts/aax/AAX_IParameter.h"
#include "hosts/aax/AAX_ITaperDelegate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

template <typename T>
class AAX_CParameter : public AAX_IParameter {
public:
    static constexpr size_t kMaxIdLength = 31;

    // Clones both delegates, so the caller may pass temporaries. There is no automation delegate
    // yet, so the closing SetValue takes the direct path and posts nothing.
    AAX_CParameter(const char* id, const AAX_CString& name, T defaultValue, const AAX_ITaperDelegate<T>& taper,
                   const AAX_IDisplayDelegate<T>& display, bool automatable)
        : name_(name), automatable_(automatable), taper_(taper.Clone()), display_(display.Clone()),
          default_(defaultValue), value_(defaultValue)
    {
        // strncpy adds no ending zero when the id fills all 31 characters, so the array is cleared
        // first. A longer id is cut, and ids that agree in their first 31 characters become the
        // same id to the parameter manager.
        std::memset(id_, 0, sizeof id_);
        if (id != nullptr)
            std::strncpy(id_, id, kMaxIdLength);
        steps_ = type_ == AAX_eParameterType_Discrete ? 2 : 128;
        SetValue(defaultValue);
    }

    ~AAX_CParameter() override
    {
        if (automation_ != nullptr)
            automation_->UnregisterParameter(id_);
    }

    AAX_CParameter(const AAX_CParameter&) = delete;
    AAX_CParameter& operator=(const AAX_CParameter&) = delete;

    const char* Identifier() const override { return id_; }
    void SetName(const AAX_CString& name) override { name_ = name; }
    const AAX_CString& Name() const override { return name_; }
    // The key is the length, so a second short name of the same length replaces the first.
    void AddShortenedName(const AAX_CString& name) override { shortNames_[name.Length()] = name; }
    // Picks the longest short name that fits, or the full name when that fits or no short ones
    // exist. With short names of 4 and 8 characters and a full name of 12, a request for 6 finds 8
    // as the first longer key and steps back to 4; a request for 3 also gets the one of 4.
    const AAX_CString& ShortenedName(int32_t numCharacters) const override
    {
        if (numCharacters < 0 || shortNames_.empty() || static_cast<uint32_t>(numCharacters) >= name_.Length())
            return name_;
        auto it = shortNames_.upper_bound(static_cast<uint32_t>(numCharacters));
        if (it == shortNames_.begin())
            return it->second; // all are longer: the shortest
        return std::prev(it)->second;
    }
    void ClearShortenedNames() override { shortNames_.clear(); }
    bool Automatable() const override { return automatable_; }

    // Leaves the old delegate before joining the new one. Null only detaches, and later sets then
    // take effect at once.
    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) override
    {
        if (automation_ != nullptr)
            automation_->UnregisterParameter(id_);
        automation_ = delegate;
        if (automation_ != nullptr)
            automation_->RegisterParameter(id_);
    }
    void Touch() override
    {
        if (automation_ != nullptr)
            automation_->PostTouchRequest(id_);
    }
    void Release() override
    {
        if (automation_ != nullptr)
            automation_->PostReleaseRequest(id_);
    }

    void SetNormalizedValue(double normalized) override { SetValue(taper_->NormalizedToReal(normalized)); }
    double GetNormalizedValue() const override { return taper_->RealToNormalized(value_); }
    // Changes the default alone; the current value stays until SetToDefaultValue.
    void SetNormalizedDefaultValue(double normalized) override
    {
        default_ = taper_->ConstrainRealValue(taper_->NormalizedToReal(normalized));
    }
    double GetNormalizedDefaultValue() const override { return taper_->RealToNormalized(default_); }
    void SetToDefaultValue() override { SetValue(default_); }
    void SetNumberOfSteps(int32_t steps) override { steps_ = steps; }
    int32_t GetNumberOfSteps() const override { return steps_; }
    // Rounds the normalized value to the nearest of steps_ positions, numbered from 0. With 128
    // steps, 0.5 gives 0.5 * 127 + 0.5 = 64, and 1.0 gives 127.5, which the clamp holds at 127.
    int32_t GetStepValue() const override
    {
        if (steps_ < 2)
            return 0;
        const double step = std::clamp(GetNormalizedValue() * (steps_ - 1) + 0.5, 0.0, double(steps_ - 1));
        return static_cast<int32_t>(step);
    }
    void SetStepValue(int32_t step) override
    {
        // Fewer than two steps have no spacing; a count of 1 would divide by zero below.
        if (steps_ < 2)
            return;
        SetNormalizedValue(std::clamp(static_cast<double>(step) / (steps_ - 1), 0.0, 1.0));
    }

    bool GetValueString(int32_t /*maxChars*/, AAX_CString* text) const override { return GetValueString(text); }
    bool GetValueString(AAX_CString* text) const override { return display_->ValueToString(value_, text); }
    // Text that cannot be read leaves *normalized alone. A readable value outside the taper's
    // range is still written and only the result tells: on a linear 0..1 taper, 1.5 writes 1.0 and
    // returns false.
    bool GetNormalizedValueFromString(const AAX_CString& text, double* normalized) const override
    {
        T real{};
        if (!display_->StringToValue(text, &real))
            return false;
        *normalized = taper_->RealToNormalized(real);
        return InRange(real);
    }
    bool GetStringFromNormalizedValue(double normalized, int32_t maxChars, AAX_CString& text) const override
    {
        const T real = taper_->NormalizedToReal(normalized);
        return display_->ValueToString(real, maxChars, &text) && InRange(real);
    }
    bool GetStringFromNormalizedValue(double normalized, AAX_CString& text) const override
    {
        const T real = taper_->NormalizedToReal(normalized);
        return display_->ValueToString(real, &text) && InRange(real);
    }
    // Fails only for unreadable text. A value outside the range goes on to SetValue, where a
    // linear taper holds it at the nearest end.
    bool SetValueFromString(const AAX_CString& text) override
    {
        T real{};
        if (!display_->StringToValue(text, &real))
            return false;
        SetValue(real);
        return true;
    }

    // The typed getters and setters choose by T at compile time, without converting: only a bool
    // parameter answers here, and on false *value is untouched.
    bool GetValueAsBool(bool* value) const override
    {
        if constexpr (std::is_same_v<T, bool>) {
            *value = value_;
            return true;
        }
        return false;
    }
    bool GetValueAsInt32(int32_t*) const override { return false; }
    bool GetValueAsFloat(float* value) const override
    {
        if constexpr (std::is_same_v<T, float>) {
            *value = value_;
            return true;
        }
        return false;
    }
    bool GetValueAsDouble(double*) const override { return false; }
    bool GetValueAsString(AAX_IString*) const override { return false; }
    bool SetValueWithBool(bool value) override
    {
        if constexpr (std::is_same_v<T, bool>) {
            SetValue(value);
            return true;
        }
        (void)value;
        return false;
    }
    bool SetValueWithInt32(int32_t) override { return false; }
    bool SetValueWithFloat(float value) override
    {
        if constexpr (std::is_same_v<T, float>) {
            SetValue(value);
            return true;
        }
        (void)value;
        return false;
    }
    bool SetValueWithDouble(double) override { return false; }
    bool SetValueWithString(const AAX_IString&) override { return false; }

    void SetType(int32_t type) override { type_ = type; }
    int32_t GetType() const override { return type_; }
    void SetOrientation(int32_t orientation) override { orientation_ = orientation; }
    int32_t GetOrientation() const override { return orientation_; }

    // Swaps in a clone of the taper; one made for another T is ignored. Either the real value is
    // kept and its normalized position moves, or the position is kept and the real value moves.
    void SetTaperDelegate(AAX_ITaperDelegateBase& taper, bool keepRealValue) override
    {
        auto* typed = dynamic_cast<AAX_ITaperDelegate<T>*>(&taper);
        if (typed == nullptr)
            return;
        // Must be read before the swap, since the new taper would place the same value_ elsewhere.
        const double normalized = GetNormalizedValue();
        taper_.reset(typed->Clone());
        // Makes the next update post even if the real value is equal. A value of 6 sits at 0.75 on
        // -12..12 but at 0.5 on 0..12, so the position can change while value_ does not.
        notifyPending_ = true;
        if (keepRealValue)
            SetValue(value_);
        else
            UpdateNormalizedValue(normalized);
    }
    void SetDisplayDelegate(AAX_IDisplayDelegateBase& display) override
    {
        auto* typed = dynamic_cast<AAX_IDisplayDelegate<T>*>(&display);
        if (typed == nullptr)
            return;
        display_.reset(typed->Clone());
        // The value is the same but its text may not be, so it is posted again.
        if (automation_ != nullptr)
            automation_->PostCurrentValue(id_, GetNormalizedValue());
    }

    // The delegate path ends here when the host answers, the direct path at once. A repeat of the
    // current real value is dropped unless a post is pending.
    void UpdateNormalizedValue(double normalized) override
    {
        const T real = taper_->NormalizedToReal(normalized);
        if (!notifyPending_ && real == value_)
            return;
        value_ = real;
        if (automation_ != nullptr)
            automation_->PostCurrentValue(id_, normalized);
        notifyPending_ = false;
    }

    // The common setter: through the host when there is a delegate, at once otherwise.
    void SetValue(T value)
    {
        const double normalized = taper_->RealToNormalized(value);
        if (automation_ != nullptr) {
            // The request is framed by touch and release so that it forms one complete gesture.
            // This branch does not write value_, so GetValue can still return the old value
            // afterwards.
            Touch();
            automation_->PostSetValueRequest(id_, normalized);
            Release();
        } else {
            notifyPending_ = true;
            UpdateNormalizedValue(normalized);
        }
    }
    T GetValue() const { return value_; }

private:
    // Both ends count as inside, and T needs only operator<.
    bool InRange(T real) const { return !(real < taper_->GetMinimumValue()) && !(taper_->GetMaximumValue() < real); }

    char id_[kMaxIdLength + 1];
    AAX_CString name_;
    std::map<uint32_t, AAX_CString> shortNames_;
    bool automatable_;
    int32_t steps_ = 0;
    int32_t type_ = AAX_eParameterType_Continuous;
    int32_t orientation_ = 0;
    std::unique_ptr<AAX_ITaperDelegate<T>> taper_;
    std::unique_ptr<AAX_IDisplayDelegate<T>> display_;
    AAX_IAutomationDelegate* automation_ = nullptr;
    // True while the next update must go out even if it leaves value_ unchanged.
    bool notifyPending_ = true;
    T default_;
    T value_;
};
