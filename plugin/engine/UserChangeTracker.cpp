#include "plugin/engine/UserChangeTracker.h"

#include <algorithm>

namespace Krv {

UserChangeTracker::UserChangeTracker(StateReader state, ChangeCounter othersBegun, ChangeCounter othersEnded)
    : state_(std::move(state)), othersBegun_(std::move(othersBegun)), othersEnded_(std::move(othersEnded))
{
}

void UserChangeTracker::start()
{
    following_ = true;
    haveBefore_ = false;
    before_.clear();
    stateChanged_ = false;
    values_.clear();
    // An input under way began before this sound: its end compares nothing.
    inputFollowed_ = false;
}

void UserChangeTracker::stop()
{
    start();
    following_ = false;
}

bool UserChangeTracker::changed() const
{
    if (!following_)
        return false;
    return stateChanged_ ||
           std::any_of(values_.begin(), values_.end(), [](const auto& v) { return v.second.first != v.second.second; });
}

void UserChangeTracker::takeInputStart()
{
    inputFollowed_ = following_;
    // Once the state is the user's, only its return to the state before counts (at the end).
    if (!following_ || stateChanged_)
        return;
    inputOthers_ = othersEnded_();
    inputStart_ = state_();
    valueSetInInput_ = false;
    if (!changed()) {
        before_ = inputStart_;
        haveBefore_ = true;
        stateChanged_ = false;
        values_.clear();
    }
}

void UserChangeTracker::inputBegins()
{
    if (depth_++ == 0)
        takeInputStart();
}

void UserChangeTracker::inputResumes()
{
    if (depth_ == 0 || !following_)
        return;
    // What changed before the loop is not told from what the loop let others change: only the
    // answer to the loop is compared.
    inputFollowed_ = true;
    inputOthers_ = othersEnded_();
    inputStart_ = state_();
    valueSetInInput_ = false;
}

void UserChangeTracker::inputEnds()
{
    if (depth_ == 0 || --depth_ > 0)
        return;
    if (!inputFollowed_ || !following_)
        return;
    inputFollowed_ = false;
    const std::string now = state_();
    if (haveBefore_ && now == before_)
        stateChanged_ = false;
    else if (now != inputStart_ && othersBegun_() == inputOthers_ && !valueSetInInput_)
        stateChanged_ = true;
}

void UserChangeTracker::userSetValue(int index, float before, float value)
{
    if (!following_)
        return;
    const auto [at, added] = values_.try_emplace(index, before, value);
    if (!added)
        at->second.second = value;
    valueSetInInput_ = valueSetInInput_ || depth_ > 0;
}

} // namespace Krv
