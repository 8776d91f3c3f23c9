#pragma once
// The script members of KrvPlugin (registered by KrvPlugin::registerScriptClass).
#include "engine/plugin/KrvPlugin.h"

#include "duktape.h"
