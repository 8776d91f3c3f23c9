#pragma once
// The script members of KrvLayer (registered by KrvLayer::registerScriptClass).
#include "engine/layer/KrvLayer.h"

#include "duktape.h"
