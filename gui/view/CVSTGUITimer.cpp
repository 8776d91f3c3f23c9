/*
 * Keeps a timer in step with the main timer's list: start adds a delegate bound to onTimer, stop
 * takes it out, and running_ records which state holds. Each tick reaches onTimer, which calls the
 * stored function or, without one, notifies the object.
 */
#include "gui/view/CVSTGUITimer.h"

#include "gui/view/ViewFailure.h"

#include "framework/timer/MainTimer.h"

namespace VSTGUI {

const char* const CVSTGUITimer::kMsgTimer = "kMsgTimer";

CVSTGUITimer::CVSTGUITimer(CBaseObject* timerObject, std::uint32_t fireTimeMs, bool doStart)
    : fireTime_(fireTimeMs), timerObject_(timerObject), delegate_(this, &CVSTGUITimer::onTimer)
{
    if (doStart)
        start();
}

CVSTGUITimer::CVSTGUITimer(const CallbackFunc& callback, std::uint32_t fireTimeMs, bool doStart)
    : fireTime_(fireTimeMs), callback_(callback), delegate_(this, &CVSTGUITimer::onTimer)
{
    if (doStart)
        start();
}

CVSTGUITimer::~CVSTGUITimer()
{
    // The delegate is a member, so it has to leave the main timer's list before it is destroyed.
    stop();
}

bool CVSTGUITimer::start()
{
    if (running_)
        return false;
    Sunfold::MainTimer::instance()->addEntry(delegate_, fireTime_, "CVSTGUITimer");
    running_ = true;
    return true;
}

bool CVSTGUITimer::stop()
{
    if (!running_)
        return false;
    running_ = false;
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
        timer->removeEntry(delegate_);
    return true;
}

bool CVSTGUITimer::setFireTime(std::uint32_t fireTimeMs)
{
    if (fireTimeMs == fireTime_)
        return true;
    fireTime_ = fireTimeMs;
    if (running_) {
        // The interval is handed over only by addEntry, so a running timer has to register anew.
        stop();
        start();
    }
    return true;
}

bool CVSTGUITimer::onTimer(void*&)
{
    if (!running_)
        return false;
    // The callback may drop the last reference, and the guard holds the timer until it returns.
    CBaseObjectGuard guard(this);
    guardedCall([&] {
        if (callback_)
            callback_(this);
        else if (timerObject_)
            timerObject_->notify(this, kMsgTimer);
    });
    // The entry stays while the timer runs; stop() already removed it otherwise.
    return true;
}

} // namespace VSTGUI
