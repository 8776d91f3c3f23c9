#include "script/DukglueContextOwner.h"

#include "script/ContentScriptClasses.h"
#include "script/ScriptLimits.h"
#include "script/detail_function.h"
#include "script/detail_method.h"
#include "script/public_util.h"
#include "script/register_property.h"

#include "framework/platform/MessageBox.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "sampler/fs/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <thread>
#include <unordered_set>
#include <utility>
#include <variant>

// Written into Duktape's source by script/CMakeLists.txt: the file name a script function was
// compiled with, when the function holds it as the compiler left it (not writable, not
// configurable); null for any other value.
extern "C" const char* krv_function_file_name(duk_context* ctx, duk_idx_t idx);

namespace Krv {

std::string alertTitle = "Korvu";

namespace {

constexpr char kScriptErrorTitle[] = "Script Error";
// The heap stash entry holding the owner's address.
constexpr char kOwnerKey[] = "\xFF" "context_owner";

// Reached only by an internal failure of the engine (script errors stay inside the protected
// evaluations and calls): there is no safe way on, so the message goes out and the process ends.
void fatalHandler(void*, const char* message)
{
    try {
        Sunfold::messageBox(kScriptErrorTitle, std::string("Fatal script engine failure: ") + (message ? message : ""),
                            true);
    } catch (...) {
    }
    std::abort();
}

void alertFunction(std::string text)
{
    Sunfold::messageBox(alertTitle, text);
}

// Reads its argument only, so that a wrong type raises the argument error.
void debugFunction(std::string)
{
}

// Never past the deadline of the running script: a long sleep at open would hang the host.
void sleepFunction(std::int32_t milliseconds)
{
    ScriptLimits::sleep(milliseconds);
}

duk_ret_t registerBaseGlobals(duk_context* ctx, void*)
{
    using Timer = DukglueContextOwner::JsTimer;
    ScriptBinding::registerFunction(ctx, "alert", &alertFunction);
    ScriptBinding::registerFunction(ctx, "debug", &debugFunction);
    ScriptBinding::registerFunction(ctx, "sleep", &sleepFunction);
    ScriptBinding::registerMethod<Timer>(ctx, "abort", &Timer::abort);
    ScriptBinding::registerProperty<Timer>(ctx, "code", &Timer::getCode, &Timer::setCode);
    ScriptBinding::registerProperty<Timer>(ctx, "ms", &Timer::getMs, &Timer::setMs);
    ScriptBinding::registerMethod<DukglueContextOwner>(ctx, "createTimer", &DukglueContextOwner::createTimer);
    return 0;
}

// A text to run as eval code compiled with a file name, which the functions it defines keep.
struct TextToRun {
    const char* text;
    std::size_t length;
    const std::string* fileName;
};

// As duk_peval_lstring, with the file name: the text compiled as eval code and run with the
// global object as `this`; inside a protected call, so that a failure leaves the error on top.
duk_ret_t runAsFile(duk_context* ctx, void* udata)
{
    const auto& run = *static_cast<const TextToRun*>(udata);
    duk_push_lstring(ctx, run.fileName->data(), run.fileName->size());
    duk_compile_raw(ctx, run.text, run.length, 1 | DUK_COMPILE_EVAL | DUK_COMPILE_NOSOURCE);
    duk_push_global_object(ctx);
    duk_call_method(ctx, 0);
    return 1;
}

// "a function of ..." after a label, when the function is of another package or script than what
// the label names already.
std::string calleeText(const ScriptOriginPtr& callee, const ScriptOrigin* named, const char* method)
{
    if (!callee || (named && named->describe() == callee->describe()))
        return {};
    return std::string(" (") + method + ": a function of " + callee->describe() + ")";
}

// The extension of an entry as a path: the text after the last "." of its last component.
std::string extensionOf(const std::string& entry)
{
    const std::size_t slash = entry.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = entry.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
        return {};
    return entry.substr(dot + 1);
}

} // namespace

DukglueContextOwner::DukglueContextOwner() = default;

template <class Call>
bool DukglueContextOwner::callNamingItsPackage(const char* method, const std::string& label, const ScriptOrigin* named,
                                               Call&& call)
{
    const CalleeRecord callee(*this);
    // Nested in the entry running (a batch's, a scheduled run's), else the call's own.
    ScriptLimits::Run run(context_, ScriptLimits::kCallTime, label.c_str());
    // A deadline spent before this call is not its function's doing.
    const bool lateBefore = run.expired();
    bool called = false;
    try {
        called = call();
    } catch (...) {
        ScriptBinding::dropError();
    }
    if (!lateBefore && callee.origin() && run.expired() && !run.stopped())
        if (const std::string at = calleeText(callee.origin(), named, method); !at.empty())
            run.reportAbandoned(label + at, true);
    return called;
}

DukglueContextOwner::~DukglueContextOwner()
{
    if (!context_ && timers_.empty())
        return;
    // The heap and the timers must go whichever thread ends the owner; the main lock keeps the
    // pump thread's timer firings out meanwhile.
    if (Sunfold::MainThread::isMainThread()) {
        closeContext();
    } else {
        Sunfold::MainThread::Lock lock;
        closeContext();
    }
}

duk_context* DukglueContextOwner::getContext()
{
    return context_;
}

void DukglueContextOwner::initScript()
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return;
    }
    if (context_)
        closeScript();
    context_ = ScriptLimits::createHeap(fatalHandler);
    if (!context_)
        return;
    duk_push_heap_stash(context_);
    duk_push_pointer(context_, this);
    duk_put_prop_string(context_, -2, kOwnerKey);
    duk_pop(context_);
    try {
        if (duk_safe_call(context_, registerBaseGlobals, nullptr, 0, 1) != DUK_EXEC_SUCCESS)
            Sunfold::messageBox(kScriptErrorTitle, duk_safe_to_string(context_, -1));
        duk_pop(context_);
    } catch (...) {
        ScriptBinding::dropError();
    }
}

void DukglueContextOwner::closeScript()
{
    if (!context_)
        return;
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return;
    }
    closeContext();
}

void DukglueContextOwner::closeContext()
{
    // A batch's deadline lives in the heap: it ends first, innermost first.
    for (auto batch = hookBatches_.rbegin(); batch != hookBatches_.rend(); ++batch)
        batch->run.reset();
    endTimers();
    releaseAllMadeObjects();
    for (const auto& [item, hook] : idleHooks_)
        ScriptSchedule::forget(item);
    idleHooks_.clear();
    fileOrigins_.clear();
    if (!context_)
        return;
    ScriptBinding::invalidateObject(context_, this);
    duk_context* ctx = std::exchange(context_, nullptr);
    ScriptLimits::destroyHeap(ctx);
}

std::string DukglueContextOwner::evaluate(const char* text, std::size_t length, const char* label)
{
    return evaluateText(text, length, label, false);
}

std::string DukglueContextOwner::evaluateText(const char* text, std::size_t length, const char* label,
                                              bool labelInErrors)
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return {};
    }
    duk_context* ctx = context_;
    if (!ctx)
        return {};
    if (!text) {
        text = "";
        length = 0;
    }
    std::string result;
    try {
        ScriptLimits::Run run(ctx, ScriptLimits::kCallTime, label);
        // A package's code is compiled with its file name, which its functions keep: what they do
        // when native code calls them later is of that package (CalleeScope).
        duk_int_t failed = 0;
        if (origin_) {
            const std::string fileName = origin_->describe();
            fileOrigins_.try_emplace(fileName, origin_);
            const TextToRun toRun{text, length, &fileName};
            failed = duk_safe_call(ctx, runAsFile, const_cast<TextToRun*>(&toRun), 0, 1);
        } else {
            failed = duk_peval_lstring(ctx, text, length);
        }
        if (failed != 0) {
            std::string error = duk_safe_to_string(ctx, -1);
            duk_pop(ctx);
            if (run.expired() || run.exhausted())
                run.reportAbandoned(label);
            else
                Sunfold::messageBox(kScriptErrorTitle, labelInErrors ? error + " (" + label + ")" : error);
            return {};
        }
        result = duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
    } catch (...) {
        ScriptBinding::dropError();
    }
    return result;
}

void DukglueContextOwner::runScriptFolder(FileSystem& fileSystem, const std::string& folder, const std::string& package)
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return;
    }
    try {
        const std::string label = ScriptOrigin{package, folder}.describe();
        ScriptLimits::Run run(context_, ScriptLimits::kOpenTime, label.c_str());
        fileSystem.enumerate(
            [&](const std::string& entry) { runScriptFile(fileSystem, folder, entry, package); }, folder, 0);
    } catch (...) {
        // A file system that fails to list stops the folder, never the caller.
        ScriptBinding::dropError();
    }
}

void DukglueContextOwner::runScriptFile(FileSystem& fileSystem, const std::string& folder, const std::string& entry,
                                        const std::string& package)
{
    if (extensionOf(entry) != "js")
        return;
    auto origin = std::make_shared<const ScriptOrigin>(ScriptOrigin{package, folder + entry});
    lastScriptFile_ = origin->script;
    // No larger than a text a script can be given: a package's script file of gigabytes is
    // refused by its size, with a message, instead of read into memory.
    const std::string text = readFileForScript(fileSystem, origin->script);
    const std::string label = origin->describe();
    const OriginScope scope(*this, package.empty() ? nullptr : std::move(origin));
    evaluateText(text.data(), text.size(), label.c_str(), true);
}

void DukglueContextOwner::callScriptMethod(const char* name)
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return;
    }
    if (!context_ || !name)
        return;
    callNamingItsPackage(name, name, nullptr, [&] { return ScriptBinding::callMethodIfDefined(context_, this, name); });
}

void DukglueContextOwner::callScriptMethod(const char* name, const char* text)
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return;
    }
    if (!context_ || !name)
        return;
    callNamingItsPackage(
        name, name, nullptr, [&] { return ScriptBinding::callMethodIfDefined(context_, this, name, text); });
}

DukglueContextOwner::JsTimer* DukglueContextOwner::createTimer(const char* code, std::int32_t ms)
{
    // Room first, so that listing the timer cannot fail once it is made; grown by half again, not
    // by one, or making many timers would copy the list once per timer.
    if (timers_.size() == timers_.capacity())
        timers_.reserve(timers_.size() + timers_.size() / 2 + 16);
    auto* timer = new JsTimer(this, code ? code : "", ms);
    timer->place_ = timers_.size();
    timers_.push_back(timer);
    return timer;
}

void DukglueContextOwner::invalidateObject(void* nativeObject)
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return;
    }
    ScriptBinding::invalidateObject(context_, nativeObject);
}

bool DukglueContextOwner::callMethod(void* nativeObject, const char* method, const char* argument)
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return false;
    }
    if (!context_ || !nativeObject || !method)
        return false;
    return callNamingItsPackage(method, method, nullptr, [&] {
        return ScriptBinding::callMethodIfDefined(context_, nativeObject, method, argument);
    });
}

} // namespace Krv

namespace ScriptBinding {

// A hook's object argument: the other object's script object as it exists, null when it has none
// (an untyped address cannot make one).
template <>
struct ValueConverter<Krv::ScriptObjectArgument> {
    static void push(duk_context* ctx, const Krv::ScriptObjectArgument& object)
    {
        if (!object.address || !ObjectRegistry::findObject(ctx, object.address))
            duk_push_null(ctx);
    }
};

} // namespace ScriptBinding

namespace Krv {

bool DukglueContextOwner::callHook(void* nativeObject, const char* method, const ScriptArgument& argument)
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return false;
    }
    if (!context_ || !nativeObject || !method)
        return false;
    duk_context* ctx = context_;
    // Inside a batch, a time-out names the batch (the editor's opening...).
    const std::string label = hookBatches_.empty() ? std::string(method) : hookBatches_.back().label;
    return callNamingItsPackage(method, label, nullptr, [&] {
        return std::visit(
            [&](const auto& value) -> bool {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, std::monostate>)
                    return ScriptBinding::callMethodIfDefined(ctx, nativeObject, method);
                else if constexpr (std::is_same_v<V, ScriptPoint>)
                    return ScriptBinding::callMethodIfDefined(ctx, nativeObject, method, value.x, value.y);
                else if constexpr (std::is_same_v<V, ScriptFloatPair>)
                    return ScriptBinding::callMethodIfDefined(ctx, nativeObject, method, value.x, value.y);
                else
                    return ScriptBinding::callMethodIfDefined(ctx, nativeObject, method, value);
            },
            argument);
    });
}

ScriptOriginPtr DukglueContextOwner::originOfFileName(const std::string& fileName) const
{
    const auto found = fileOrigins_.find(fileName);
    return found != fileOrigins_.end() ? found->second : nullptr;
}

namespace {

struct GlobalFunctionLookup {
    const std::string* path;
    std::string fileName;
};

// duk_safe_call body: walks the path's keys through their own property descriptors, then leaves
// the function's compiled file name in the lookup.
duk_ret_t lookUpGlobalFunction(duk_context* ctx, void* udata)
{
    auto* lookup = static_cast<GlobalFunctionLookup*>(udata);
    const std::string& path = *lookup->path;
    duk_push_global_object(ctx);
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t dot = std::min(path.find('.', start), path.size());
        if (!duk_is_object(ctx, -1))
            return 0;
        duk_push_lstring(ctx, path.data() + start, dot - start);
        duk_get_prop_desc(ctx, -2, 0);
        // An accessor is not read (nor a descriptor that finds "get" or "set" on its prototype).
        if (!duk_is_object(ctx, -1) || duk_has_prop_string(ctx, -1, "get") || duk_has_prop_string(ctx, -1, "set"))
            return 0;
        duk_get_prop_string(ctx, -1, "value");
        start = dot + 1;
    }
    if (const char* fileName = krv_function_file_name(ctx, -1))
        lookup->fileName = fileName;
    return 0;
}

// duk_safe_call body: the file name of the innermost script function on the call stack (the
// caller of the native constructor or method running), when it has one.
duk_ret_t lookUpMakingFunction(duk_context* ctx, void* udata)
{
    auto* fileName = static_cast<std::string*>(udata);
    for (duk_int_t level = -1;; --level) {
        // A bare object: reading its own property runs no script.
        duk_inspect_callstack_entry(ctx, level);
        if (!duk_is_object(ctx, -1))
            return 0;
        duk_get_prop_string(ctx, -1, "function");
        if (duk_is_ecmascript_function(ctx, -1)) {
            if (const char* name = krv_function_file_name(ctx, -1))
                *fileName = name;
            return 0;
        }
        duk_pop_2(ctx);
    }
}

} // namespace

ScriptOriginPtr DukglueContextOwner::makingOrigin()
{
    if (!context_ || fileOrigins_.empty())
        return origin_;
    std::string fileName;
    const duk_idx_t top = duk_get_top(context_);
    try {
        duk_safe_call(context_, lookUpMakingFunction, &fileName, 0, 1);
    } catch (...) {
        ScriptBinding::dropError();
        fileName.clear();
    }
    duk_set_top(context_, top);
    ScriptOriginPtr function = fileName.empty() ? nullptr : originOfFileName(fileName);
    return function ? function : origin_;
}

ScriptOriginPtr DukglueContextOwner::originOfGlobalFunction(const std::string& path)
{
    if (!context_ || path.empty() || fileOrigins_.empty())
        return nullptr;
    GlobalFunctionLookup lookup{&path, {}};
    const duk_idx_t top = duk_get_top(context_);
    try {
        duk_safe_call(context_, lookUpGlobalFunction, &lookup, 0, 1);
    } catch (...) {
        ScriptBinding::dropError();
        lookup.fileName.clear();
    }
    duk_set_top(context_, top);
    return lookup.fileName.empty() ? nullptr : originOfFileName(lookup.fileName);
}

std::string DukglueContextOwner::evaluateCall(const std::string& text)
{
    const std::size_t open = text.find('(');
    const std::string callee = open == std::string::npos ? std::string() : text.substr(0, open);
    const bool isPath = !callee.empty() && std::all_of(callee.begin(), callee.end(), [](char c) {
        return c == '.' || c == '_' || std::isalnum(static_cast<unsigned char>(c));
    });
    if (!isPath)
        return evaluate(text);
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return {};
    }
    if (!context_)
        return {};
    try {
        ScriptLimits::Run run(context_, ScriptLimits::kCallTime, "script");
        ScriptOriginPtr origin = originOfGlobalFunction(callee);
        if (!origin)
            return evaluate(text.data(), text.size());
        const std::string label = callee + " (a function of " + origin->describe() + ")";
        const OriginScope scope(*this, std::move(origin));
        return evaluate(text.data(), text.size(), label.c_str());
    } catch (...) {
        ScriptBinding::dropError();
    }
    return {};
}

DukglueContextOwner* DukglueContextOwner::ownerOf(duk_context* ctx)
{
    if (!ctx)
        return nullptr;
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kOwnerKey);
    void* owner = duk_get_pointer(ctx, -1);
    duk_pop_2(ctx);
    return static_cast<DukglueContextOwner*>(owner);
}

void DukglueContextOwner::beginHookBatch(const char* label)
{
    std::unique_ptr<ScriptLimits::Run> run;
    if (context_ && ScriptBinding::isEntryAllowed())
        run = std::make_unique<ScriptLimits::Run>(context_, ScriptLimits::kCallTime, label);
    hookBatches_.push_back(HookBatch{std::move(run), label ? label : ""});
}

void DukglueContextOwner::endHookBatch()
{
    if (!hookBatches_.empty())
        hookBatches_.pop_back();
}

void DukglueContextOwner::listMadeObject(IScriptMadeObject* object)
{
    if (object == nullptr || madePlaces_.contains(object))
        return;
    madeObjects_.push_back(object);
    madePlaces_.emplace(object, MadePlace{std::prev(madeObjects_.end()), makingOrigin()});
}

void DukglueContextOwner::forgetMadeObject(IScriptMadeObject* object)
{
    idleHooks_.erase(object);
    ScriptSchedule::forget(object);
    const auto place = madePlaces_.find(object);
    if (place == madePlaces_.end())
        return;
    madeObjects_.erase(place->second.place);
    madePlaces_.erase(place);
}

void DukglueContextOwner::releaseMadeObjects()
{
    // Deleting one object may delete others (a panel takes its children along), which leave the
    // list from their destructors: the list is read afresh after every deletion.
    std::vector<IScriptMadeObject*> unheld;
    for (IScriptMadeObject* object : madeObjects_)
        if (!object->isHeldElsewhere())
            unheld.push_back(object);
    for (IScriptMadeObject* object : unheld)
        if (madePlaces_.contains(object))
            object->destroyUnheld();
}

void DukglueContextOwner::releaseAllMadeObjects()
{
    releaseMadeObjects();
    // What is still held outlives the context: it forgets its maker.
    std::list<IScriptMadeObject*> held;
    held.swap(madeObjects_);
    madePlaces_.clear();
    for (IScriptMadeObject* object : held)
        object->forgetMaker();
}

void DukglueContextOwner::endTimers(const std::function<bool(const JsTimer&)>& pick)
{
    std::vector<JsTimer*> ending;
    for (JsTimer* timer : timers_)
        if (!pick || pick(*timer))
            ending.push_back(timer);
    if (ending.empty())
        return;
    // All the entries in one walk of the main timer: one walk per timer made the close of a
    // context whose script made timers until its deadline take hours.
    bool entriesRemoved = false;
    try {
        if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true)) {
            const std::unordered_set<const JsTimer*> picked(ending.begin(), ending.end());
            timer->removeEntries([&](const Sunfold::MainTimer::TimerDelegate& delegate) {
                const auto* own = dynamic_cast<const Sunfold::Delegate<JsTimer>*>(&delegate);
                return own && picked.contains(own->receiver());
            });
        }
        entriesRemoved = true;
    } catch (...) {
        ScriptBinding::dropError();
    }
    // Each ended timer leaves the list; one that is firing deletes itself when its firing returns.
    for (JsTimer* timer : ending) {
        timer->end(entriesRemoved);
        if (!timer->firing_)
            delete timer;
    }
}

void DukglueContextOwner::endTimersOfPackage(const ScriptOrigin* origin)
{
    const std::string package = origin ? origin->package : std::string();
    endTimers([&](const JsTimer& timer) {
        const ScriptOrigin* own = timer.getOrigin();
        return (own ? own->package : std::string()) == package;
    });
}

bool DukglueContextOwner::callIdleHook(void* nativeObject, const IScriptMadeObject* item, const char* method)
{
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return false;
    }
    if (!context_ || !nativeObject || !method)
        return false;
    const auto made = madePlaces_.find(item);
    const ScriptOriginPtr origin = made != madePlaces_.end() ? made->second.origin : nullptr;
    const std::string label = std::string(method) + (origin ? " of an item made by " + origin->describe()
                                                            : std::string(" of an item of the product"));
    // Charged to the package whose function it was last time, else to the item's.
    const auto last = idleHooks_.find(item);
    const ScriptOriginPtr expected = last != idleHooks_.end() && last->second.charged ? last->second.charged : origin;
    bool called = false;
    ScriptOriginPtr function;
    ScriptOriginPtr charged = origin;
    const ScriptSchedule::Outcome outcome =
        schedule_.runScheduled(item,
                               expected.get(),
                               label,
                               last != idleHooks_.end() ? std::optional(last->second.took) : std::nullopt,
                               nullptr,
                               kIdleHookPeriod,
                               [&](std::chrono::milliseconds deadline) {
                                   ScriptSchedule::Ran ran;
                                   // What the hook makes belongs to the item's package (or to that
                                   // of its function).
                                   const OriginScope scope(*this, origin);
                                   const CalleeRecord callee(*this);
                                   const auto spentBefore = ScriptSchedule::spent();
                                   {
                                       ScriptLimits::Run run(context_, deadline, label.c_str());
                                       run.stopWhen(schedule_.stopFlag());
                                       ScriptSchedule::quiet(run, deadline);
                                       called = callNamingItsPackage(method, label, origin.get(), [&] {
                                           return ScriptBinding::callMethodIfDefined(context_, nativeObject, method);
                                       });
                                       ScriptSchedule::ended(run, deadline, ran);
                                   }
                                   ran.cost = ScriptSchedule::spent() - spentBefore;
                                   function = callee.origin();
                                   if (function)
                                       charged = function;
                                   ran.charged = charged.get();
                                   return ran;
                               });
    if (outcome.step != ScriptSchedule::Outcome::Step::Ran)
        return false;
    // A run stopped short tells nothing of what the hook costs: what it asks for stays as it was.
    idleHooks_[item] = IdleHook{outcome.cut && last != idleHooks_.end() ? last->second.took : outcome.cost, function};
    if (outcome.endedPackage)
        endTimersOfPackage(charged.get());
    return called;
}

void DukglueContextOwner::forgetTimer(JsTimer* timer)
{
    const std::size_t place = timer->place_;
    if (place >= timers_.size() || timers_[place] != timer)
        return;
    JsTimer* last = timers_.back();
    timers_[place] = last;
    last->place_ = place;
    timers_.pop_back();
}

} // namespace Krv

namespace ScriptBinding {

CalleeScope::CalleeScope(duk_context* ctx, duk_idx_t function)
{
    Krv::DukglueContextOwner* owner = Krv::DukglueContextOwner::ownerOf(ctx);
    if (!owner)
        return;
    // Only the file name the compiler gave: a native, bound or proxied function has none, and a
    // script can neither change a function's nor give one to a function that has it.
    const char* fileName = krv_function_file_name(ctx, function);
    Krv::ScriptOriginPtr origin = fileName ? owner->originOfFileName(fileName) : nullptr;
    if (owner->calleeRecord_)
        owner->calleeRecord_->note(origin);
    if (!origin)
        return;
    owner_ = owner;
    previous_ = std::exchange(owner->origin_, std::move(origin));
}

CalleeScope::~CalleeScope()
{
    if (owner_)
        owner_->origin_ = std::move(previous_);
}

} // namespace ScriptBinding
