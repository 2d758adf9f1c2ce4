#pragma once
// What a session's exports read of clips, playlist items and export locations, and the lists it
// hands the export queue. The engines subsystem fills clips and items in; subsystem 10 its
// locations and the queue.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/devices/QLNTimeValue.h"

class MovieExportSession;
class QLNVantrelInputEngine;
class QLNVantrelSession;

// The reader of an input's recording file (the growing-file reader of the engines).
class QLNEngineFileReader : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual QUrl fileURL() const = 0;
    // The recording's one-second block size and header size, as the recorded-clip reader takes
    // them; 0 when unknown (the reader then reads the file's own metadata).
    virtual uint64_t bytesPerSecond() const { return 0; }
    virtual uint64_t usedHeaderSize() const { return 0; }
};

// A clip (in and out point on the session's time line) or a one-point marker.
class ClipMarkerInfo
{
public:
    virtual ~ClipMarkerInfo() = default;

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    // Session time stamps, seconds.
    double inPoint() const { return m_inPoint; }
    void setInPoint(double seconds) { m_inPoint = seconds; }
    double outPoint() const { return m_outPoint; }
    void setOutPoint(double seconds) { m_outPoint = seconds; }
    std::optional<QLNTimeValue> inPointSMPTETime() const { return m_inTC; }
    void setInPointSMPTETime(std::optional<QLNTimeValue> tc) { m_inTC = tc; }
    std::optional<QLNTimeValue> outPointSMPTETime() const { return m_outTC; }
    void setOutPointSMPTETime(std::optional<QLNTimeValue> tc) { m_outTC = tc; }
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    bool isMarker() const { return m_isMarker; }
    void setIsMarker(bool marker) { m_isMarker = marker; }
    // Answered by the engines' clips; a bare entry has no identity, session or input.
    virtual QString uniqueID() const { return QString(); }
    virtual QLNVantrelSession* session() const { return nullptr; }
    virtual QString defaultInputUniqueID() const { return QString(); }
    std::shared_ptr<MovieExportSession> movieExportSession() const { return m_exportSession; }
    virtual void setMovieExportSession(std::shared_ptr<MovieExportSession> s)
    {
        m_exportSession = std::move(s);
    }

private:
    QString m_name;
    double m_inPoint = 0;
    double m_outPoint = 0;
    std::optional<QLNTimeValue> m_inTC;
    std::optional<QLNTimeValue> m_outTC;
    double m_duration = 0;
    bool m_isMarker = false;
    std::shared_ptr<MovieExportSession> m_exportSession;
};

// An item of a playlist: a media file (external) unless it is a VantrelPlaylistItem of type 1.
class PlaylistItem
{
public:
    virtual ~PlaylistItem() = default;
    // A recorded clip of the session (VantrelPlaylistItem) rather than a media file.
    virtual bool isVantrelPlaylistItem() const { return false; }

    int64_t type() const { return m_type; }
    void setType(int64_t type) { m_type = type; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString uniqueID() const { return m_uniqueID; }
    void setUniqueID(const QString& id) { m_uniqueID = id; }
    virtual QUrl fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& url) { m_fileURL = url; }
    std::optional<QLNTimeValue> inPointSMPTETime() const { return m_inTC; }
    void setInPointSMPTETime(std::optional<QLNTimeValue> tc) { m_inTC = tc; }
    std::optional<QLNTimeValue> outPointSMPTETime() const { return m_outTC; }
    void setOutPointSMPTETime(std::optional<QLNTimeValue> tc) { m_outTC = tc; }
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    // Within the media (seconds from its start).
    virtual double inPointInSeconds() const { return m_inSeconds; }
    void setInPointInSeconds(double s) { m_inSeconds = s; }
    virtual double outpointInSeconds() const { return m_outSeconds; }
    void setOutpointInSeconds(double s) { m_outSeconds = s; }
    double definedRate() const { return m_rate; }
    void setDefinedRate(double rate) { m_rate = rate; }
    // A recorded clip's input and session time stamps (seconds); none for a media file.
    virtual QLNVantrelInputEngine* input() const { return nullptr; }
    virtual double inPointTimeStamp() const { return 0; }
    virtual double outPointTimeStamp() const { return 0; }

private:
    int64_t m_type = 0;
    QString m_name;
    QString m_uniqueID;
    QUrl m_fileURL;
    std::optional<QLNTimeValue> m_inTC;
    std::optional<QLNTimeValue> m_outTC;
    double m_duration = 0;
    double m_inSeconds = 0;
    double m_outSeconds = 0;
    double m_rate = 1.0;
};

class VantrelPlaylistItem : public PlaylistItem
{
public:
    VantrelPlaylistItem() { setType(1); }
    bool isVantrelPlaylistItem() const override { return true; }
    QLNVantrelInputEngine* input() const override { return m_input; }
    void setInput(QLNVantrelInputEngine* engine) { m_input = engine; }
    // Session time stamps, seconds.
    double inPointTimeStamp() const override { return m_inTimeStamp; }
    void setInPointTimeStamp(double s) { m_inTimeStamp = s; }
    double outPointTimeStamp() const override { return m_outTimeStamp; }
    void setOutPointTimeStamp(double s) { m_outTimeStamp = s; }

private:
    QLNVantrelInputEngine* m_input = nullptr;
    double m_inTimeStamp = 0;
    double m_outTimeStamp = 0;
};

// Where and how clips are exported (subsystem 10).
class ExportLocation
{
public:
    virtual ~ExportLocation() = default;
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    // Seconds of material kept before the in point and after the out point.
    double handlesAtBeginning() const { return m_handlesAtBeginning; }
    void setHandlesAtBeginning(double s) { m_handlesAtBeginning = s; }
    double handlesAtEnd() const { return m_handlesAtEnd; }
    void setHandlesAtEnd(double s) { m_handlesAtEnd = s; }
    // The inputs (unique IDs) whose recordings a clip is exported from.
    virtual QSet<QString> exportInputUniqueIDsForClip(const ClipMarkerInfo*) const { return m_inputs; }
    void setExportInputUniqueIDs(const QSet<QString>& ids) { m_inputs = ids; }

private:
    QString m_name;
    double m_handlesAtBeginning = 0;
    double m_handlesAtEnd = 0;
    QSet<QString> m_inputs;
};

// The first and last frame numbers of an exported range in its recording.
struct QLNFrameRange {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const QLNFrameRange&) const = default;
};

// Parallel lists, one element per exported input and range.
struct MovieExportLists {
    QList<QUrl> urls;
    QStringList displayNames;
    QStringList inputNames;
    QStringList startTimeCodes;
    QStringList endTimeCodes;
    QStringList durations;
    // Positions of the first and last frame within the file, as media-time dictionaries.
    QList<QVariantMap> inPoints;
    QList<QVariantMap> outPoints;
    QList<QLNFrameRange> fileRecordingFrameRanges;
    QList<QLNEngineFileReader*> enginesFileReaders;
    // Null where the recording has ended.
    QList<QObject*> enginesFileWriters;

    qsizetype count() const { return urls.size(); }
};
