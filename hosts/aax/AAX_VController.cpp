/*
 * Gives the plug-in access to three host services through one controller unknown. Each constructor
 * queries that unknown for its own interface and keeps only the result, so the three wrappers are
 * independent and one may be missing while the others work. Calls then pass straight through with
 * the host's result unchanged, and the destructor gives the queried reference back.
 */
#include "hosts/aax/AAX_VController.h"

#include "hosts/aax/AaxIds.h"
#include "hosts/aax/AcfFactory.h"

// The object is a parameter here because the three classes keep theirs in different members. When
// it is null the call is not evaluated, so output arguments stay as the caller set them.
#define AAX_FORWARD(object, call) return object != nullptr ? object->call : kAaxMissingInterface

AAX_VController::AAX_VController(IACFUnknown* controllerUnknown)
    : controller_(AcfFactory::queryAs<AAX_IACFController>(controllerUnknown, AaxIds::IID_Controller))
{
}

AAX_VController::~AAX_VController()
{
    // Balances the reference obtained by the query in the constructor; the controller unknown
    // itself is not released here, as it was never stored.
    if (controller_ != nullptr)
        controller_->Release();
}

ACFRESULT AAX_VController::GetSampleRate(float* rate) const { AAX_FORWARD(controller_, GetSampleRate(rate)); }
ACFRESULT AAX_VController::SetSignalLatency(int32_t samples) { AAX_FORWARD(controller_, SetSignalLatency(samples)); }
ACFRESULT AAX_VController::PostPacket(AAX_CFieldIndex port, const void* data, uint32_t size)
{
    AAX_FORWARD(controller_, PostPacket(port, data, size));
}

AAX_VAutomationDelegate::AAX_VAutomationDelegate(IACFUnknown* controllerUnknown)
    : delegate_(AcfFactory::queryAs<AAX_IACFAutomationDelegate>(controllerUnknown, AaxIds::IID_AutomationDelegate))
{
}

AAX_VAutomationDelegate::~AAX_VAutomationDelegate()
{
    if (delegate_ != nullptr)
        delegate_->Release();
}

// The header declares this with AAX_Result; the definition compiles only because ACFRESULT names
// the same type.
ACFRESULT AAX_VAutomationDelegate::RegisterParameter(const char* id) { AAX_FORWARD(delegate_, RegisterParameter(id)); }
ACFRESULT AAX_VAutomationDelegate::UnregisterParameter(const char* id)
{
    AAX_FORWARD(delegate_, UnregisterParameter(id));
}
ACFRESULT AAX_VAutomationDelegate::PostSetValueRequest(const char* id, double normalized) const
{
    AAX_FORWARD(delegate_, PostSetValueRequest(id, normalized));
}
ACFRESULT AAX_VAutomationDelegate::PostCurrentValue(const char* id, double normalized) const
{
    AAX_FORWARD(delegate_, PostCurrentValue(id, normalized));
}
ACFRESULT AAX_VAutomationDelegate::PostTouchRequest(const char* id) { AAX_FORWARD(delegate_, PostTouchRequest(id)); }
ACFRESULT AAX_VAutomationDelegate::PostReleaseRequest(const char* id)
{
    AAX_FORWARD(delegate_, PostReleaseRequest(id));
}

AAX_VTransport::AAX_VTransport(IACFUnknown* controllerUnknown)
    : transport_(AcfFactory::queryAs<AAX_IACFTransport>(controllerUnknown, AaxIds::IID_Transport))
{
}

AAX_VTransport::~AAX_VTransport()
{
    if (transport_ != nullptr)
        transport_->Release();
}

// Without a transport *tempo is not written, so a caller must check the result or set a default
// first. The same holds for the outputs of the getters below.
ACFRESULT AAX_VTransport::GetCurrentTempo(double* tempo) const { AAX_FORWARD(transport_, GetCurrentTempo(tempo)); }
ACFRESULT AAX_VTransport::GetCurrentMeter(int32_t* numerator, int32_t* denominator) const
{
    AAX_FORWARD(transport_, GetCurrentMeter(numerator, denominator));
}
ACFRESULT AAX_VTransport::IsTransportPlaying(bool* playing) const { AAX_FORWARD(transport_, IsTransportPlaying(playing)); }
ACFRESULT AAX_VTransport::GetCurrentTickPosition(int64_t* ticks) const
{
    AAX_FORWARD(transport_, GetCurrentTickPosition(ticks));
}
ACFRESULT AAX_VTransport::GetCurrentLoopPosition(bool* looping, int64_t* loopStart, int64_t* loopEnd) const
{
    // All three outputs come from one host call, and with no transport none of them is written.
    AAX_FORWARD(transport_, GetCurrentLoopPosition(looping, loopStart, loopEnd));
}
ACFRESULT AAX_VTransport::GetCurrentNativeSampleLocation(int64_t* location) const
{
    AAX_FORWARD(transport_, GetCurrentNativeSampleLocation(location));
}
