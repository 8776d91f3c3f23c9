#include "framework/core/Executionner.h"

#include "framework/core/Immortal.h"

#include <algorithm>
#include <vector>

namespace
{

struct TeardownList
{
    std::mutex mutex;
    std::vector<IExecutionner*> holders;
};

// Never destroyed: getters may still register holders during static destruction.
TeardownList& teardownList()
{
    static Sunfold::Immortal<TeardownList> list;
    return list.get();
}

// A destructor that brings back a service it needs registers a new holder while the
// teardown runs; such holders are destroyed in further rounds. The bound keeps two
// services that keep re-creating each other from hanging the host.
constexpr int kMaxTeardownRounds = 16;

} // namespace

void registerExecutionner(IExecutionner* holder)
{
    if (!holder)
        return;
    TeardownList& list = teardownList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.holders.push_back(holder);
}

void destroyExecutionners(void* instance)
{
    TeardownList& list = teardownList();
    if (!instance)
    {
        for (int round = 0; round < kMaxTeardownRounds; ++round)
        {
            std::vector<IExecutionner*> batch;
            {
                std::lock_guard<std::mutex> lock(list.mutex);
                batch.swap(list.holders);
            }
            if (batch.empty())
                break;
            // Holders are deleted without the list's lock: their destructors may
            // call getters, which register holders.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it)
                delete *it;
        }
        std::lock_guard<std::mutex> lock(list.mutex);
        if (list.holders.empty())
            std::vector<IExecutionner*>().swap(list.holders);
        return;
    }

    std::vector<IExecutionner*> snapshot;
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        snapshot = list.holders;
    }
    // instance() is asked without the list's lock: it may create and register.
    IExecutionner* match = nullptr;
    for (IExecutionner* holder : snapshot)
    {
        if (holder->instance() == instance)
        {
            match = holder;
            break;
        }
    }
    if (!match)
        return;
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        auto it = std::find(list.holders.begin(), list.holders.end(), match);
        if (it == list.holders.end())
            return; // another caller already took it
        list.holders.erase(it);
    }
    delete match;
}

void freeExecutionnerList()
{
    TeardownList& list = teardownList();
    std::lock_guard<std::mutex> lock(list.mutex);
    std::vector<IExecutionner*>().swap(list.holders);
}

std::size_t registeredExecutionnerCount()
{
    TeardownList& list = teardownList();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.holders.size();
}
