// The delegate's Contour Shuttle side: every change goes to the front window's command set.
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "control/surfaces/ContourShuttleMapping.h"

namespace app
{

const QList<double>& QLNVantrelAppDelegate::contourShuttleJogShuttlePlaybackRates() const
{
    return ContourShuttleMapping::contourShuttleJogShuttlePlaybackRates();
}

// Connection and disconnection change nothing for the operator.
void QLNVantrelAppDelegate::shuttleConnected(ContourShuttleController*) {}

void QLNVantrelAppDelegate::shuttleDisconnected(ContourShuttleController*) {}

void QLNVantrelAppDelegate::shuttleButton(qint32 button, qint32 value)
{
    ContourShuttleMapping::shuttleButton(QLNOperatorCommandRegistry::frontCommandSet(), button, value);
}

void QLNVantrelAppDelegate::shuttleJogWheelDidChangeValueBy(qint32 step)
{
    ContourShuttleMapping::shuttleJogWheelDidChangeValueBy(QLNOperatorCommandRegistry::frontCommandSet(),
                                                           step);
}

void QLNVantrelAppDelegate::shuttleShuttleDidChangeValueTo(qint32 value)
{
    ContourShuttleMapping::shuttleShuttleDidChangeValueTo(QLNOperatorCommandRegistry::frontCommandSet(),
                                                          value);
}

} // namespace app
