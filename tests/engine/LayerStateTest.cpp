#include "InstrumentFixture.h"
