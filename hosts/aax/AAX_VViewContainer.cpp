/*
 * Forwards the GUI's questions, resize requests and mouse events to the host's view container,
 * queried once in the constructor and released in the destructor. The fallback for a missing
 * container differs by method and does not use kAaxMissingInterface.
 */
#include "hosts/aax/AAX_VViewContainer.h"

#include "hosts/aax/AaxIds.h"
#include "hosts/aax/AcfFactory.h"

AAX_VViewContainer::AAX_VViewContainer(IACFUnknown* unknown)
    : container_(AcfFactory::queryAs<AAX_IACFViewContainer>(unknown, AaxIds::IID_ViewContainer))
{
}

AAX_VViewContainer::~AAX_VViewContainer()
{
    if (container_ != nullptr)
        container_->Release();
}

int32_t AAX_VViewContainer::GetType()
{
    return container_ != nullptr ? container_->GetType() : AAX_eViewContainer_Type_NULL;
}

void* AAX_VViewContainer::GetPtr()
{
    return container_ != nullptr ? container_->GetPtr() : nullptr;
}

ACFRESULT AAX_VViewContainer::GetModifiers(uint32_t* modifiers)
{
    // Without a container *modifiers is left unwritten, so the caller needs its own starting
    // value.
    return container_ != nullptr ? container_->GetModifiers(modifiers) : AAX_ERROR_UNIMPLEMENTED;
}

ACFRESULT AAX_VViewContainer::SetViewSize(AAX_Point& size)
{
    // A missing container counts as success here, unlike in the modifier and mouse calls, so this
    // result does not prove that a view was resized.
    return container_ != nullptr ? container_->SetViewSize(size) : AAX_SUCCESS;
}

ACFRESULT AAX_VViewContainer::HandleParameterMouseDown(const char* id, uint32_t modifiers)
{
    return container_ != nullptr ? container_->HandleParameterMouseDown(id, modifiers) : AAX_ERROR_UNIMPLEMENTED;
}

ACFRESULT AAX_VViewContainer::HandleParameterMouseDrag(const char* id, uint32_t modifiers)
{
    return container_ != nullptr ? container_->HandleParameterMouseDrag(id, modifiers) : AAX_ERROR_UNIMPLEMENTED;
}

ACFRESULT AAX_VViewContainer::HandleParameterMouseUp(const char* id, uint32_t modifiers)
{
    return container_ != nullptr ? container_->HandleParameterMouseUp(id, modifiers) : AAX_ERROR_UNIMPLEMENTED;
}
