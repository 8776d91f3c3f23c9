#pragma once
// The engine's root UI: the root of the scripted front end, whose parameter operations use the
// engine's project. The engine builds it (FrontEndEngine::createFrontEndUi): the content's "ui"
// folders give the style sheet its layers, images and fonts, then "ui/scripts/" and "main();"
// fill it and the controls are bound. It follows the hub's parameter-value and preset-changed
// events, and calls the close hooks when the editor closes. Desktop drops reach the item under
// the drop point as script hooks.
//
// GUI thread only; the hub delivers both events on the main thread.
#include "engine/events/PluginEvents.h"
#include "gui/editor/SampleDropTarget.h"
#include "gui/style/UiFolderLoader.h"
#include "gui/widgets/CustomPluginUI.h"

#include <cstdint>
#include <string>

namespace Krv {

class CustomPluginUiListener;
class FrontEndEngine;
class KrvExpansion;
class KrvProject;

class KrvFrontEndPluginUI : public ItemHookDropTarget<Sunfold::CustomPluginUI> {
public:
    // The content folder the style files, images and scripts come from.
    static constexpr const char* kUiFolder = "ui";
    static constexpr const char* kScriptsFolder = "ui/scripts/";
    static constexpr const char* kMainScript = "main();";
    static constexpr const char* kClosedScript = "whenClosed()";

    KrvFrontEndPluginUI(CustomPluginUiListener* listener, FrontEndEngine& engine);
    // Unsubscribes; its script object lets it go.
    ~KrvFrontEndPluginUI() override;

    // ---- Parameters ----
    // No "parameter": -1. An integer number: that index. A text: the project parameter of that
    // name (an unknown name shows "Error looking up parameter" and gives -1). Anything else,
    // 3.5 included: -1.
    std::int32_t getParameterIndex(const picojson::value& description) const override;
    float getParameterDefault(std::int32_t index) const override;
    // The project's cache from the instrument first, then every bound control.
    void refreshControls() override;
    std::int32_t getNumParameters() const override;
    // The content scripts (with "hasJavascriptSupport"; not those of a content the engine leaves
    // out), the grid off, "main();", the size of the children, then the binding of every
    // registered control. The UI scripts of a content that run past the deadline or leave the
    // heap full end the scripts there: main() does not run (see failedScripts).
    void load(const std::string& folder, const picojson::value& description) override;
    // The content whose UI scripts ended the last load's scripts, else null.
    const KrvExpansion* failedScripts() const { return failedScripts_; }
    // Those scripts were cut while a call waited for something outside them (a server).
    bool failedInWait() const { return failedInWait_; }

    // ---- The content's look ----
    // The style files, images and fonts of every content's "ui" folder, once per content and
    // sheet: a UI built again adds nothing.
    void loadFromFileSystem(KrvProject& project);
    void mergeFileSystemProperties(Sunfold::UiFileSource& files, const std::string& name);
    void registerFileSystemFont(Sunfold::UiFileSource& files, const std::string& name);
    // The same look without a UI (the mini host's colour scheme is asked before any editor
    // opens); the merge check is the UI's.
    static void loadContentStyles(KrvProject& project);
    // The look of an editor with no content (an instance without the product's files): a dark
    // ground behind its notice, where the unstyled one is magenta. Once per sheet.
    static void loadPlainLook();

    // ---- The view ----
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;

    FrontEndEngine& getEngine() const { return engine_; }

private:
    // ---- Hub handlers (main thread) ----
    void parameterChanged(const void* sender, const Sunfold::LocalEvents::ParameterChange& change);
    void presetChanged(const void* sender, void*& argument);
    bool hasScripts() const;

    FrontEndEngine& engine_; // not owned
    PluginEvents* hub_;      // not owned; null without one
    const KrvExpansion* failedScripts_ = nullptr;
    bool failedInWait_ = false;
    // True while the items' "whenPresetChanged" hooks run: a preset change they make does not run
    // them again inside themselves.
    bool inPresetHooks_ = false;
};

} // namespace Krv
