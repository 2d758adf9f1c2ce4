/*
 * Holds a subtitle's text and times as given, and counts its CEA-608 pairs by encoding the text on
 * each call.
 */
#include "platform/captions/QLNSubtitleRecord.h"

#include "platform/captions/QLNCEA608Encoder.h"

QLNSubtitleRecord::QLNSubtitleRecord(QString text, double startTimeInSeconds, double endTimeInSeconds)
    : m_text(std::move(text)), m_start(startTimeInSeconds), m_end(endTimeInSeconds)
{
}

int QLNSubtitleRecord::numberOfCEA608Packets() const
{
    return int(QLNCEA608Encoder::popOnPairs(m_text).size());
}
