/*
 * Connects a host view container to the editor of the effect that a VST2AAX_Parameters object
 * owns. Initialize has to come first: it takes a reference to that object, and effect_ stays valid
 * only as long as this reference is held. SetViewContainer then opens or closes the editor, and
 * drawing, size, idle and highlight calls become dispatcher calls on effect_. In the other
 * direction, the effect's requests arrive through VST2AAX_Parameters, which knows this object by
 * SetEditorObject.
 */
#include "hosts/aax/VST2AAX_GUI.h"

#include "hosts/aax/AaxIds.h"
#include "hosts/aax/VST2AAX_Parameters.h"

IACFUnknown* VST2AAX_GUI::Create()
{
    try {
        auto* gui = new VST2AAX_GUI();
        IACFUnknown* unknown = gui->GetPrivateUnknown();
        // The object was made with zero references; this one belongs to the caller, and releasing
        // the last one deletes the object.
        unknown->AddRef();
        return unknown;
    } catch (...) {
        return nullptr;
    }
}

VST2AAX_GUI::~VST2AAX_GUI()
{
    try {
        SetViewContainer(nullptr);
        Uninitialize();
    } catch (...) {
    }
}

ACFRESULT VST2AAX_GUI::InternalQueryInterface(const acfUID& iid, void** out)
{
    if (out != nullptr && iid == AaxIds::IID_EffectGUI) {
        *out = static_cast<AAX_IEffectGUI*>(this);
        InternalAddRef();
        return ACF_OK;
    }
    return CACFUnknown::InternalQueryInterface(iid, out);
}

AAX_Result VST2AAX_GUI::Initialize(IACFUnknown* effectParameters)
{
    return AaxGuarded([&] {
        if (effectParameters == nullptr)
            return AAX_ERROR_NULL_ARGUMENT;
        void* asked = nullptr;
        // The query adds a reference. It is kept in parameters_ on success and given back if the
        // object is of another class, since only the concrete VST2AAX_Parameters gives access to
        // the effect.
        if (effectParameters->QueryInterface(AaxIds::IID_EffectParameters, &asked) != ACF_OK || asked == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        auto* interface = static_cast<AAX_IEffectParameters*>(asked);
        auto* parameters = dynamic_cast<VST2AAX_Parameters*>(interface);
        if (parameters == nullptr) {
            interface->Release();
            return AAX_ERROR_NULL_OBJECT;
        }
        // The new reference is already held here, so initializing again with the same object
        // cannot destroy it when Uninitialize drops the old one.
        if (parameters_ != nullptr)
            Uninitialize();
        parameters_ = parameters;
        effect_ = parameters_->Effect();
        parameters_->SetEditorObject(this);
        return AAX_SUCCESS;
    });
}

AAX_Result VST2AAX_GUI::Uninitialize()
{
    return AaxGuarded([&] {
        // The editor closes first, while effect_ is still set. The members are cleared before
        // Release, because that call may destroy the parameters object and the effect with it.
        SetViewContainer(nullptr);
        if (parameters_ != nullptr) {
            // Leaves the entry alone if another GUI object has registered since.
            if (parameters_->EditorObject() == this)
                parameters_->SetEditorObject(nullptr);
            VST2AAX_Parameters* parameters = parameters_;
            parameters_ = nullptr;
            effect_ = nullptr;
            parameters->Release();
        }
        return AAX_SUCCESS;
    });
}

AAX_Result VST2AAX_GUI::SetViewContainer(IACFUnknown* viewContainer)
{
    return AaxGuarded([&] {
        // The old editor is closed before a new container is taken; a null argument only closes.
        if (container_) {
            container_.reset();
            if (effect_ != nullptr)
                effect_->dispatcher(effect_, effEditClose, 0, 0, nullptr, 0.0f);
        }
        if (viewContainer != nullptr) {
            container_ = std::make_unique<AAX_VViewContainer>(viewContainer);
            CreateView();
        }
        return AAX_SUCCESS;
    });
}

void VST2AAX_GUI::CreateView()
{
    if (container_ && container_->GetType() == AAX_eViewContainer_Type_NativeWindow)
        OpenEditorInWindow(container_->GetPtr());
}

void VST2AAX_GUI::OpenEditorInWindow(void* window)
{
    window_ = window;
    if (effect_ != nullptr)
        effect_->dispatcher(effect_, effEditOpen, 0, 0, window, 0.0f);
}

AAX_Result VST2AAX_GUI::GetViewSize(AAX_Point* size) const
{
    return AaxGuarded([&] {
        if (effect_ == nullptr || size == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        ERect* rect = nullptr;
        effect_->dispatcher(effect_, effEditGetRect, 0, 0, &rect, 0.0f);
        if (rect == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        size->vert = static_cast<float>(rect->bottom - rect->top);
        size->horz = static_cast<float>(rect->right - rect->left);
        return AAX_SUCCESS;
    });
}

AAX_Result VST2AAX_GUI::Draw(AAX_Rect* rect)
{
    return AaxGuarded([&] {
        if (effect_ == nullptr || rect == nullptr)
            return AAX_SUCCESS;
        // VST 2 takes edges where AAX gives a size: top 10 and height 20 become top 10 and bottom
        // 30, with fractions cut off.
        ERect dirty{static_cast<VstInt16>(rect->top), static_cast<VstInt16>(rect->left),
                    static_cast<VstInt16>(rect->top + rect->height), static_cast<VstInt16>(rect->left + rect->width)};
        effect_->dispatcher(effect_, effEditDraw, 0, 0, &dirty, 0.0f);
        return AAX_SUCCESS;
    });
}

AAX_Result VST2AAX_GUI::TimerWakeup()
{
    return AaxGuarded([&] {
        if (effect_ != nullptr)
            effect_->dispatcher(effect_, effEditIdle, 0, 0, nullptr, 0.0f);
        return AAX_SUCCESS;
    });
}

AAX_Result VST2AAX_GUI::SetControlHighlightInfo(const char* id, bool highlighted, int32_t colour)
{
    return AaxGuarded([&] {
        int32_t index = -1;
        if (parameters_ != nullptr)
            parameters_->GetParameterIndex(id, &index);
        // The flag travels in the float together with the colour: colour 3 is sent as 259 when
        // highlighted and as 3 when not.
        if (effect_ != nullptr)
            effect_->dispatcher(effect_, effVendorSpecific, kVendorSpecificHighlight, index, nullptr,
                                static_cast<float>(highlighted ? colour + 256 : colour));
        return AAX_SUCCESS;
    });
}

void VST2AAX_GUI::ResizeView()
{
    if (!container_)
        return;
    AAX_Point size{0.0f, 0.0f};
    GetViewSize(&size);
    container_->SetViewSize(size);
}

bool VST2AAX_GUI::HandleParameterMouse(int32_t index)
{
    if (!container_ || parameters_ == nullptr)
        return false;
    uint32_t modifiers = 0;
    container_->GetModifiers(&modifiers);
    AAX_CString id;
    parameters_->GetParameterIDFromIndex(index, &id);
    // Mouse-up is tried only if the host did not take mouse-down. True means that one of them was
    // taken.
    if (container_->HandleParameterMouseDown(id.Get(), modifiers) == AAX_SUCCESS)
        return true;
    return container_->HandleParameterMouseUp(id.Get(), modifiers) == AAX_SUCCESS;
}
