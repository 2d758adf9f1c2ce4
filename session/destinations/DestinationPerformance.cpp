/*
 * Turns the two public resets into one pass over the setters, so a repeated reset emits nothing;
 * clearValues leaves the warning flag alone.
 */
#include "session/destinations/DestinationPerformance.h"

void DestinationPerformance::setFigures(double value)
{
    setFileWritersSpeed(value);
    setFileWritersBuffer(value);
    setEncoderSpeed(value);
    setEncoderBuffer(value);
    setFileWritersRequiredSpeed(value);
    setFileWritersRequiredSpeedAsString(QStringLiteral("N/A"));
}

void DestinationPerformance::clearValues()
{
    setFigures(0);
}

void DestinationPerformance::clearPeakValues()
{
    setHasWarningMessage(false);
    setFigures(-1.0);
}
