#include "gui/editor/EngineEditor.h"

#include "gui/editor/FrontEndEditor.h"
#include "gui/editor/FrontEndEngine.h"
#include "plugin/vst/AudioEffect.h"

namespace Krv {

bool EngineEditor::open(void* ptr)
{
    auto* engine = dynamic_cast<FrontEndEngine*>(effect);
    // The frame's background and the front end's look are read as they are made.
    if (engine != nullptr)
        engine->loadFrontEndStyles();
    if (!VstEditor::open(ptr))
        return false;
    // An instance that plays nothing says why at every opening (its front end is then empty), as
    // things stand now: what it said at its open, kept for this opening, may no longer hold.
    Sunfold::MessageBoxRequest silence;
    std::string replaced;
    if (engine != nullptr && engine->getSilenceNotice(silence, replaced)) {
        if (!replaced.empty() && replaced != silence.text)
            withdrawMessage(silence.caption, replaced);
        postMessageOnce(silence);
    }
    VSTGUI::CFrame* current = getFrame();
    if (engine == nullptr || current == nullptr)
        return true;
    auto* frontEnd = new FrontEndEditor(*engine);
    if (!current->addView(frontEnd))
        frontEnd->forget();
    return true;
}

FrontEndEditor* EngineEditor::getFrontEnd() const
{
    VSTGUI::CFrame* current = getFrame();
    if (current == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < current->getNbViews(); ++i)
        if (auto* frontEnd = dynamic_cast<FrontEndEditor*>(current->getView(i)))
            return frontEnd;
    return nullptr;
}

} // namespace Krv
