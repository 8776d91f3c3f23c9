// The script reference (docs/script-api.md) against what the product's script context registers:
// the product plug-in is opened on a content without scripts, and every global, class prototype
// and member its set-up made is read back out of the Duktape heap (the prototypes the binding
// keeps in the heap's stash, whatever registered them) and compared with the reference's headings
// and tables, both ways. A member registered and not described, or described and not registered,
// fails by its name; so does a member whose kind (method, property, read-only property,
// constructor) or argument count differs.
//
// The reference's format (its "How to read this reference" says it for authors):
// - a class is a level-2 heading holding one name in backticks: the constructor scripts call, the
//   global that holds the object, or else the native class; "## Globals" holds the globals;
// - "Based on `X`." under the heading names its base class, as X names a class heading;
// - a member is a table row whose first cell is its name in backticks, the second its kind, the
//   third its arguments in parentheses (methods, constructors, functions), then what it answers.
#include "plugin/engine/EngineVst.h"

#include "engine/project/KrvProject.h"
#include "framework/thread/MainThread.h"
#include "plugin/product/Plinkette.h"
#include "script/ScriptLimits.h"
#include "script/detail_types.h"
#include "script/register_property.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ShellTest;

constexpr char kGlobals[] = "Globals";

struct Member {
    std::string kind;
    // The arguments of a method, constructor or function; -1 for the others.
    int arity = -1;

    std::string describe() const
    {
        return kind + (arity >= 0 ? ", " + std::to_string(arity) + " argument" + (arity == 1 ? "" : "s") : "");
    }
};

struct ScriptClass {
    std::string base;
    std::map<std::string, Member> members;
};

using Api = std::map<std::string, ScriptClass>;

// ---- What the context registers ----

std::string demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// The own property names of the object at idx, non-enumerable ones too, hidden ones not.
std::vector<std::string> ownNames(duk_context* ctx, duk_idx_t idx)
{
    std::vector<std::string> names;
    duk_enum(ctx, idx, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    while (duk_next(ctx, -1, 0)) {
        names.emplace_back(duk_get_string(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return names;
}

// The argument count a native function was pushed with.
int arityOf(duk_context* ctx, duk_idx_t idx)
{
    duk_get_prop_string(ctx, idx, "length");
    const int arity = duk_get_int(ctx, -1);
    duk_pop(ctx);
    return arity;
}

// The type record of the value at idx when it is a prototype of the binding, else null.
const ScriptBinding::TypeRecord* recordOf(duk_context* ctx, duk_idx_t idx)
{
    if (!duk_is_object(ctx, idx))
        return nullptr;
    duk_get_prop_string(ctx, idx, ScriptBinding::HiddenKey::typeInfo);
    const auto* record = static_cast<const ScriptBinding::TypeRecord*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    return record;
}

// The member at `name` of the prototype at idx.
Member memberOf(duk_context* ctx, duk_idx_t idx, const std::string& name)
{
    idx = duk_normalize_index(ctx, idx);
    duk_push_string(ctx, name.c_str());
    duk_get_prop_desc(ctx, idx, 0);
    Member member;
    if (duk_get_prop_string(ctx, -1, "get")) {
        duk_get_prop_string(ctx, -2, "set");
        const bool readOnly = duk_get_c_function(ctx, -1) == &ScriptBinding::throwNoAccessor;
        member.kind = readOnly ? "read-only property" : "property";
        duk_pop(ctx);
    } else {
        duk_get_prop_string(ctx, -2, "value");
        if (duk_is_function(ctx, -1)) {
            member.kind = "method";
            member.arity = arityOf(ctx, -1);
        } else {
            member.kind = "value";
        }
        duk_pop(ctx);
    }
    duk_pop_2(ctx);
    return member;
}

// The global names of a heap with nothing registered: the language's own.
std::set<std::string> builtInGlobals()
{
    duk_context* ctx = Krv::ScriptLimits::createHeap([](void*, const char*) { std::abort(); });
    duk_push_global_object(ctx);
    const std::vector<std::string> names = ownNames(ctx, -1);
    duk_pop(ctx);
    Krv::ScriptLimits::destroyHeap(ctx);
    return {names.begin(), names.end()};
}

// Everything the context's set-up registered, but the globals named by host parameter ids.
Api registeredApi(duk_context* ctx, const std::set<std::string>& parameterIds)
{
    Api api;
    ScriptClass& globals = api[kGlobals];
    // A class is known to scripts by its constructor, else by the global holding its object.
    std::map<const ScriptBinding::TypeRecord*, std::pair<std::string, int>> constructors;
    std::map<const ScriptBinding::TypeRecord*, std::string> objects;
    const std::set<std::string> builtIn = builtInGlobals();
    duk_push_global_object(ctx);
    for (const std::string& name : ownNames(ctx, -1)) {
        if (builtIn.contains(name) || parameterIds.contains(name))
            continue;
        duk_get_prop_string(ctx, -1, name.c_str());
        if (duk_is_function(ctx, -1)) {
            duk_get_prop_string(ctx, -1, "prototype");
            if (const ScriptBinding::TypeRecord* record = recordOf(ctx, -1))
                constructors[record] = {name, arityOf(ctx, -2)};
            else
                globals.members[name] = {"function", arityOf(ctx, -2)};
            duk_pop(ctx);
        } else {
            // A native object, or null for one that comes later ("window").
            if (duk_is_object(ctx, -1)) {
                duk_get_prototype(ctx, -1);
                if (const ScriptBinding::TypeRecord* record = recordOf(ctx, -1))
                    objects[record] = name;
                duk_pop(ctx);
            }
            globals.members[name] = {duk_is_object(ctx, -1) || duk_is_null(ctx, -1) ? "object" : "value"};
        }
        duk_pop(ctx);
    }
    duk_pop(ctx);

    const auto keyOf = [&](const ScriptBinding::TypeRecord* record) {
        if (const auto made = constructors.find(record); made != constructors.end())
            return made->second.first;
        if (const auto held = objects.find(record); held != objects.end())
            return held->second;
        return demangle(record->type.name());
    };
    ScriptBinding::PrototypeRegistry::pushPrototypeArray(ctx);
    const auto count = static_cast<duk_uarridx_t>(duk_get_length(ctx, -1));
    for (duk_uarridx_t i = 0; i < count; ++i) {
        duk_get_prop_index(ctx, -1, i);
        const ScriptBinding::TypeRecord* record = ScriptBinding::PrototypeRegistry::requireRecord(ctx, -1);
        ScriptClass& scriptClass = api[keyOf(record)];
        if (record->base)
            scriptClass.base = keyOf(record->base);
        for (const std::string& name : ownNames(ctx, -1))
            scriptClass.members[name] = memberOf(ctx, -1, name);
        if (const auto made = constructors.find(record); made != constructors.end())
            scriptClass.members[made->second.first] = {"constructor", made->second.second};
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return api;
}

// ---- What the reference says ----

std::vector<std::string> cellsOf(const std::string& row)
{
    std::vector<std::string> cells;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');
    while (std::getline(in, cell, '|')) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
    }
    return cells;
}

// The texts between backticks.
std::vector<std::string> quotedNames(const std::string& text)
{
    std::vector<std::string> names;
    for (std::size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
        const std::size_t close = text.find('`', open + 1);
        if (close == std::string::npos)
            break;
        names.push_back(text.substr(open + 1, close - open - 1));
        open = close;
    }
    return names;
}

// The number of names inside the leading parentheses of "(a, b) -> text"; -1 without them.
int arityIn(const std::string& arguments)
{
    if (arguments.empty() || arguments[0] != '(')
        return -1;
    const std::string inside = arguments.substr(1, arguments.find(')') - 1);
    if (inside.find_first_not_of(' ') == std::string::npos)
        return 0;
    int names = 1;
    for (char c : inside)
        names += c == ',' ? 1 : 0;
    return names;
}

struct Reference {
    Api api;
    std::vector<std::string> faults;
};

Reference readReference(const std::string& path)
{
    Reference reference;
    std::ifstream in(path);
    if (!in) {
        reference.faults.push_back("cannot read " + path);
        return reference;
    }
    ScriptClass* current = nullptr;
    std::string currentName;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.rfind("## ", 0) == 0) {
            const std::vector<std::string> names = quotedNames(line);
            current = nullptr;
            if (line == std::string("## ") + kGlobals)
                currentName = kGlobals;
            else if (names.size() == 1)
                currentName = names[0];
            else if (names.empty())
                continue;
            else {
                reference.faults.push_back(where + "a class heading names one class in backticks");
                continue;
            }
            if (reference.api.contains(currentName))
                reference.faults.push_back(where + currentName + " has a second heading");
            current = &reference.api[currentName];
        } else if (current && line.rfind("Based on ", 0) == 0) {
            const std::vector<std::string> names = quotedNames(line);
            if (names.size() == 1)
                current->base = names[0];
            else
                reference.faults.push_back(where + "\"Based on\" names one class in backticks");
        } else if (current && line.rfind("| `", 0) == 0) {
            const std::vector<std::string> cells = cellsOf(line);
            const std::vector<std::string> names = quotedNames(cells[0]);
            if (cells.size() < 4 || names.size() != 1) {
                reference.faults.push_back(where + "a member row is | `name` | kind | arguments | ... |");
                continue;
            }
            const std::string& kind = cells[1];
            const bool called = kind == "method" || kind == "constructor" || kind == "function";
            const int arity = arityIn(cells[2]);
            if (called && arity < 0)
                reference.faults.push_back(where + names[0] + ": a " + kind + "'s arguments are in parentheses");
            if (current->members.contains(names[0]))
                reference.faults.push_back(where + currentName + "." + names[0] + " has a second row");
            current->members[names[0]] = Member{kind, called ? arity : -1};
        }
    }
    return reference;
}

// ---- Comparison ----

// What the registered side has that the reference lacks or describes otherwise, and what the
// reference names that is not registered.
std::vector<std::string> differences(const Api& registered, const Api& described)
{
    std::vector<std::string> faults;
    for (const auto& [key, scriptClass] : registered) {
        const auto found = described.find(key);
        if (found == described.end()) {
            faults.push_back("registered, missing from the reference: the class " + key +
                             (scriptClass.base.empty() ? "" : " (based on " + scriptClass.base + ")"));
            continue;
        }
        if (found->second.base != scriptClass.base)
            faults.push_back(key + " is based on " + (scriptClass.base.empty() ? "no class" : scriptClass.base) +
                             ", the reference says " + (found->second.base.empty() ? "none" : found->second.base));
        for (const auto& [name, member] : scriptClass.members) {
            const auto row = found->second.members.find(name);
            if (row == found->second.members.end())
                faults.push_back("registered, missing from the reference: " + key + "." + name + " (" +
                                 member.describe() + ")");
            else if (row->second.kind != member.kind || row->second.arity != member.arity)
                faults.push_back(key + "." + name + " is registered as " + member.describe() + ", the reference says " +
                                 row->second.describe());
        }
    }
    for (const auto& [key, scriptClass] : described) {
        const auto found = registered.find(key);
        if (found == registered.end()) {
            faults.push_back("named in the reference, not registered: the class " + key);
            continue;
        }
        for (const auto& [name, member] : scriptClass.members)
            if (!found->second.members.contains(name))
                faults.push_back("named in the reference, not registered: " + key + "." + name);
    }
    return faults;
}

std::string lines(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const std::string& text : texts)
        joined += "\n  " + text;
    return joined;
}

class ScriptReference : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        // A content without scripts: the context holds what the product registers, nothing that
        // a package's script adds.
        std::filesystem::copy_file(ENGINE_FIXTURE_ARCHIVE, folder + "Plinkette 2.krvz");
    }

    // The product plug-in, opened as a host opens it.
    Krv::EngineVst* openProduct()
    {
        Krv::EngineVst* engine = nullptr;
        {
            Sunfold::MainThread::Lock lock;
            engine = new Krv::Plinkette(&testHost);
        }
        open_.push_back(engine->getAeffect());
        start(engine->getAeffect());
        return engine;
    }

    static std::set<std::string> parameterIds(Krv::EngineVst* engine)
    {
        std::set<std::string> ids;
        const Krv::KrvProject::Parameters& map = engine->getProject()->getParameters();
        for (int i = 0; i < map.getNumParameters(); ++i)
            ids.insert(map.getParameterId(i));
        return ids;
    }
};

TEST_F(ScriptReference, NamesEveryRegisteredClassAndMemberAndNothingElse)
{
    Krv::EngineVst* engine = openProduct();
    Api registered;
    {
        Sunfold::MainThread::Lock lock;
        registered = registeredApi(engine->getContext(), parameterIds(engine));
    }
    ASSERT_TRUE(registered.contains("Krv::KrvPlugin")) << "the walk finds the module class";
    ASSERT_TRUE(registered[kGlobals].members.contains("plugin"));

    const Reference reference = readReference(SCRIPT_API_REFERENCE);
    EXPECT_TRUE(reference.faults.empty()) << "docs/script-api.md:" << lines(reference.faults);
    const std::vector<std::string> faults = differences(registered, reference.api);
    EXPECT_TRUE(faults.empty()) << "docs/script-api.md and the registrations differ:" << lines(faults);
}

} // namespace
