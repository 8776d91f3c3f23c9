/*
 * Passes one function pointer between threads through an atomic, so setter and getter need no
 * mutex.
 */
#include "framework/host/IEditedShell.h"

#include <atomic>

namespace Sunfold
{

namespace
{

std::atomic<IEditedShell::StyleColourReader> styleColourReader{nullptr};

} // namespace

void IEditedShell::setStyleColourReader(StyleColourReader reader)
{
    // Release pairs with the getter's acquire: whoever loads this pointer also sees writes made
    // before the store.
    styleColourReader.store(reader, std::memory_order_release);
}

IEditedShell::StyleColourReader IEditedShell::getStyleColourReader()
{
    return styleColourReader.load(std::memory_order_acquire);
}

} // namespace Sunfold
