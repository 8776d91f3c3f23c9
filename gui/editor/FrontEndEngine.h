#pragma once
// What the scripted front end needs of the engine plug-in it shows. The engine plug-in
// (Krv::EngineVst, plugin/engine) implements it; the front end stands below the plug-in layer and
// sees the engine only through this. Main thread only.
#include "framework/platform/MessageBox.h"

#include <cstdint>

class AudioEffectX;

namespace VSTGUI {
class CView;
} // namespace VSTGUI

namespace Krv {

class CustomPluginUiListener;
class DukglueContextOwner;
class FrontEndEditor;
class KrvExpansion;
class KrvProject;
class PluginEvents;

class FrontEndEngine {
public:
    virtual ~FrontEndEngine() = default;

    // Builds the front end's UI (Krv::KrvFrontEndPluginUI) and adds its view to the editor when
    // one is given; the UI's view, or null when the engine has no project yet.
    virtual VSTGUI::CView* createFrontEndUi(FrontEndEditor* editor, CustomPluginUiListener* listener) = 0;

    // Merges the style files of every content's "ui" folder into the style sheet (once per
    // content), so that the frame and the front end find their look when they are made.
    virtual void loadFrontEndStyles() = 0;

    // The VST 2 effect the front end edits.
    virtual AudioEffectX& getFrontEndEffect() = 0;
    // The project (its contents and host parameters); null before the host's open.
    virtual KrvProject* getFrontEndProject() = 0;
    // The hub whose parameter-value and preset-changed events the front end follows.
    virtual PluginEvents* getFrontEndHub() = 0;
    // The owner of the instance's script context (which may have no context).
    virtual DukglueContextOwner& getScriptOwner() = 0;
    // The plug-in description's "hasJavascriptSupport".
    virtual bool hasJavascriptSupport() = 0;
    // True when the instance runs none of the content's scripts, its UI scripts included (it was
    // left out for running past its deadline or filling the script memory, or set aside for the
    // instance after it waited past its deadline for a server); none by default.
    virtual bool leavesOutScriptsOf(const KrvExpansion* /*content*/) { return false; }
    // What a time-out inside such a wait adds to its message: a package cut there is not left out,
    // only set aside for the instance.
    static constexpr const char* kCutInWaitNote = "it runs again at the next open";
    // The project's default value of a host parameter (0 without an instrument).
    virtual float getFrontEndParameterDefault(std::int32_t index) = 0;
    // Reads every host parameter's value back from the active instrument into the cache the
    // host and the controls read.
    virtual void refreshParameterCache() = 0;
    // Why the instance plays nothing (its files missing), as the notice the editor shows at each
    // opening, said as things stand at that opening; false when it plays. `replaces` is the reason
    // the instance gave earlier, at its open ("" for none), which this notice stands in for: things
    // may have changed since, and the editor shows only the notice.
    virtual bool getSilenceNotice(Sunfold::MessageBoxRequest& /*notice*/, std::string& /*replaces*/) { return false; }
};

} // namespace Krv
