#pragma once
// The parameters of one effect-parameters object, in the order they were added, owned, and found
// by id. The host's calls reach it on whatever thread the host uses; it takes no lock, and its
// list changes only in initialisation and uninitialisation.
#include "hosts/aax/AAX_IParameter.h"

#include <map>
#include <string>
#include <vector>

class AAX_IAutomationDelegate;

class AAX_CParameterManager {
public:
    AAX_CParameterManager() = default;
    ~AAX_CParameterManager() { RemoveAllParameters(); }
    AAX_CParameterManager(const AAX_CParameterManager&) = delete;
    AAX_CParameterManager& operator=(const AAX_CParameterManager&) = delete;

    void Initialize(AAX_IAutomationDelegate* delegate) { automation_ = delegate; }
    // Takes the parameter: appends it and gives it the automation delegate. A null parameter, or one
    // whose id is present already, is refused, and a refused parameter is deleted.
    bool AddParameter(AAX_IParameter* parameter);
    void RemoveAllParameters();

    int32_t NumParameters() const { return static_cast<int32_t>(parameters_.size()); }
    AAX_IParameter* GetParameterByID(const char* id) const; // null for a null or unknown id
    int32_t GetParameterIndex(const char* id) const; // -1 when absent
    AAX_IParameter* GetParameter(int32_t index) const; // null out of range

private:
    AAX_IAutomationDelegate* automation_ = nullptr; // not owned
    std::vector<AAX_IParameter*> parameters_; // owned
    std::map<std::string, AAX_IParameter*, std::less<>> byId_;
};
