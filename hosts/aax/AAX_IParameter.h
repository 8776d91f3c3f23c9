/*
 * Declares the full set of calls through which a parameter is named, read, set and connected to
 * its delegates, without revealing its value type. Code such as the parameter manager holds
 * parameters of different types through it. Typed access goes through the GetValueAs and
 * SetValueWith calls, whose bool result says whether the type fitted.
 */
#pragma once
// One AAX parameter as the effect-parameters object sees it, in the library's slot order.
#include "hosts/aax/AAX_CString.h"
#include "hosts/aax/AaxTypes.h"

class AAX_IAutomationDelegate;
class AAX_ITaperDelegateBase;
class AAX_IDisplayDelegateBase;

// The fixed int32_t base matches SetType and GetType, which pass the type as a plain number.
enum AAX_EParameterType : int32_t {
    AAX_eParameterType_Discrete = 0,
    AAX_eParameterType_Continuous = 1,
};

// A virtual inserted or moved here shifts the slots after it, so callers and implementations must
// be built from the same order.
class AAX_IParameter {
public:
    // Virtual because the manager deletes its parameters through this type.
    virtual ~AAX_IParameter() = default;
    virtual const char* Identifier() const = 0;
    virtual void SetName(const AAX_CString& name) = 0;
    virtual const AAX_CString& Name() const = 0;
    virtual void AddShortenedName(const AAX_CString& name) = 0;
    virtual const AAX_CString& ShortenedName(int32_t numCharacters) const = 0;
    virtual void ClearShortenedNames() = 0;
    virtual bool Automatable() const = 0;
    virtual void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) = 0;
    virtual void Touch() = 0;
    virtual void Release() = 0;
    virtual void SetNormalizedValue(double normalized) = 0;
    virtual double GetNormalizedValue() const = 0;
    virtual void SetNormalizedDefaultValue(double normalized) = 0;
    virtual double GetNormalizedDefaultValue() const = 0;
    virtual void SetToDefaultValue() = 0;
    virtual void SetNumberOfSteps(int32_t steps) = 0;
    virtual int32_t GetNumberOfSteps() const = 0;
    // Steps are numbered from 0, so the highest is the number of steps less one.
    virtual int32_t GetStepValue() const = 0;
    virtual void SetStepValue(int32_t step) = 0;
    virtual bool GetValueString(int32_t maxChars, AAX_CString* text) const = 0;
    virtual bool GetValueString(AAX_CString* text) const = 0;
    virtual bool GetNormalizedValueFromString(const AAX_CString& text, double* normalized) const = 0;
    virtual bool GetStringFromNormalizedValue(double normalized, int32_t maxChars, AAX_CString& text) const = 0;
    virtual bool GetStringFromNormalizedValue(double normalized, AAX_CString& text) const = 0;
    virtual bool SetValueFromString(const AAX_CString& text) = 0;
    virtual bool GetValueAsBool(bool* value) const = 0;
    virtual bool GetValueAsInt32(int32_t* value) const = 0;
    virtual bool GetValueAsFloat(float* value) const = 0;
    virtual bool GetValueAsDouble(double* value) const = 0;
    virtual bool GetValueAsString(AAX_IString* value) const = 0;
    virtual bool SetValueWithBool(bool value) = 0;
    virtual bool SetValueWithInt32(int32_t value) = 0;
    virtual bool SetValueWithFloat(float value) = 0;
    virtual bool SetValueWithDouble(double value) = 0;
    virtual bool SetValueWithString(const AAX_IString& value) = 0;
    virtual void SetType(int32_t type) = 0;
    virtual int32_t GetType() const = 0;
    virtual void SetOrientation(int32_t orientation) = 0;
    virtual int32_t GetOrientation() const = 0;
    // The untyped base keeps T out of the interface; AAX_CParameter ignores a taper whose T is not
    // its own. It clones the one it accepts, so the caller keeps its object.
    virtual void SetTaperDelegate(AAX_ITaperDelegateBase& taper, bool keepRealValue) = 0;
    virtual void SetDisplayDelegate(AAX_IDisplayDelegateBase& display) = 0;
    // Delivers a value that is already decided, whereas SetNormalizedValue may only ask for one.
    virtual void UpdateNormalizedValue(double normalized) = 0;
};
