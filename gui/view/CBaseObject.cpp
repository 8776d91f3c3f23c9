/*
 * Deletes an object when its last reference is dropped and answers notify() with kMessageUnknown
 * by default.
 */
#include "gui/view/CBaseObject.h"

namespace VSTGUI {

const char* const kMsgViewSizeChanged = "kMsgViewSizeChanged";

void CBaseObject::forget()
{
    if (--nbReference_ == 0)
        delete this;
}

CMessageResult CBaseObject::notify(CBaseObject* /*sender*/, const char* /*message*/)
{
    return kMessageUnknown;
}

} // namespace VSTGUI
