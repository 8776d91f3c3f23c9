#pragma once
// The script members of FileSystem (registered by FileSystem::registerScriptClass).
#include "sampler/fs/FileSystem.h"

#include "duktape.h"
