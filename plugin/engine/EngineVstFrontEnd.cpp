// The engine plug-in's side of the scripted front end: building the UI, and what the UI reads of
// the engine. Main thread only.
#include "plugin/engine/EngineVst.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/host/PluginDescription.h"
#include "framework/thread/MainThread.h"
#include "gui/editor/FrontEndEditor.h"
#include "gui/editor/KrvFrontEndPluginUI.h"
#include "script/public_util.h"

#include <vector>

namespace Krv {

namespace {

// "window" = the UI. Its script object is made on this first set, with the class of its own type
// or, when that has none, of Sunfold::CustomPluginUI.
duk_ret_t setWindowGlobal(duk_context* ctx, void* udata)
{
    ScriptBinding::pushObject(ctx, static_cast<Sunfold::CustomPluginUI*>(static_cast<KrvFrontEndPluginUI*>(udata)));
    duk_put_global_string(ctx, "window");
    return 0;
}

} // namespace

bool EngineVst::hasJavascriptSupport()
{
    Sunfold::PluginDescription* description = getPluginDescription();
    return description != nullptr && description->hasJavascriptSupport();
}

VSTGUI::CView* EngineVst::createFrontEndUi(FrontEndEditor* editor, CustomPluginUiListener* listener)
{
    if (!project_)
        return nullptr;
    KrvFrontEndPluginUI* ui = makeFrontEndUi(listener);
    // A content's UI scripts ran past the deadline or filled the script memory: what they kept
    // would make every later script of the instance fail. That content's scripts are left out (set
    // aside for the instance when they were cut waiting for a server), and the UI is built again
    // on a fresh context (the set-up and the scripts at open run again), once per opening.
    if (const KrvExpansion* failed = ui->failedScripts()) {
        const bool inWait = ui->failedInWait();
        ui->forget();
        setScriptsAside(*failed, inWait);
        initScript();
        ui = makeFrontEndUi(listener);
    }
    if (editor != nullptr && !editor->addView(ui)) {
        ui->forget();
        return nullptr;
    }
    return ui;
}

KrvFrontEndPluginUI* EngineVst::makeFrontEndUi(CustomPluginUiListener* listener)
{
    auto* ui = new KrvFrontEndPluginUI(listener, *this);
    if (duk_context* ctx = getContext(); ctx != nullptr && hasJavascriptSupport()) {
        try {
            if (duk_safe_call(ctx, setWindowGlobal, ui, 0, 1) != DUK_EXEC_SUCCESS)
                ScriptBinding::dropError();
            duk_pop(ctx);
        } catch (...) {
            ScriptBinding::dropError();
        }
    }
    ui->loadFromFileSystem(*project_);
    ui->load(KrvFrontEndPluginUI::kUiFolder, picojson::value());
    return ui;
}

void EngineVst::loadFrontEndStyles()
{
    if (project_)
        KrvFrontEndPluginUI::loadContentStyles(*project_);
    else if (!productFilesRead())
        KrvFrontEndPluginUI::loadPlainLook();
}

float EngineVst::getFrontEndParameterDefault(std::int32_t index)
{
    KrvInstrument* instrument = getInstrument();
    if (!project_ || instrument == nullptr)
        return 0.0f;
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    KrvInstrument::ScopedLock instrumentLock(instrument);
    return project_->getParameters().getParameterDefault(*instrument->getPluginsRegistry(), index);
}

void EngineVst::refreshParameterCache()
{
    KrvInstrument* instrument = getInstrument();
    if (!project_ || instrument == nullptr || !instrument->isPatchRead())
        return;
    // The values the modules hold now (a script may have set them without the map); a parameter
    // whose modules the instrument lacks keeps what the host or a script set. The host hears of
    // each value that changed: it reads the same as the editor shows. Nothing of the sound changes.
    std::vector<float> before(static_cast<std::size_t>(numMirrored_));
    std::vector<float> after(before.size());
    {
        std::lock_guard<std::recursive_mutex> lock(parameterLock_);
        KrvInstrument::ScopedLock instrumentLock(instrument);
        for (int i = 0; i < numMirrored_; ++i)
            before[static_cast<std::size_t>(i)] = hostValues_[i].load(std::memory_order_relaxed);
        project_->getParameters().refreshValues(*instrument->getPluginsRegistry());
        publishParameterValuesLocked();
        for (int i = 0; i < numMirrored_; ++i)
            after[static_cast<std::size_t>(i)] = hostValues_[i].load(std::memory_order_relaxed);
    }
    for (int i = 0; i < numMirrored_; ++i)
        if (after[static_cast<std::size_t>(i)] != before[static_cast<std::size_t>(i)])
            automateHost(i, after[static_cast<std::size_t>(i)]);
}

bool EngineVst::getColorScheme(std::int32_t colours[3])
{
    if (Sunfold::MainThread::isMainThread())
        loadFrontEndStyles();
    return VstPlugin::getColorScheme(colours);
}

} // namespace Krv
