#pragma once
// The rate steps and the shuttle rule of the operator commands, as plain functions so that every
// surface and the tests share one definition.
#include <QList>
#include <QtGlobal>

#include "app/commands/QLNFocusLocation.h"

namespace QLNPlaybackRates
{

// The 27 rates the steps move through, fastest reverse first; 0.66 and 0.33 exactly as written.
const QList<double>& enginePlaybackRates();

// The first rate of the table faster than `current` (a slow-motion rate is skipped when
// `ignoreSlowMotionRates`; a reverse rate counts as 0 when `skipIntermediates`), else 128.
double nextPlaybackRate(double current, bool ignoreSlowMotionRates,
                        bool skipIntermediatesValuesWhenChangingDirection);
// The mirror: the first rate slower than `current`, else -128.
double previousPlaybackRate(double current, bool ignoreSlowMotionRates,
                            bool skipIntermediatesValuesWhenChangingDirection);

struct ShuttleState {
    qint32 previousShuttleValue = 0;
    // -1, 0 or 1: which way the shuttle last switched playlists while the playlist held the focus.
    qint32 previousShuttlePosition = 0;
};

struct ShuttleOutcome {
    enum Kind { Nothing, ShowNextPlaylist, ShowPreviousPlaylist, ApplyRate };
    Kind kind = Nothing;
    double rate = 0;
};

// One shuttle position: what to do and the new state. `rates` is the caller's list with its rest
// rate in the middle; the index is clamped into the list at both ends.
ShuttleOutcome shuttleValueChangedTo(ShuttleState& state, qint32 value, const QList<double>& rates,
                                     QLNFocusLocation focus, bool viewersAreFirstResponder,
                                     bool engineIsLive);

} // namespace QLNPlaybackRates
