/*
 * Answers the host's calls by looking up a parameter by ID in `parameters_` and forwarding to it,
 * with most failures turned into result codes. `Initialize` builds the wrappers round the host's
 * controller, lets the effect set itself up through `EffectInit`, and then excludes the master
 * bypass from saved state. Value updates mark packets dirty, and `GenerateCoefficients` runs the
 * dispatcher. Saving, loading and comparing state all go through the single `chunkParser_`, and a
 * chunk can be fetched only after its size has been asked for.
 */
#include "hosts/aax/AAX_CEffectParameters.h"

#include "hosts/aax/AAX_VController.h"
#include "hosts/aax/AaxIds.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNotificationPreview = aaxFourCC('A', 'S', 'P', 'v');
constexpr const char* kPreviewID = "PreviewID";

} // namespace

// Members are destroyed in reverse order of declaration, so without the explicit removal
// `automation_` would be gone before `parameters_`.
AAX_CEffectParameters::~AAX_CEffectParameters()
{
    // Parameters unregister from the automation delegate as they go: they go first.
    parameters_.RemoveAllParameters();
}

ACFRESULT AAX_CEffectParameters::InternalQueryInterface(const acfUID& iid, void** out)
{
    // Both interface IDs get the same pointer. The cast matters because the class has two bases,
    // and the caller must receive the `AAX_IEffectParameters` part.
    if (out != nullptr && (iid == AaxIds::IID_EffectParameters || iid == AaxIds::IID_EffectParametersV2)) {
        *out = static_cast<AAX_IEffectParameters*>(this);
        // The caller receives a reference of its own and has to release it, as COM-style
        // interfaces require.
        InternalAddRef();
        return ACF_OK;
    }
    return CACFUnknown::InternalQueryInterface(iid, out);
}

AAX_Result AAX_CEffectParameters::Initialize(IACFUnknown* controller)
{
    return AaxGuarded([&] {
        controller_ = std::make_unique<AAX_VController>(controller);
        automation_ = std::make_unique<AAX_VAutomationDelegate>(controller);
        transport_ = std::make_unique<AAX_VTransport>(controller);
        // Without a usable delegate the manager gets null instead of a wrapper round nothing.
        parameters_.Initialize(automation_->IsValid() ? automation_.get() : nullptr);
        packetDispatcher_.Initialize(controller_.get());
        // Runs after the wrappers, the manager and the dispatcher are set, so the effect can use
        // them here. A failure is returned as it is: the wrappers stay in place, and the bypass is
        // not yet filtered.
        const AAX_Result result = EffectInit();
        if (result != AAX_SUCCESS)
            return result;
        // Has to follow `EffectInit`, because a bypass parameter added there would not be found
        // earlier. An effect without one gets an empty string back and filters nothing.
        AAX_CString bypass;
        GetMasterBypassParameter(&bypass);
        if (bypass.Length() > 0)
            filtered_.insert(bypass);
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::Uninitialize()
{
    return AaxGuarded([&] {
        // The order matters: the parameters go while the delegate they were given still exists,
        // and the dispatcher lets go of its controller pointer before the controller is destroyed.
        parameters_.RemoveAllParameters();
        packetDispatcher_.Initialize(nullptr);
        controller_.reset();
        automation_.reset();
        transport_.reset();
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::NotificationReceived(uint32_t type, const void* data, uint32_t size)
{
    return AaxGuarded([&] {
        // The preview flag is read only from a block that holds it.
        if (type == kNotificationPreview && data != nullptr && size >= 4) {
            // An effect without this parameter ignores the notification, which still counts as
            // handled.
            if (AAX_IParameter* preview = parameters_.GetParameterByID(kPreviewID)) {
                int32_t flag = 0;
                // Copying the bytes avoids any assumption about the alignment of the host's block.
                std::memcpy(&flag, data, 4);
                preview->SetValueWithBool(flag != 0);
            }
        }
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::GetNumberOfParameters(int32_t* count) const
{
    *count = parameters_.NumParameters();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetMasterBypassParameter(AAX_IString* id) const
{
    return AaxGuarded([&] {
        // Absence is reported as an empty ID with success, and `Initialize` relies on that by
        // testing the length.
        id->Set(parameters_.GetParameterByID(kMasterBypassID) != nullptr ? kMasterBypassID : "");
        return AAX_SUCCESS;
    });
}

// Declares `name` in the surrounding scope and needs a variable called `id` there. Its `return`
// leaves the nearest function: inside an `AaxGuarded` body that is the lambda, whose result the
// guard then passes on.
#define AAX_FIND_OR_FAIL(name)                                                                             \
    AAX_IParameter* name = parameters_.GetParameterByID(id);                                               \
    if (name == nullptr)                                                                                   \
        return AAX_ERROR_INVALID_PARAMETER_ID

// The output is set to false before the lookup, so an unknown ID leaves a defined answer beside
// the error code.
AAX_Result AAX_CEffectParameters::GetParameterIsAutomatable(const char* id, bool* automatable) const
{
    *automatable = false;
    AAX_FIND_OR_FAIL(p);
    *automatable = p->Automatable();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNumberOfSteps(const char* id, int32_t* steps) const
{
    AAX_FIND_OR_FAIL(p);
    // A negative step count is reported as an error and `*steps` is not written.
    if (p->GetNumberOfSteps() < 0)
        return AAX_ERROR_INVALID_PARAMETER_STEPS;
    *steps = p->GetNumberOfSteps();
    return AAX_SUCCESS;
}

// An unknown ID gives an empty name and success here, unlike the methods that use
// `AAX_FIND_OR_FAIL`.
AAX_Result AAX_CEffectParameters::GetParameterName(const char* id, AAX_IString* name) const
{
    return AaxGuarded([&] {
        AAX_IParameter* p = parameters_.GetParameterByID(id);
        name->Set(p != nullptr ? p->Name().Get() : "");
        return AAX_SUCCESS;
    });
}

// Picks the longest candidate that fits in `length`. For the text "Low\nFreq" and a length of 5,
// the whole text has 8 characters and is too long, so "Freq" is chosen. With a length of 3 nothing
// fits and the text is cut to "Low". An unknown ID yields an empty name and success.
AAX_Result AAX_CEffectParameters::GetParameterNameOfLength(const char* id, AAX_IString* name, int32_t length) const
{
    return AaxGuarded([&] {
        if (name == nullptr)
            return AAX_ERROR_INVALID_STRING_CONVERSION;
        AAX_IParameter* p = parameters_.GetParameterByID(id);
        if (p == nullptr) {
            name->Set("");
            return AAX_SUCCESS;
        }
        const std::string text = std::string(p->ShortenedName(length).Get()).substr(0, 255);
        // Candidates: the whole text, and what follows each newline.
        std::vector<std::string> candidates{text};
        // Each piece runs to the end of the text, not to the next newline, so a text with two
        // newlines gives three overlapping candidates.
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            candidates.push_back(text.substr(at + 1));
        // Points into `candidates`, which must not change from here on. Among candidates of equal
        // length the earlier one stays.
        const std::string* best = nullptr;
        for (const std::string& c : candidates)
            if (!c.empty() && static_cast<int64_t>(c.size()) <= length && (best == nullptr || c.size() > best->size()))
                best = &c;
        // The test for a length of zero or less has to precede the cut, since a negative length
        // cast to `size_t` would become huge and keep the whole text.
        if (best != nullptr)
            name->Set(best->c_str());
        else if (length <= 0)
            name->Set("");
        else
            name->Set(text.substr(0, static_cast<size_t>(length)).c_str());
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::GetParameterDefaultNormalizedValue(const char* id, double* value) const
{
    AAX_FIND_OR_FAIL(p);
    *value = p->GetNormalizedDefaultValue();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::SetParameterDefaultNormalizedValue(const char* id, double value)
{
    AAX_FIND_OR_FAIL(p);
    p->SetNormalizedDefaultValue(value);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterType(const char* id, int32_t* type) const
{
    AAX_FIND_OR_FAIL(p);
    *type = p->GetType();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterOrientation(const char* id, int32_t* orientation) const
{
    AAX_FIND_OR_FAIL(p);
    *orientation = p->GetOrientation();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameter(const char* id, AAX_IParameter** parameter)
{
    *parameter = parameters_.GetParameterByID(id);
    return *parameter != nullptr ? AAX_SUCCESS : AAX_ERROR_INVALID_PARAMETER_ID;
}

// The manager's index is stored even when it is negative, so on failure the caller sees that value
// together with the error.
AAX_Result AAX_CEffectParameters::GetParameterIndex(const char* id, int32_t* index) const
{
    *index = parameters_.GetParameterIndex(id);
    return *index >= 0 ? AAX_SUCCESS : AAX_ERROR_INVALID_PARAMETER_ID;
}

AAX_Result AAX_CEffectParameters::GetParameterIDFromIndex(int32_t index, AAX_IString* id) const
{
    return AaxGuarded([&] {
        AAX_IParameter* p = parameters_.GetParameter(index);
        id->Set(p != nullptr ? p->Identifier() : "");
        return p != nullptr ? AAX_SUCCESS : AAX_ERROR_INVALID_PARAMETER_ID;
    });
}

// Value info is not supported at this level: the output is zeroed and the call answers
// unimplemented.
AAX_Result AAX_CEffectParameters::GetParameterValueInfo(const char*, int32_t, int32_t* value) const
{
    *value = 0;
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::GetParameterValueFromString(const char* id, double* value,
                                                              const AAX_IString& text) const
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        if (!p->GetNormalizedValueFromString(AAX_CString(text.Get()), value))
            return AAX_ERROR_INVALID_STRING_CONVERSION;
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::GetParameterStringFromValue(const char* id, double value, AAX_IString* text,
                                                              int32_t maxLength) const
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        // The text is built in a local string first, so a failed conversion leaves the host's
        // string as it was.
        AAX_CString out;
        if (!p->GetStringFromNormalizedValue(value, maxLength, out))
            return AAX_ERROR_INVALID_STRING_CONVERSION;
        text->Set(out.Get());
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::GetParameterValueString(const char* id, AAX_IString* text, int32_t maxLength) const
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        AAX_CString out;
        p->GetValueString(maxLength, &out);
        text->Set(out.Get());
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(const char* id, double* value) const
{
    AAX_FIND_OR_FAIL(p);
    *value = p->GetNormalizedValue();
    return AAX_SUCCESS;
}

// Hands the value to the parameter only. Marking the packet dirty and counting the change happen
// in `UpdateParameterNormalizedValue`.
AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(const char* id, double value)
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        p->SetNormalizedValue(value);
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::SetParameterNormalizedRelative(const char* id, double delta)
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        // The sum is held to the normalized range: 0.9 with a delta of 0.25 gives 1.0. The inner
        // call has its own guard, so an exception there arrives here as a result code.
        return SetParameterNormalizedValue(id, std::clamp(p->GetNormalizedValue() + delta, 0.0, 1.0));
    });
}

AAX_Result AAX_CEffectParameters::TouchParameter(const char* id)
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        p->Touch();
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::ReleaseParameter(const char* id)
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        p->Release();
        return AAX_SUCCESS;
    });
}

// Accepts the touch state without recording it.
AAX_Result AAX_CEffectParameters::UpdateParameterTouch(const char*, bool)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(const char* id, double value, int32_t)
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        // The value is stored before the packet is marked, so a dispatch that follows the mark
        // finds the new value.
        p->UpdateNormalizedValue(value);
        const AAX_Result result = packetDispatcher_.SetDirty(id);
        // Counts the change even when marking failed. Relaxed order is enough because the counter
        // guards no other data.
        numChanges_.fetch_add(1, std::memory_order_relaxed);
        return result;
    });
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedRelative(const char* id, double delta)
{
    return AaxGuarded([&] {
        AAX_FIND_OR_FAIL(p);
        // Goes through the virtual method, so a derived class that overrides the absolute update
        // also sees relative ones.
        return UpdateParameterNormalizedValue(id, std::clamp(p->GetNormalizedValue() + delta, 0.0, 1.0), 0);
    });
}

// Value updates only mark their ID through `SetDirty`; the dispatcher itself is run here, and its
// result goes back to the host.
AAX_Result AAX_CEffectParameters::GenerateCoefficients()
{
    return AaxGuarded([&] { return packetDispatcher_.Dispatch(); });
}

// Zeroes the block whichever field it belongs to; a null block is accepted.
AAX_Result AAX_CEffectParameters::ResetFieldData(AAX_CFieldIndex, void* data, uint32_t size) const
{
    if (data != nullptr)
        std::memset(data, 0, size);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChunks(int32_t* count) const
{
    *count = 1;
    return AAX_SUCCESS;
}

// The controls chunk is the only one, so index 0 is the only valid index.
AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(int32_t index, uint32_t* id) const
{
    if (index != 0) {
        *id = 0;
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    }
    *id = kAaxControlsChunkId;
    return AAX_SUCCESS;
}

// Has to be called before `GetChunk`, which compares its own size with the one remembered here.
AAX_Result AAX_CEffectParameters::GetChunkSize(uint32_t id, uint32_t* size) const
{
    if (id != kAaxControlsChunkId) {
        *size = 0;
        return AAX_ERROR_INVALID_CHUNK_ID;
    }
    return AaxGuarded([&] { return GetControlsChunkSize(size); });
}

AAX_Result AAX_CEffectParameters::GetChunk(uint32_t id, AAX_SPlugInChunk* chunk) const
{
    if (id != kAaxControlsChunkId)
        return AAX_ERROR_INVALID_CHUNK_ID;
    return AaxGuarded([&] { return GetControlsChunk(chunk); });
}

AAX_Result AAX_CEffectParameters::SetChunk(uint32_t id, const AAX_SPlugInChunk* chunk)
{
    if (id != kAaxControlsChunkId)
        return AAX_ERROR_INVALID_CHUNK_ID;
    return AaxGuarded([&] { return SetControlsChunk(chunk); });
}

// ---- The controls chunk ------------------------------------------------------------------------

void AAX_CEffectParameters::BuildChunkData() const
{
    // Discards whatever an earlier load or comparison left in the parser and resets the version to
    // -1.
    chunkParser_.Clear();
    for (int32_t i = 0; i < parameters_.NumParameters(); ++i) {
        AAX_IParameter* p = parameters_.GetParameter(i);
        if (IsFiltered(p->Identifier()))
            continue;
        float f = 0;
        int32_t n = 0;
        bool b = false;
        double d = 0;
        AAX_CString s;
        // The first getter that succeeds decides the stored type, so `SetControlsChunk` and
        // `CompareActiveChunk` must probe in the same order. Floats are widened and stored as
        // doubles, and bools become the integers 1 and 0. A parameter that answers to none of the
        // getters is left out.
        if (p->GetValueAsFloat(&f))
            chunkParser_.AddDouble(p->Identifier(), f);
        else if (p->GetValueAsInt32(&n))
            chunkParser_.AddInt32(p->Identifier(), n);
        else if (p->GetValueAsBool(&b))
            chunkParser_.AddInt32(p->Identifier(), b ? 1 : 0);
        else if (p->GetValueAsDouble(&d))
            chunkParser_.AddDouble(p->Identifier(), d);
        else if (p->GetValueAsString(&s))
            chunkParser_.AddString(p->Identifier(), s.Get());
    }
}

AAX_Result AAX_CEffectParameters::GetControlsChunkSize(uint32_t* size) const
{
    BuildChunkData();
    // Remembered for the check in `GetControlsChunk`. On overflow it is negative, and `*size` is
    // not written.
    controlsChunkSize_ = chunkParser_.GetChunkDataSize();
    if (controlsChunkSize_ < 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    *size = static_cast<uint32_t>(controlsChunkSize_);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetControlsChunk(AAX_SPlugInChunk* chunk) const
{
    BuildChunkData();
    const int32_t size = chunkParser_.GetChunkDataSize();
    // The list was rebuilt, so it may have changed since the host asked for the size. A string
    // going from "abc" to "abcd" grows from 4 to 8 bytes and the chunk is refused, since the
    // host's buffer was sized for less. A new number, or "ab" becoming "abc", keeps the size and
    // passes. Without an earlier size request the remembered value is 0 and the call fails.
    if (size != controlsChunkSize_ || size == 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    chunk->fVersion = chunkParser_.GetChunkVersion();
    // `strncpy` adds no terminator when the source fills the space. Clearing the field and copying
    // one byte less keeps the last byte zero.
    std::memset(chunk->fName, 0, sizeof chunk->fName);
    std::strncpy(chunk->fName, kControlsChunkName, sizeof chunk->fName - 1);
    return chunkParser_.GetChunkData(chunk);
}

AAX_Result AAX_CEffectParameters::SetControlsChunk(const AAX_SPlugInChunk* chunk)
{
    if (chunk == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    // Malformed data is not an error here: the list just ends early or stays empty, and parameters
    // without an entry keep their values.
    chunkParser_.LoadChunk(chunk);
    for (int32_t i = 0; i < parameters_.NumParameters(); ++i) {
        AAX_IParameter* p = parameters_.GetParameter(i);
        const char* id = p->Identifier();
        if (IsFiltered(id))
            continue;
        float f = 0;
        int32_t n = 0;
        bool b = false;
        double d = 0;
        AAX_CString s;
        // The getters serve as type tests in the order `BuildChunkData` uses, and the values they
        // read are not needed. Parameters are visited in the order they were saved, so the
        // parser's search normally hits on its first probe.
        if (p->GetValueAsFloat(&f)) {
            // The stored double was widened from a float, so narrowing it gives back the same
            // value.
            if (chunkParser_.FindDouble(id, &d))
                p->SetValueWithFloat(static_cast<float>(d));
        } else if (p->GetValueAsInt32(&n)) {
            if (chunkParser_.FindInt32(id, &n))
                p->SetValueWithInt32(n);
        } else if (p->GetValueAsBool(&b)) {
            if (chunkParser_.FindInt32(id, &n))
                p->SetValueWithBool(n != 0);
        } else if (p->GetValueAsDouble(&d)) {
            if (chunkParser_.FindDouble(id, &d))
                p->SetValueWithDouble(d);
        } else if (p->GetValueAsString(&s)) {
            if (chunkParser_.FindString(id, &s))
                p->SetValueWithString(s);
        }
    }
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* equal) const
{
    return AaxGuarded([&] {
        // A null chunk or one with another ID counts as equal, so it never reports a difference.
        if (chunk == nullptr || chunk->fChunkID != kAaxControlsChunkId) {
            *equal = true;
            return AAX_SUCCESS;
        }
        *equal = false;
        // Replaces the parser's contents but not `controlsChunkSize_`. A later `GetChunk` rebuilds
        // the list, so comparing between the size request and the fetch does no harm.
        chunkParser_.LoadChunk(chunk);
        if (parameters_.NumParameters() == 0) {
            *equal = true;
            return AAX_SUCCESS;
        }
        for (int32_t i = 0; i < parameters_.NumParameters(); ++i) {
            AAX_IParameter* p = parameters_.GetParameter(i);
            const char* id = p->Identifier();
            if (IsFiltered(id))
                continue;
            float f = 0;
            int32_t n = 0, stored = 0;
            bool b = false;
            double d = 0, storedDouble = 0;
            AAX_CString s, storedText;
            // Stays true for a parameter that answers to none of the getters, matching its absence
            // from a saved chunk.
            bool same = true;
            // A missing entry or one of another type counts as a difference. Doubles are compared
            // after narrowing both sides to float, so 0.1 and 0.1 plus 1e-12 are the same.
            if (p->GetValueAsFloat(&f))
                same = chunkParser_.FindDouble(id, &storedDouble) && f == static_cast<float>(storedDouble);
            else if (p->GetValueAsInt32(&n))
                same = chunkParser_.FindInt32(id, &stored) && n == stored;
            else if (p->GetValueAsBool(&b))
                same = chunkParser_.FindInt32(id, &stored) && b == (stored != 0);
            else if (p->GetValueAsDouble(&d))
                same = chunkParser_.FindDouble(id, &storedDouble) &&
                       static_cast<float>(d) == static_cast<float>(storedDouble);
            else if (p->GetValueAsString(&s))
                same = chunkParser_.FindString(id, &storedText) && s == storedText;
            // The first difference settles the result, and `*equal` is already false.
            if (!same)
                return AAX_SUCCESS;
        }
        *equal = true;
        return AAX_SUCCESS;
    });
}

AAX_Result AAX_CEffectParameters::GetNumberOfChanges(int32_t* count) const
{
    const int32_t changes = numChanges_.load(std::memory_order_relaxed);
    // The counter wraps to negative after 2147483647 changes; from then on `*count` is left as the
    // caller had it.
    if (changes >= 0)
        *count = changes;
    return AAX_SUCCESS;
}
