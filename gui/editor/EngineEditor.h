#pragma once
// The engine plug-in's editor: the framework editor, made once in the engine plug-in's
// constructor and opened and closed by the host any number of times. Each opening puts a new
// front end (Krv::FrontEndEditor) into the frame, which builds the scripted UI from the content.
// Main thread only.
#include "gui/editor/VstEditor.h"

namespace Krv {

class FrontEndEditor;

class EngineEditor : public Sunfold::VstEditor {
public:
    explicit EngineEditor(AudioEffect* effect) : VstEditor(effect) {}

    bool open(void* ptr) override;

    // The front end in the open frame, else null.
    FrontEndEditor* getFrontEnd() const;
};

} // namespace Krv
