#pragma once
// The script members of KrvModulator (registered by KrvModulator::registerScriptClass).
#include "engine/modulator/KrvModulator.h"

#include "duktape.h"
