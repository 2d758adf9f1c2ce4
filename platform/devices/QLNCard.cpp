/*
 * Converts between transport titles and the stored numbers; both directions fall back to single
 * link, so a round trip turns anything unknown into single link.
 */
#include "platform/devices/QLNCard.h"

int QLNCard::QLNVideoTransportFromString(const QString& text)
{
    // Case is ignored but spaces are not trimmed, so "quad link" matches and "QuadLink" does not.
    if (text.compare(QLNVideoTransportQuadLink, Qt::CaseInsensitive) == 0)
        return QLNVideoTransportQuadLinkValue;
    if (text.compare(QLNVideoTransport2si, Qt::CaseInsensitive) == 0)
        return QLNVideoTransport2SI;
    return QLNVideoTransportSingleLinkValue;
}

QString QLNCard::stringFromVideoTransport(int transport)
{
    switch (transport) {
    case QLNVideoTransportQuadLinkValue:
        return QLNVideoTransportQuadLink;
    case QLNVideoTransport2SI:
        return QLNVideoTransport2si;
    default:
        return QLNVideoTransportSingleLink;
    }
}
