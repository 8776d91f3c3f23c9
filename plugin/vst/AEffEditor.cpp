/*
 * Answers that no view exists, though open() keeps the window for isOpen().
 */
#include "plugin/vst/AEffEditor.h"

bool AEffEditor::getRect(ERect** rect)
{
    if (rect != nullptr)
        *rect = nullptr;
    return false;
}

bool AEffEditor::open(void* ptr)
{
    systemWindow = ptr;
    return false;
}
