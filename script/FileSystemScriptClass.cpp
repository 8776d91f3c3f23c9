/*
 * Pushes the prototype for FileSystem and pops it again, adding no members.
 */
#include "script/FileSystemScriptClass.h"

#include "script/public_util.h"

namespace Krv {

void FileSystem::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(FileSystem));
    duk_pop(ctx);
}

} // namespace Krv
