#include "gui/editor/EngineEditor.h"

namespace Krv {

bool EngineEditor::open(void* ptr)
{
    return VstEditor::open(ptr);
}

} // namespace Krv
