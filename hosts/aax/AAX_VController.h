/*
 * Declares three owners of queried host interfaces, each built from the same controller unknown
 * and holding one pointer that is null when the query fails. Construction reports no failure, so
 * callers learn of it from IsValid, where offered, or from the result of a call.
 */
#pragma once
// The wrappers an effect-parameters object gets from its controller unknown: the controller, the
// automation delegate and the transport. Each forwards to a fixed slot of the host object and
// releases it at the end; a missing host interface answers -20004 (or as noted).
#include "hosts/aax/AAX_IAutomationDelegate.h"
#include "hosts/aax/AaxHostInterfaces.h"

class AAX_VController {
public:
    explicit AAX_VController(IACFUnknown* controllerUnknown);
    ~AAX_VController();
    // A copy would share the pointer without a reference of its own, and both destructors would
    // release it.
    AAX_VController(const AAX_VController&) = delete;
    AAX_VController& operator=(const AAX_VController&) = delete;

    ACFRESULT GetSampleRate(float* rate) const;
    ACFRESULT SetSignalLatency(int32_t samples);
    ACFRESULT PostPacket(AAX_CFieldIndex port, const void* data, uint32_t size);
    // Tells a missing interface apart from an error that the host itself returned.
    bool IsValid() const { return controller_ != nullptr; }

private:
    AAX_IACFController* controller_ = nullptr;
};

// Derives from AAX_IAutomationDelegate, so code that knows only that interface can post automation
// without seeing the host's class.
class AAX_VAutomationDelegate : public AAX_IAutomationDelegate {
public:
    explicit AAX_VAutomationDelegate(IACFUnknown* controllerUnknown);
    ~AAX_VAutomationDelegate() override;
    AAX_VAutomationDelegate(const AAX_VAutomationDelegate&) = delete;
    AAX_VAutomationDelegate& operator=(const AAX_VAutomationDelegate&) = delete;

    AAX_Result RegisterParameter(const char* id) override;
    AAX_Result UnregisterParameter(const char* id) override;
    AAX_Result PostSetValueRequest(const char* id, double normalized) const override;
    AAX_Result PostCurrentValue(const char* id, double normalized) const override;
    AAX_Result PostTouchRequest(const char* id) override;
    AAX_Result PostReleaseRequest(const char* id) override;
    bool IsValid() const { return delegate_ != nullptr; }

private:
    AAX_IACFAutomationDelegate* delegate_ = nullptr;
};

// Has no IsValid, so a missing transport shows only in the result codes. This is the
// reference-counted transport, not the render side's AAX_ITransport.
class AAX_VTransport {
public:
    explicit AAX_VTransport(IACFUnknown* controllerUnknown);
    ~AAX_VTransport();
    AAX_VTransport(const AAX_VTransport&) = delete;
    AAX_VTransport& operator=(const AAX_VTransport&) = delete;

    ACFRESULT GetCurrentTempo(double* tempo) const;
    ACFRESULT GetCurrentMeter(int32_t* numerator, int32_t* denominator) const;
    ACFRESULT IsTransportPlaying(bool* playing) const;
    ACFRESULT GetCurrentTickPosition(int64_t* ticks) const;
    ACFRESULT GetCurrentLoopPosition(bool* looping, int64_t* loopStart, int64_t* loopEnd) const;
    ACFRESULT GetCurrentNativeSampleLocation(int64_t* location) const;

private:
    AAX_IACFTransport* transport_ = nullptr;
};
