/*
 * Registers the product's panel class with the script engine once the engine's own script set-up
 * has run, provided that left a context.
 */
#include "plugin/product/Plinkette.h"

#include "framework/platform/MessageBox.h"
#include "plugin/product/PlinkettePanel.h"
#include "script/public_util.h"

namespace Krv {

Plinkette::Plinkette(audioMasterCallback audioMaster) : EngineVst(audioMaster) {}

Plinkette::~Plinkette() = default;

namespace {

duk_ret_t registerPanel(duk_context* ctx, void*)
{
    PlinkettePanel::registerScriptClass(ctx);
    return 0;
}

} // namespace

void Plinkette::initScript()
{
    EngineVst::initScript();
    duk_context* ctx = getContext();
    if (ctx == nullptr)
        return;
    try {
        // One result is requested, so success and failure both leave exactly one value, undefined
        // or the error, for the single pop.
        if (duk_safe_call(ctx, registerPanel, nullptr, 0, 1) != DUK_EXEC_SUCCESS)
            Sunfold::messageBox("Script Error", duk_safe_to_string(ctx, -1));
        duk_pop(ctx);
    } catch (...) {
        ScriptBinding::dropError();
    }
}

} // namespace Krv
