/*
 * Ties the scripted UI's life to the view's: attaching has the engine build it inside this
 * container, which then takes its size, and removal drops it while the script context can still
 * run its hooks. Between the two, ui_ tells idle and removal whether there is a UI.
 */
#include "gui/editor/FrontEndEditor.h"

#include "gui/editor/FrontEndEngine.h"
#include "gui/widgets/CustomPluginUI.h"
#include "plugin/vst/AudioEffectX.h"
#include "script/DukglueContextOwner.h"

#include <atomic>

namespace Krv {

namespace {

// Release on store and acquire on load: whoever reads the maker also sees what was written before
// it was set.
std::atomic<FrontEndEditor::IoButtonMaker> ioButtonMaker{nullptr};

// Sets the script global "window" to null (main thread; nothing without a context).
void clearWindowGlobal(DukglueContextOwner& owner)
{
    duk_context* ctx = owner.getContext();
    if (ctx == nullptr)
        return;
    duk_push_null(ctx);
    duk_put_global_string(ctx, "window");
}

} // namespace

void FrontEndEditor::setIoButtonMaker(IoButtonMaker maker)
{
    ioButtonMaker.store(maker, std::memory_order_release);
}

FrontEndEditor::IoButtonMaker FrontEndEditor::getIoButtonMaker()
{
    return ioButtonMaker.load(std::memory_order_acquire);
}

FrontEndEditor::FrontEndEditor(FrontEndEngine& engine)
    : Sunfold::NamedContainer<&frontEndEditorClassName>(Sunfold::NamedObject<&frontEndEditorClassName>::getRect()),
      listener_(engine), engine_(engine)
{
}

FrontEndEditor::~FrontEndEditor()
{
    engine_.getScriptOwner().invalidateObject(this);
}

bool FrontEndEditor::attached(VSTGUI::CView* parent)
{
    if (!NamedContainer::attached(parent))
        return false;
    ui_ = engine_.createFrontEndUi(this, &listener_);
    // Without a UI the view still counts as attached, but stays empty and asks for no idle.
    if (ui_ == nullptr)
        return true;
    setWantsIdle(true);
    const VSTGUI::CRect size = ui_->getViewSize();
    VSTGUI::CRect own = getViewSize();
    own.setWidth(size.getWidth());
    own.setHeight(size.getHeight());
    setViewSize(own);
    setMouseableArea(own);
    if (IoButtonMaker maker = getIoButtonMaker())
        maker(*this, engine_.getFrontEndEffect());
    return true;
}

bool FrontEndEditor::removed(VSTGUI::CView* parent)
{
    setWantsIdle(false);
    if (ui_ != nullptr) {
        VSTGUI::CView* ui = ui_;
        // Cleared first, so that getUi() and onIdle() find no UI while removeView runs the close
        // hooks.
        ui_ = nullptr;
        removeView(ui, true);
    }
    const bool done = NamedContainer::removed(parent);
    // Comes after the UI's removal, since its close hooks may still use "window".
    clearWindowGlobal(engine_.getScriptOwner());
    return done;
}

void FrontEndEditor::onIdle()
{
    // The cast also gives null for a null ui_.
    if (auto* ui = dynamic_cast<Sunfold::CustomPluginUI*>(ui_))
        ui->refreshParameterTexts();
}

} // namespace Krv
