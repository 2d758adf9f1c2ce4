#pragma once
// How the application maps the Contour Shuttle onto the operator commands of the front window.
// A null command set (no session open) does nothing.
#include <QList>

class QLNOperatorCommandSet;

namespace ContourShuttleMapping
{

// One rate per ring position, -7 first.
const QList<double>& contourShuttleJogShuttlePlaybackRates();

// Only presses act; the focus decides for the playlist and the browser.
void shuttleButton(QLNOperatorCommandSet* window, qint32 button, qint32 value);
void shuttleJogWheelDidChangeValueBy(QLNOperatorCommandSet* window, qint32 step);
void shuttleShuttleDidChangeValueTo(QLNOperatorCommandSet* window, qint32 value);

} // namespace ContourShuttleMapping
