#pragma once
// The script members of KrvExpansion (registered by KrvExpansion::registerScriptClass).
#include "sampler/content/KrvExpansion.h"

#include "duktape.h"
