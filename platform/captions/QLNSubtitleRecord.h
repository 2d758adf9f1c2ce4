#pragma once
// One subtitle: its text (lines separated by '\n') and the time it is shown, in seconds from the
// start of the media. Records are shared between the session, the packetizer and the readers;
// change the times before handing a record on, not while a packetizer uses it.
#include <QMetaType>
#include <QString>
#include <memory>

class QLNSubtitleRecord;
using QLNSubtitleRecordRef = std::shared_ptr<QLNSubtitleRecord>;

class QLNSubtitleRecord
{
public:
    QLNSubtitleRecord(QString text = QString(), double startTimeInSeconds = 0.0,
                      double endTimeInSeconds = 0.0);
    static QLNSubtitleRecordRef create(const QString& text, double start, double end)
    {
        return std::make_shared<QLNSubtitleRecord>(text, start, end);
    }

    // The plain text (no styling is kept).
    const QString& attributedString() const { return m_text; }
    void setAttributedString(const QString& text) { m_text = text; }
    double startTimeInSeconds() const { return m_start; }
    void setStartTimeInSeconds(double seconds) { m_start = seconds; }
    double endTimeInSeconds() const { return m_end; }
    void setEndTimeInSeconds(double seconds) { m_end = seconds; }

    // The CEA-608 pairs (one per frame) that load and show the record as a pop-on caption.
    int numberOfCEA608Packets() const;
    // Shown at t: start <= t < end.
    bool isShownAtTime(double seconds) const { return seconds >= m_start && seconds < m_end; }

private:
    QString m_text;
    double m_start;
    double m_end;
};

Q_DECLARE_METATYPE(QLNSubtitleRecordRef)
