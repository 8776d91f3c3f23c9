#pragma once
// The script members of Region (registered by Region::registerScriptClass).
#include "sampler/multisample/Region.h"

#include "duktape.h"
