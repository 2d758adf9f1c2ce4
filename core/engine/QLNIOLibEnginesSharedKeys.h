#pragma once
// The reader side's name for the growing file's metadata keys.
#include "core/engine/QLNEnginesSharedKeys.h"

using QLNIOLibEnginesSharedKeys = QLNEnginesSharedKeys;
