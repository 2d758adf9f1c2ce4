#pragma once
// The graphics items' name for the image helpers: the same implementation.
#include "core/video/QLNRecorderEngineCGImageUtil.h"

using QLNIOLibCGImageUtil = QLNRecorderEngineCGImageUtil;
