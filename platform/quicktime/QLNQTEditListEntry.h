#pragma once
// One edit: a span of the track (in the movie time scale) showing media from mediaTime (in the
// media time scale, -1 for an empty edit) at mediaRate.
#include <QtGlobal>

class QLNQTEditListEntry
{
public:
    QLNQTEditListEntry() = default;
    QLNQTEditListEntry(quint64 trackDuration, qint64 mediaTime, double mediaRate)
        : m_trackDuration(trackDuration), m_mediaTime(mediaTime), m_mediaRate(mediaRate)
    {
    }
    quint64 trackDuration() const { return m_trackDuration; }
    void setTrackDuration(quint64 v) { m_trackDuration = v; }
    qint64 mediaTime() const { return m_mediaTime; }
    void setMediaTime(qint64 v) { m_mediaTime = v; }
    double mediaRate() const { return m_mediaRate; }
    void setMediaRate(double v) { m_mediaRate = v; }
    bool operator==(const QLNQTEditListEntry&) const = default;

private:
    quint64 m_trackDuration = 0;
    qint64 m_mediaTime = 0;
    double m_mediaRate = 1.0;
};
