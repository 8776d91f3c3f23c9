#include "StyleTestSupport.h"
