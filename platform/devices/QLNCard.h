#pragma once
// A video card's link settings. Transport numbers are stored in settings: 2si 0, single link 1,
// quad link 2.
#include <QString>

enum QLNVideoTransport : int {
    QLNVideoTransport2SI = 0,
    QLNVideoTransportSingleLinkValue = 1,
    QLNVideoTransportQuadLinkValue = 2,
};

// The titles of the transports.
inline const QString QLNVideoTransportSingleLink = QStringLiteral("Single Link");
inline const QString QLNVideoTransportQuadLink = QStringLiteral("Quad Link");
inline const QString QLNVideoTransport2si = QStringLiteral("2SI");

class QLNCard
{
public:
    // Single link for unknown text (the transport every card has).
    static int QLNVideoTransportFromString(const QString& text);
    // The single-link title for an unknown number.
    static QString stringFromVideoTransport(int transport);
};
