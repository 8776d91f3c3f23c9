/*
 * Keeps each parameter twice, in a vector for its position and in a map for its id. The two must
 * change together, and only the vector's entries are deleted.
 */
#include "hosts/aax/AAX_CParameterManager.h"

#include <cstring>

bool AAX_CParameterManager::AddParameter(AAX_IParameter* parameter)
{
    if (parameter == nullptr)
        return false;
    if (byId_.find(std::string_view(parameter->Identifier())) != byId_.end()) {
        // Ownership passed with the call, so after a duplicate the caller's pointer is dead.
        delete parameter;
        return false;
    }
    // Hands over the delegate held right now, so Initialize has to run before parameters are
    // added.
    parameter->SetAutomationDelegate(automation_);
    parameters_.push_back(parameter);
    byId_.emplace(parameter->Identifier(), parameter);
    return true;
}

void AAX_CParameterManager::RemoveAllParameters()
{
    byId_.clear();
    // A parameter's destructor may still unregister with its delegate, which therefore has to be
    // alive here.
    for (AAX_IParameter* parameter : parameters_)
        delete parameter;
    parameters_.clear();
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(const char* id) const
{
    if (id == nullptr)
        return nullptr;
    auto it = byId_.find(std::string_view(id));
    return it != byId_.end() ? it->second : nullptr;
}

int32_t AAX_CParameterManager::GetParameterIndex(const char* id) const
{
    if (id == nullptr)
        return -1;
    for (size_t i = 0; i < parameters_.size(); ++i)
        if (std::strcmp(parameters_[i]->Identifier(), id) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

AAX_IParameter* AAX_CParameterManager::GetParameter(int32_t index) const
{
    if (index < 0 || index >= NumParameters())
        return nullptr;
    return parameters_[static_cast<size_t>(index)];
}
