#pragma once
// Which package's script made something a context runs later (a timer, a panel item): one context
// runs the scripts of every package of an instance, and what one package schedules is charged to
// it (ScriptSchedule.h), so that ending one package's timers leaves the others' running.
//
// A timer or item belongs to the package of the function that made it: the innermost script
// function running, when it is of a package's script (a package's functions keep the file name
// their script was compiled with, wherever they are called from: a package's main() that the
// editor's "main();" calls, a hook it set on the product's own items, a function of another
// package's); else the package whose script runs: a script of its folders, a firing of one of its
// timers, an idle hook of one of its items, any function of its scripts that native code calls.
// What the product's own scripts make (a host's call, the product's main(), even one a package's
// wrapper of main() calls, a hook of the product's own) belongs to no package.
#include <memory>
#include <string>

namespace Krv {

struct ScriptOrigin {
    // The package as the user knows it (its name and file, see KrvExpansion::describe); empty
    // for none.
    std::string package;
    // The script file that made it ("scripts/a.js"); empty when not made by a file's own run.
    std::string script;

    // "scripts/a.js of the package "X" (X.krvz)", or what of it there is.
    std::string describe() const
    {
        if (package.empty())
            return script;
        if (script.empty())
            return "the package " + package;
        return script + " of the package " + package;
    }
};

// Shared by everything one script run makes; null for no package.
using ScriptOriginPtr = std::shared_ptr<const ScriptOrigin>;

} // namespace Krv
