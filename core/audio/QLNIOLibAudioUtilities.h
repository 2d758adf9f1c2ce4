#pragma once
// The playout engine's name for the audio-description texts.
#include "core/audio/QLNRecorderEngineAudioUtilities.h"

using QLNIOLibAudioUtilities = QLNRecorderEngineAudioUtilities;
