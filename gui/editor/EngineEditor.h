#pragma once
// The engine plug-in's editor: the framework editor, made once in the engine plug-in's
// constructor and opened and closed by the host any number of times. Its open is the place where
// the scripted front end joins the frame; until the front end exists it opens the bare frame.
// Main thread only.
#include "gui/editor/VstEditor.h"

namespace Krv {

class EngineEditor : public Sunfold::VstEditor {
public:
    explicit EngineEditor(AudioEffect* effect) : VstEditor(effect) {}

    bool open(void* ptr) override;
};

} // namespace Krv
