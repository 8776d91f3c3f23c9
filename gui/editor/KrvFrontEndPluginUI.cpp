#include "gui/editor/KrvFrontEndPluginUI.h"

#include "engine/events/PluginEvents.h"
#include "engine/project/KrvProject.h"
#include "engine/script/ScriptHooks.h"
#include "gui/editor/ContentUiFileSource.h"
#include "gui/editor/CustomPluginUiListener.h"
#include "gui/editor/FrontEndEngine.h"
#include "gui/style/UiFolderLoader.h"
#include "plugin/vst/AudioEffectX.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/FileSystem.h"
#include "script/DukglueContextOwner.h"
#include "script/ScriptLimits.h"

#include <Poco/AutoPtr.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include <cstring>
#include <optional>

namespace Krv {

namespace {

// The sheet the content's look goes into; null when the skin cannot be read.
Sunfold::GuiProperties* styleSheet()
{
    try {
        return Sunfold::GuiProperties::instance();
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

// The UI's merge check, for a look loaded without a UI.
class UiMergeCheck : public Sunfold::GuiProperties::PropertiesMergeChecker {
public:
    bool acceptPropertiesFile(const std::string& baseName) override { return baseName != "mac"; }
};

// Every content of the project with a file system, in project order, with its source.
template <class F>
void forEachContent(KrvProject& project, F&& f)
{
    for (KrvExpansion* content : project.getContents()) {
        if (content == nullptr || content->getFileSystem() == nullptr)
            continue;
        ContentUiFileSource files(*content->getFileSystem());
        f(*content, files);
    }
}

} // namespace

KrvFrontEndPluginUI::KrvFrontEndPluginUI(CustomPluginUiListener* listener, FrontEndEngine& engine)
    : ItemHookDropTarget<Sunfold::CustomPluginUI>(listener, engine.getFrontEndEffect().getAeffect()),
      engine_(engine), hub_(engine.getFrontEndHub())
{
    scriptContext = &engine.getScriptOwner();
    // Its own hooks ("whenAttached", "whenClosed", ...) go through its script context.
    root = this;
    if (hub_ != nullptr) {
        hub_->presetChanged += Poco::delegate(this, &KrvFrontEndPluginUI::presetChanged);
        hub_->parameterChanged += Poco::delegate(this, &KrvFrontEndPluginUI::parameterChanged);
    }
}

KrvFrontEndPluginUI::~KrvFrontEndPluginUI()
{
    if (hub_ != nullptr) {
        hub_->presetChanged -= Poco::delegate(this, &KrvFrontEndPluginUI::presetChanged);
        hub_->parameterChanged -= Poco::delegate(this, &KrvFrontEndPluginUI::parameterChanged);
    }
    // A script may still hold "window": it reaches nothing from now on.
    if (scriptContext != nullptr)
        scriptContext->invalidateObject(static_cast<Sunfold::CustomPanelItem*>(this));
}

bool KrvFrontEndPluginUI::hasScripts() const
{
    return engine_.hasJavascriptSupport() && engine_.getScriptOwner().getContext() != nullptr;
}

// ---- Parameters ----

std::int32_t KrvFrontEndPluginUI::getParameterIndex(const picojson::value& description) const
{
    const picojson::value& parameter = description.get("parameter");
    if (parameter.is<std::int32_t>())
        return parameter.get<std::int32_t>();
    if (parameter.is<std::string>()) {
        KrvProject* project = engine_.getFrontEndProject();
        if (project == nullptr)
            return -1;
        return project->getParameters().findParameter(parameter.get<std::string>());
    }
    return -1;
}

float KrvFrontEndPluginUI::getParameterDefault(std::int32_t index) const
{
    return engine_.getFrontEndParameterDefault(index);
}

void KrvFrontEndPluginUI::refreshControls()
{
    engine_.refreshParameterCache();
    CustomPluginUI::refreshControls();
}

std::int32_t KrvFrontEndPluginUI::getNumParameters() const
{
    KrvProject* project = engine_.getFrontEndProject();
    return project != nullptr ? project->getParameters().getNumParameters() : 0;
}

void KrvFrontEndPluginUI::load(const std::string& folder, const picojson::value& description)
{
    DukglueContextOwner& owner = engine_.getScriptOwner();
    const bool scripts = hasScripts();
    KrvProject* project = engine_.getFrontEndProject();
    {
        // The UI scripts and main() together: the host waits for the editor to open.
        ScriptLimits::Run run(owner.getContext(), ScriptLimits::kOpenTime, "the UI scripts");
        run.noteWhenCutInWait(FrontEndEngine::kCutInWaitNote);
        if (scripts && project != nullptr) {
            for (KrvExpansion* content : project->getContents()) {
                if (content == nullptr || content->getFileSystem() == nullptr || engine_.leavesOutScriptsOf(content))
                    continue;
                owner.runScriptFolder(*content->getFileSystem(), kScriptsFolder, content->describe());
                // The scripts after it would only be abandoned too, or fail for want of memory.
                if (run.expired() || run.heapFull()) {
                    failedScripts_ = content;
                    failedInWait_ = run.cutInWait();
                    break;
                }
            }
        }
        // From here on the children keep the rectangles scripts give them.
        strategy.enabled = false;
        if (scripts && failedScripts_ == nullptr)
            owner.evaluate(kMainScript, std::strlen(kMainScript), "main()");
    }
    sizeToFit();
    CustomPluginUI::load(folder, description);
}

// ---- The content's look ----

void KrvFrontEndPluginUI::loadFromFileSystem(KrvProject& project)
{
    Sunfold::GuiProperties* sheet = styleSheet();
    if (sheet == nullptr)
        return;
    forEachContent(project, [&](KrvExpansion& content, ContentUiFileSource& files) {
        Sunfold::loadFromFileSystem(*sheet, files, content.getPath(), *this, kUiFolder);
    });
}

void KrvFrontEndPluginUI::mergeFileSystemProperties(Sunfold::UiFileSource& files, const std::string& name)
{
    if (Sunfold::GuiProperties* sheet = styleSheet())
        Sunfold::mergeFileSystemProperties(*sheet, files, kUiFolder, name, *this);
}

void KrvFrontEndPluginUI::registerFileSystemFont(Sunfold::UiFileSource& files, const std::string& name)
{
    Sunfold::registerFileSystemFont(files, kUiFolder, name);
}

void KrvFrontEndPluginUI::loadContentStyles(KrvProject& project)
{
    Sunfold::GuiProperties* sheet = styleSheet();
    if (sheet == nullptr)
        return;
    UiMergeCheck check;
    forEachContent(project, [&](KrvExpansion& content, ContentUiFileSource& files) {
        Sunfold::loadFromFileSystem(*sheet, files, content.getPath(), check, kUiFolder);
    });
}

void KrvFrontEndPluginUI::loadPlainLook()
{
    Sunfold::GuiProperties* sheet = styleSheet();
    if (sheet == nullptr || !sheet->markContentMerged("plain look"))
        return;
    Poco::AutoPtr<Sunfold::FileSystemBitmapFixupProperties> look(
        new Sunfold::FileSystemBitmapFixupProperties("ModalBackground.color = #2B2B2BFF\n"));
    sheet->addLayer(look);
}

// ---- The view ----

bool KrvFrontEndPluginUI::attached(VSTGUI::CView* parent)
{
    // Every view's "whenAttached" (and "whenAutomated" of the first values) together: the host
    // waits for the editor to open.
    const ScriptHookBatch hooks(scriptContext, "the editor's opening hooks");
    dropItem = nullptr;
    refreshControls();
    return ItemHookDropTarget<Sunfold::CustomPluginUI>::attached(parent);
}

bool KrvFrontEndPluginUI::removed(VSTGUI::CView* parent)
{
    if (!isAttached())
        return false;
    const VSTGUI::SharedPointer<VSTGUI::CView> keep(this);
    // The hook "whenClosed", the global "whenClosed()" and every view's "whenRemoved" together:
    // the host waits for the editor to close.
    const ScriptHookBatch hooks(scriptContext, "the editor's closing hooks");
    callScriptMethod("whenClosed");
    // Evaluated at every close, also when the scripts define no such function (the evaluation
    // reports it).
    DukglueContextOwner& owner = engine_.getScriptOwner();
    if (owner.getContext() != nullptr)
        owner.evaluate(kClosedScript);
    return ItemHookDropTarget<Sunfold::CustomPluginUI>::removed(parent);
}

// ---- Hub handlers ----

void KrvFrontEndPluginUI::parameterChanged(const void* /*sender*/, const Sunfold::LocalEvents::ParameterChange& change)
{
    setParameterValue(change.get<0>(), change.get<1>());
}

void KrvFrontEndPluginUI::presetChanged(const void* /*sender*/, void*& argument)
{
    const VSTGUI::SharedPointer<VSTGUI::CView> keep(this);
    // A rebuild for a rate, size or oversampling change is told to the scripts once it has ended
    // (the engine raises a preset change then); the views take the new modules at once.
    if (argument != PluginEvents::rebuildNotice() && !inPresetHooks_) {
        inPresetHooks_ = true;
        struct Ended {
            bool& running;
            ~Ended() { running = false; }
        } ended{inPresetHooks_};
        std::optional<PluginEvents::PresetHookRun> run;
        if (hub_ != nullptr)
            run.emplace(*hub_);
        notifyEvent("whenPresetChanged");
    }
    refreshControls();
}

} // namespace Krv
