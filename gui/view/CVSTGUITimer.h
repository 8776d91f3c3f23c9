#pragma once
// A repeating timer of the view layer, run by the process-wide main timer (on the main thread,
// from the pump thread, the host's idle calls or a test's manual pump). Each firing either calls
// a function or sends kMsgTimer to an object. The timer stays alive while it fires (the callback
// may stop or release it), and an exception from the callback is reported and dropped.
#include "gui/view/CBaseObject.h"

#include "framework/events/Delegate.h"

#include <cstdint>
#include <functional>

namespace VSTGUI {

class CVSTGUITimer : public CBaseObject {
public:
    using CallbackFunc = std::function<void(CVSTGUITimer*)>;
    static const char* const kMsgTimer;

    // Sends notify(timer, kMsgTimer) to the object (not owned: it stops the timer before it dies).
    CVSTGUITimer(CBaseObject* timerObject, std::uint32_t fireTimeMs = 100, bool doStart = false);
    CVSTGUITimer(const CallbackFunc& callback, std::uint32_t fireTimeMs = 100, bool doStart = true);
    ~CVSTGUITimer() override;
    CVSTGUITimer(const CVSTGUITimer&) = delete;
    CVSTGUITimer& operator=(const CVSTGUITimer&) = delete;

    VSTGUI_CLASS_METHODS(CVSTGUITimer, CBaseObject)

    bool start();
    bool stop();
    // Takes effect at once (a running timer restarts with the new interval).
    bool setFireTime(std::uint32_t fireTimeMs);
    std::uint32_t getFireTime() const { return fireTime_; }
    bool isRunning() const { return running_; }

private:
    bool onTimer(void*&);

    std::uint32_t fireTime_;
    CBaseObject* timerObject_ = nullptr;
    CallbackFunc callback_;
    bool running_ = false;
    Sunfold::Delegate<CVSTGUITimer> delegate_;
};

} // namespace VSTGUI
