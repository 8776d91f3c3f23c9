/*
 * Defines the scale side of a parameter: an untyped base, an interface for each value type, and
 * linear and two-state implementations. A parameter sets values through NormalizedToReal and
 * reports them through RealToNormalized, so the pair decides which real values it can hold.
 */
#pragma once
// Taper delegates map a parameter's real value to the host's normalized 0..1 scale and back.
#include <algorithm>

// Polymorphic through its destructor, which is what lets a parameter test by dynamic_cast whether
// a taper fits its T.
class AAX_ITaperDelegateBase {
public:
    virtual ~AAX_ITaperDelegateBase() = default;
};

template <typename T>
class AAX_ITaperDelegate : public AAX_ITaperDelegateBase {
public:
    // The caller owns the new object.
    virtual AAX_ITaperDelegate* Clone() const = 0;
    virtual T GetMaximumValue() const = 0;
    virtual T GetMinimumValue() const = 0;
    virtual T ConstrainRealValue(T value) const = 0;
    virtual T NormalizedToReal(double normalized) const = 0;
    virtual double RealToNormalized(T real) const = 0;
};

// Linear from `minimum` to `maximum`; values outside are held at the ends.
template <typename T, int RealPrecision = 0>
class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T> {
public:
    // The two ends must differ, because RealToNormalized divides by their distance.
    AAX_CLinearTaperDelegate(T minimum = 0, T maximum = 1) : minimum_(minimum), maximum_(maximum) {}

    AAX_CLinearTaperDelegate* Clone() const override { return new AAX_CLinearTaperDelegate(*this); }
    T GetMaximumValue() const override { return maximum_; }
    T GetMinimumValue() const override { return minimum_; }
    T ConstrainRealValue(T value) const override
    {
        if (value > maximum_)
            return maximum_;
        if (value < minimum_)
            return minimum_;
        return value;
    }
    T NormalizedToReal(double normalized) const override
    {
        // On -12..12, 0.75 gives 24 * 0.75 - 12 = 6. The cast to T comes after the arithmetic in
        // double, so an integer T drops the fraction: 2.9 becomes 2.
        const double real = (static_cast<double>(maximum_) - static_cast<double>(minimum_)) * normalized +
                            static_cast<double>(minimum_);
        return ConstrainRealValue(static_cast<T>(real));
    }
    double RealToNormalized(T real) const override
    {
        // The reverse of the above: 6 on -12..12 gives 18 / 24 = 0.75. An outside value is held
        // first, so 20 gives 1.0.
        return (static_cast<double>(ConstrainRealValue(real)) - static_cast<double>(minimum_)) /
               (static_cast<double>(maximum_) - static_cast<double>(minimum_));
    }

private:
    T minimum_;
    T maximum_;
};

// Two states: anything above 0 is true.
template <typename T>
class AAX_CBinaryTaperDelegate : public AAX_ITaperDelegate<T> {
public:
    AAX_CBinaryTaperDelegate* Clone() const override { return new AAX_CBinaryTaperDelegate(*this); }
    T GetMaximumValue() const override { return true; }
    T GetMinimumValue() const override { return false; }
    T ConstrainRealValue(T value) const override { return value; }
    T NormalizedToReal(double normalized) const override { return normalized > 0.0; }
    // Only the two ends come back, so a round trip does not keep the position: 0.25 reads as true
    // and returns as 1.0.
    double RealToNormalized(T real) const override { return real ? 1.0 : 0.0; }
};
