#pragma once
// The owner of a plug-in instance's one JavaScript context (a Duktape heap): it creates the heap
// with the base globals "alert", "debug" and "sleep", evaluates texts with one uniform error report
// (a "Script Error" box and the result ""), runs the ".js" files of a content folder, calls named
// methods of its own script object, runs script timers on the main timer and tears it all down.
// The engine plug-in derives from it (as its primary base, so both share one address) and adds
// its own globals and classes.
//
// Threads: every entry (initScript, closeScript, evaluate, runScriptFolder, callScriptMethod, the
// IScriptBinding calls, timer firings) runs only on the main thread, the thread holding the main
// lock; elsewhere it runs nothing and counts a refusal (ScriptBinding::refusedEntryCount). So the
// pump thread's timer firings and the host's calls never overlap in one context. Entries nested
// on the thread that runs the context (a native function that evaluates) are allowed.
#include "engine/script/ScriptHooks.h"
#include "script/ScriptLimits.h"
#include "script/ScriptOrigin.h"
#include "script/ScriptSchedule.h"

#include "framework/events/Delegate.h"
#include "framework/platform/MessageBox.h"

#include "duktape.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ScriptBinding {
class CalleeScope;
}

namespace Krv {

class FileSystem;
class PluginEvents;

// Title of the "alert" box; each opening plug-in sets it to its name. Main thread only.
extern std::string alertTitle;

class DukglueContextOwner : public IScriptBinding {
public:
    class JsTimer;

    DukglueContextOwner();
    // Ends the timers and closes an open context (taking the main lock when the caller does not
    // hold it).
    ~DukglueContextOwner() override;
    DukglueContextOwner(const DukglueContextOwner&) = delete;
    DukglueContextOwner& operator=(const DukglueContextOwner&) = delete;

    // The context, or null before initScript and after closeScript.
    virtual duk_context* getContext();
    // Creates the heap and registers the base globals, the timer class and "createTimer" (a
    // context still open is closed first). Derived classes call this first.
    virtual void initScript();
    // Ends the owner's timers, cuts the owner off from its script object and destroys the heap.
    virtual void closeScript();

    // Runs a script text (no terminator needed) in the global scope and answers its completion
    // value as text; "" after an error, which shows one "Script Error" box. It runs under the
    // deadline of a call (ScriptLimits::kCallTime) unless it is nested in an entry already running;
    // an abandoned run is shown naming `label` (ScriptLimits::Run::reportAbandoned).
    std::string evaluate(const char* text, std::size_t length, const char* label = "script");
    std::string evaluate(const std::string& text) { return evaluate(text.data(), text.size()); }
    // Runs every ".js" file directly in the folder (a prefix ending with "/") of a package (as
    // the user knows it, see ScriptOrigin; empty for none); an error in one shows its box, naming
    // the file and the package after the error's text ("... (scripts/a.js of the package ...)"),
    // and the next file follows. Sub-folders do not run. What each file makes belongs to that
    // file of the package (ScriptOrigin). The files run under one deadline
    // (ScriptLimits::kOpenTime) unless the caller runs them inside a run of its own (the scripts
    // at open and the editor's UI scripts share one each); the abandoned one is named.
    void runScriptFolder(FileSystem& fileSystem, const std::string& folder, const std::string& package = {});
    // One entry of runScriptFolder: runs it when its extension is exactly "js".
    void runScriptFile(FileSystem& fileSystem, const std::string& folder, const std::string& entry,
                       const std::string& package = {});
    // The file runScriptFile ran last ("scripts/a.js"): the one abandoned when a folder's run was.
    const std::string& getLastScriptFile() const { return lastScriptFile_; }

    // Calls a method of the owner's own script object; errors are dropped (and counted).
    void callScriptMethod(const char* name);
    void callScriptMethod(const char* name, const char* text);

    // The script method "createTimer" (code, ms): a new timer that fires every ms milliseconds
    // (negative counts as 0) and evaluates its code, or calls its "tick" when the code is empty.
    // It belongs to the package of the script that makes it (ScriptOrigin).
    JsTimer* createTimer(const char* code, std::int32_t ms);

    // The bounds of the timers' firings and the idle hooks (ScriptSchedule). It outlives the
    // contexts the owner makes (a context made again keeps what was spent and ended).
    ScriptSchedule& getSchedule() { return schedule_; }
    // Any thread: a host's close is coming and must not wait for the timers and idle hooks: the
    // one running stops at its next check, the others start no more until resumeScheduledWork.
    void stopScheduledWork() noexcept { schedule_.stop(); }
    void resumeScheduledWork() noexcept { schedule_.resume(); }

    // ---- IScriptBinding (main thread) ----
    void invalidateObject(void* nativeObject) override;
    // Reaches only objects that have a script object already.
    bool callMethod(void* nativeObject, const char* method, const char* argument) override;
    // Reaches only objects that have a script object already; so does an object argument (null
    // when the other object has none).
    bool callHook(void* nativeObject, const char* method, const ScriptArgument& argument) override;
    // How often an editor's idle comes when the host sends no idle calls: an idle hook asks for
    // its run about this often.
    static constexpr std::chrono::milliseconds kIdleHookPeriod{16};
    // A hook the editor's idle calls: under the schedule's bounds (ScriptSchedule), charged to
    // the package that made the item; not called while they hold it back or ended its package's.
    bool callIdleHook(void* nativeObject, const IScriptMadeObject* item, const char* method) override;

    // A batch runs under one deadline of a call (ScriptLimits::kCallTime); without a context, or
    // off the main thread, a batch bounds nothing.
    void beginHookBatch(const char* label) override;
    void endHookBatch() override;

    // Lists an object a script constructor made (panel items); see IScriptMadeObject. At
    // closeScript the unheld ones are deleted and the others forget their maker.
    void listMadeObject(IScriptMadeObject* object) override;
    void forgetMadeObject(IScriptMadeObject* object) override;
    void releaseMadeObjects() override;
    std::size_t madeObjectCount() const { return madeObjects_.size(); }

    // The owner of a context this class created (null for another heap). Bound constructors use
    // it to list what they make.
    static DukglueContextOwner* ownerOf(duk_context* ctx);

    // Live timers of this owner (statistics and tests).
    std::size_t timerCount() const { return timers_.size(); }

    // The engine hub that the product items a script makes follow and raise; none here.
    virtual PluginEvents* getScriptItemsHub() { return nullptr; }

    // The script running now is of this origin (what it makes belongs to it, and the messages of
    // what it evaluates name it), until the scope ends. Code one instance's script sends another
    // (runOnAllInstances) runs there as of the sender's origin.
    // What the script says meanwhile (an "alert", its errors) is the owner's instance's message.
    class OriginScope {
    public:
        OriginScope(DukglueContextOwner& owner, ScriptOriginPtr origin)
            : owner_(owner), previous_(std::exchange(owner.origin_, std::move(origin))), messages_(owner.messageOwner_)
        {
        }
        ~OriginScope() { owner_.origin_ = std::move(previous_); }
        OriginScope(const OriginScope&) = delete;
        OriginScope& operator=(const OriginScope&) = delete;

    private:
        DukglueContextOwner& owner_;
        ScriptOriginPtr previous_;
        Sunfold::ScopedMessageOwner messages_;
    };
    // The instance the scripts' messages belong to (its effect; see Sunfold::ScopedMessageOwner).
    void setMessageOwner(const void* owner) { messageOwner_ = owner; }
    // The origin of the script running now (null: no package).
    const ScriptOriginPtr& runningOrigin() const { return origin_; }
    // Whose is what native code makes now (a timer, an item): the origin of the innermost script
    // function running when it is a package's (a package's main() that the product's text calls),
    // else the running origin (ScriptOrigin). Main thread.
    ScriptOriginPtr makingOrigin();

    // The origin of a function: that of the script of a package that compiled it, known by the
    // function's file name (scripts cannot change it); null for any other function.
    ScriptOriginPtr originOfFileName(const std::string& fileName) const;
    // The origin of the function a dotted path of the global scope holds ("plugin.whenParameterChanged"),
    // read through own data properties only, so that no getter or proxy of a script runs; null when
    // the path holds no function of a package. Making and reading the property descriptors can
    // still call an accessor a script gave Object.prototype: call it inside an entry's Run. Main
    // thread.
    ScriptOriginPtr originOfGlobalFunction(const std::string& path);
    // Evaluates the product's text. When it calls the function at a global path
    // ("plugin.whenParameterChanged(3,0.500000)", the host's parameter notice), the call is the work
    // of the function's package, charged to it, and a failure's message names the function and the
    // package; the lookup and the call share one deadline. Any other text is evaluated as evaluate
    // does.
    std::string evaluateCall(const std::string& text);

private:
    friend class ScriptBinding::CalleeScope;
    // While it lives, the origin of the first function native code called (the package a hook's
    // work is charged to, whatever made the hook's object; null for a function of no package).
    class CalleeRecord {
    public:
        explicit CalleeRecord(DukglueContextOwner& owner)
            : owner_(owner), previous_(std::exchange(owner.calleeRecord_, this))
        {
        }
        ~CalleeRecord() { owner_.calleeRecord_ = previous_; }
        CalleeRecord(const CalleeRecord&) = delete;
        CalleeRecord& operator=(const CalleeRecord&) = delete;

        bool found() const { return found_; }
        const ScriptOriginPtr& origin() const { return origin_; }
        // The first only; told to the records further out too.
        void note(const ScriptOriginPtr& origin)
        {
            if (found_)
                return;
            found_ = true;
            origin_ = origin;
            if (previous_)
                previous_->note(origin);
        }

    private:
        DukglueContextOwner& owner_;
        CalleeRecord* previous_;
        bool found_ = false;
        ScriptOriginPtr origin_;
    };
    // A call of the method `method` from native code (`call` makes it): a run past its deadline
    // while a function of a package ran names the function and its package after what `label`
    // names (unless `named` is that package's script already).
    template <class Call>
    bool callNamingItsPackage(const char* method, const std::string& label, const ScriptOrigin* named, Call&& call);

    // evaluate, with the label after the text of a script error when labelInErrors.
    std::string evaluateText(const char* text, std::size_t length, const char* label, bool labelInErrors);
    void closeContext();
    // Ends the timers the pick chooses (all when none) in one walk of the main timer.
    void endTimers(const std::function<bool(const JsTimer&)>& pick = {});
    // Ends the timers of the origin's package (its idle hooks the schedule keeps from running).
    void endTimersOfPackage(const ScriptOrigin* origin);
    void forgetTimer(JsTimer* timer);
    void releaseAllMadeObjects();

    // ---- Main thread only ----
    duk_context* context_ = nullptr;
    // In no order; each knows its place, so that a timer leaves in one step however many a script
    // made.
    std::vector<JsTimer*> timers_;
    // One entry per open hook batch, innermost last (no run where it bounds nothing), with what
    // its messages name; the context's closing ends them all.
    struct HookBatch {
        std::unique_ptr<ScriptLimits::Run> run;
        std::string label;
    };
    std::vector<HookBatch> hookBatches_;
    // Not owned while held elsewhere; in the order they were made, with each one's place and
    // origin, so that listing, forgetting and releasing each cost the same however many a script
    // made.
    struct MadePlace {
        std::list<IScriptMadeObject*>::iterator place;
        ScriptOriginPtr origin;
    };
    std::list<IScriptMadeObject*> madeObjects_;
    std::unordered_map<const IScriptMadeObject*, MadePlace> madePlaces_;
    // The origin of the script running now (null: no package).
    ScriptOriginPtr origin_;
    const void* messageOwner_ = nullptr;
    // The origins of the packages' scripts this context compiled, by the file name they were
    // compiled with (ScriptOrigin::describe).
    std::unordered_map<std::string, ScriptOriginPtr> fileOrigins_;
    CalleeRecord* calleeRecord_ = nullptr;
    // Each item's idle hook as it ran last: what it took (ScriptSchedule::admit) and the package
    // whose function it was (null: the item's).
    struct IdleHook {
        std::chrono::nanoseconds took{0};
        ScriptOriginPtr charged;
    };
    std::unordered_map<const IScriptMadeObject*, IdleHook> idleHooks_;
    std::string lastScriptFile_;
    ScriptSchedule schedule_;
};

// A script timer: an entry of the main timer whose firing evaluates `code`, or calls the script
// method "tick" of the timer's own script object when `code` is empty. An empty result ends it;
// so does "abort", the owner's closeScript and the owner's end, a firing abandoned at its deadline
// and the end of its package's timers (ScriptSchedule). A firing its owner's schedule keeps from
// starting waits, armed. An ended timer deletes itself (after the firing that ended it returns,
// never under it) and its script object loses its native pointer first. Main thread only.
class DukglueContextOwner::JsTimer final : public ScriptShare::Waiter {
public:
    // Of the origin of the script running in the owner now.
    JsTimer(DukglueContextOwner* owner, std::string code, std::int32_t ms);
    virtual ~JsTimer();
    JsTimer(const JsTimer&) = delete;
    JsTimer& operator=(const JsTimer&) = delete;

    // The main timer's delegate target: true keeps the entry.
    bool onTimer(void*& argument);
    // Its turn came sooner than it was told: its entry is due at `at`.
    void askAgainAt(std::chrono::steady_clock::time_point at) override;

    // ---- Script members ----
    void abort();
    std::string getCode() const { return code_; }
    void setCode(std::string code) { code_ = std::move(code); }
    std::int32_t getMs() const { return ms_; }
    // Sets the period of the timer's entry; its stamp stays, so the new period counts from the
    // last firing. Negative counts as 0.
    void setMs(std::int32_t ms);

    bool isEnded() const { return owner_ == nullptr; }
    const ScriptOrigin* getOrigin() const { return origin_.get(); }

private:
    friend class DukglueContextOwner;
    Sunfold::Delegate<JsTimer> delegate() { return Sunfold::Delegate<JsTimer>(this, &JsTimer::onTimer); }
    // Removes the entry (unless the owner removed it with the others'), cuts the script object
    // off and leaves the owner; deletes nothing.
    void end(bool entryRemoved = false) noexcept;
    // The firing itself, under the deadline the schedule gave; `charged` becomes the package whose
    // "tick" it called when that is not its own.
    ScriptSchedule::Ran fire(std::chrono::milliseconds deadline, const std::string& label, ScriptOriginPtr& charged);

    std::int32_t ms_;
    std::string code_;
    ScriptOriginPtr origin_;
    // "a timer made by ..." in its messages.
    std::string label_;
    DukglueContextOwner* owner_; // null once ended
    std::size_t place_ = 0; // in the owner's timers_
    bool firing_ = false;
    // What its last firing took (none before its first: ScriptSchedule::admit), and the package
    // whose "tick" function it called when that is not its own.
    std::optional<std::chrono::nanoseconds> lastTook_;
    ScriptOriginPtr tickOrigin_;
};

} // namespace Krv
