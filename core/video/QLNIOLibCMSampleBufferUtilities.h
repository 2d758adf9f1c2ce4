#pragma once
// The media library's name for the sample-buffer helpers: the same implementation.
#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"

using QLNIOLibCMSampleBufferUtilities = QLNRecorderEngineCMSampleBufferUtilities;
