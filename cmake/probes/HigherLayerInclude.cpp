// Compiled by the core's layer tests with the core's include folders: a header of the core
// compiles, one of the engines (a higher layer) is not found.
#include "core/log/QLNLogController.h"
#ifndef VANTREL_PROBE_OWN_LAYER_ONLY
#include "engines/input/QLNVantrelInputEngine.h"
#endif
