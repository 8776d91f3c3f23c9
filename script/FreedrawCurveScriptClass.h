#pragma once
// The script members of KrvFreedrawCurve (registered by KrvFreedrawCurve::registerScriptClass).
#include "modules/mod/KrvFreedrawCurve.h"

#include "duktape.h"
