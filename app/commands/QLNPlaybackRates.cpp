/*
 * Finds the neighbouring rate in a fixed, ascending table and turns shuttle positions into a
 * playlist switch or a rate. The step functions keep no state; the shuttle function reads and
 * updates the state its caller passes in, and leaves carrying out the outcome to that caller.
 */
#include "app/commands/QLNPlaybackRates.h"

#include <algorithm>
#include <cmath>

namespace QLNPlaybackRates
{

const QList<double>& enginePlaybackRates()
{
    // Must stay ascending, because both step functions return the first match of their scan. Rest
    // sits at index 13, with 13 rates on either side.
    static const QList<double> rates{-128,  -64,  -32,   -16,   -8, -4,   -2,   -1,  -0.75,
                                     -0.66, -0.5, -0.33, -0.25, 0,  0.25, 0.33, 0.5, 0.66,
                                     0.75,  1,    2,     4,     8,  16,   32,   64,  128};
    return rates;
}

namespace
{
bool eligibleRate(double rate, bool ignoreSlow)
{
    return !ignoreSlow || rate == 0 || std::fabs(rate) >= 1;
}
} // namespace

double nextPlaybackRate(double current, bool ignoreSlowMotionRates,
                        bool skipIntermediatesValuesWhenChangingDirection)
{
    const QList<double>& rates = enginePlaybackRates();
    if (skipIntermediatesValuesWhenChangingDirection)
        current = std::max(0.0, current);
    // The comparison is strict, so a rate outside the table also moves on: 1.5 gives 2.
    for (double rate : rates) {
        if (eligibleRate(rate, ignoreSlowMotionRates) && rate > current)
            return rate;
    }
    return rates.last();
}

double previousPlaybackRate(double current, bool ignoreSlowMotionRates,
                            bool skipIntermediatesValuesWhenChangingDirection)
{
    const QList<double>& rates = enginePlaybackRates();
    if (skipIntermediatesValuesWhenChangingDirection)
        current = std::min(0.0, current);
    // Scans from the fast end down, so the first match is the nearest slower rate: 1.5 gives 1.
    for (auto it = rates.crbegin(); it != rates.crend(); ++it) {
        if (eligibleRate(*it, ignoreSlowMotionRates) && *it < current)
            return *it;
    }
    return rates.first();
}

ShuttleOutcome shuttleValueChangedTo(ShuttleState& state, qint32 value, const QList<double>& rates,
                                     QLNFocusLocation focus, bool viewersAreFirstResponder, bool engineIsLive)
{
    ShuttleOutcome outcome;
    if (value == state.previousShuttleValue)
        return outcome;
    if (focus == QLNFocusLocation::Playlist) {
        // One full turn switches one playlist; the shuttle comes back within +-3 before the next.
        if (value >= -3 && value <= 3) {
            // Rearms both directions. Without this, going from 5 to 6 would be the only kind of
            // move left: no second switch the same way.
            state.previousShuttlePosition = 0;
        } else if (value >= 4 && state.previousShuttlePosition <= 0) {
            outcome.kind = ShuttleOutcome::ShowNextPlaylist;
            state.previousShuttlePosition = 1;
        } else if (value <= -4 && state.previousShuttlePosition >= 0) {
            outcome.kind = ShuttleOutcome::ShowPreviousPlaylist;
            state.previousShuttlePosition = -1;
        }
    } else if (viewersAreFirstResponder && !rates.isEmpty()) {
        // A forward shuttle turning back towards rest while live keeps the rate.
        if (value < 0 || value >= state.previousShuttleValue || !engineIsLive) {
            const qint64 count = rates.size();
            // Widened to 64 bits so the sum can't overflow. With 27 rates, 3 gives index 16, and
            // -20 gives -7, clamped to 0.
            const qint64 index = std::clamp<qint64>(count / 2 + qint64(value), 0, count - 1);
            outcome.kind = ShuttleOutcome::ApplyRate;
            outcome.rate = rates.at(index);
        }
    }
    // Stored even when nothing was done, so live moves from 5 to 3 to 4 keep the rate at 3 and
    // apply one at 4.
    state.previousShuttleValue = value;
    return outcome;
}

} // namespace QLNPlaybackRates
