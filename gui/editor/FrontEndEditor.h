#pragma once
// The front end's place in the editor frame: a container of the style class "frontEndEditor"
// that builds the engine's scripted UI when it is attached and drops it when it is removed. In
// the maker's mini host it also shows the I/O popup button. Made at each editor opening
// (Krv::EngineEditor::open). GUI thread only.
#include "gui/editor/CustomPluginUiListener.h"
#include "gui/style/StyleNames.h"
#include "gui/view/CBaseObject.h"
#include "gui/widgets/NamedContainer.h"

class AudioEffectX;

namespace VSTGUI {
class CViewContainer;
} // namespace VSTGUI

namespace Krv {

class FrontEndEngine;

class FrontEndEditor : public Sunfold::NamedContainer<&frontEndEditorClassName> {
public:
    // What adds the I/O popup button to the front end when the host is the mini host (answering
    // "isKrvHost"); the product installs Krv::addIoPopupButton. The button, or null.
    using IoButtonMaker = VSTGUI::CView* (*)(VSTGUI::CViewContainer& frontEnd, AudioEffectX& plugin);
    static void setIoButtonMaker(IoButtonMaker maker);
    static IoButtonMaker getIoButtonMaker();

    // The class rectangle, the class look, no UI yet.
    explicit FrontEndEditor(FrontEndEngine& engine);
    // Its script object, if a script made one, lets it go.
    ~FrontEndEditor() override;

    // Builds the UI and takes its size; under the mini host, adds the I/O popup button.
    bool attached(VSTGUI::CView* parent) override;
    // Drops the UI (which calls the close hooks); "window" becomes null.
    bool removed(VSTGUI::CView* parent) override;
    // The editor's idle: the UI's parameter displayers show their parameters' texts as they are now.
    void onIdle() override;

    // The UI's view while attached, else null.
    VSTGUI::CView* getUi() const { return ui_; }
    FrontEndEngine& getEngine() const { return engine_; }
    CustomPluginUiListener& getListener() { return listener_; }

private:
    CustomPluginUiListener listener_;
    VSTGUI::CView* ui_ = nullptr; // owned through the children
    FrontEndEngine& engine_;      // not owned
};

} // namespace Krv
