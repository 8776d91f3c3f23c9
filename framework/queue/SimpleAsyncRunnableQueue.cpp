/*
 * Tells the user, through messageBox, that a deferred call to the audio thread was dropped.
 */
#include "framework/queue/SimpleAsyncRunnableQueue.h"

#include "framework/platform/MessageBox.h"

namespace Sunfold {

void reportDroppedAudioThreadCall()
{
    messageBox("Korvu Engine", "The audio thread did not take a deferred call in time; the call was dropped.");
}

} // namespace Sunfold
