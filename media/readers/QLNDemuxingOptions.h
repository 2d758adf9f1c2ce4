#pragma once
// The part of a transport stream a reader takes: one program, one video stream and a set of
// audio streams, each by its number. Travels with a media URL to the reader. PIDs are
// non-negative; a negative, non-numeric or overflowing value read from any form is skipped.
// Text is read by its leading digits ("68abc" is 68).
#include <QDomDocument>
#include <QDomElement>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

class QLNDemuxingOptions
{
public:
    QLNDemuxingOptions() = default;
    QLNDemuxingOptions(const QLNDemuxingOptions& other);
    QLNDemuxingOptions& operator=(const QLNDemuxingOptions& other);

    static std::shared_ptr<QLNDemuxingOptions> demuxingOptions()
    {
        return std::make_shared<QLNDemuxingOptions>();
    }
    // From a "demuxingOptions" element.
    static std::shared_ptr<QLNDemuxingOptions> demuxingOptionsWithXMLElement(const QDomElement& element);
    static std::shared_ptr<QLNDemuxingOptions>
    demuxingOptionsWithJSONDictionary(const QJsonObject& dictionary);

    // A "demuxingOptions" element of the document.
    QDomElement xmlElement(QDomDocument& document) const;
    QJsonObject JSONDictionary() const;
    // "programID" and "videoPID" as numbers, "audioPIDs" the set itself (in memory only).
    QVariantMap dictionaryRepresentation() const;

    // "80, 256, 257"; empty for no PIDs.
    QString audioPIDsString() const;
    // Comma-separated pieces, each trimmed, read by their leading digits; others skipped.
    void setAudioPIDsFromString(const QString& text);

    uint64_t programID() const { return m_programID; }
    void setProgramID(uint64_t id) { m_programID = id; }
    uint64_t videoPID() const { return m_videoPID; }
    void setVideoPID(uint64_t pid) { m_videoPID = pid; }
    std::set<uint64_t> audioPIDs() const;
    void setAudioPIDs(std::set<uint64_t> pids);

    bool operator==(const QLNDemuxingOptions& other) const;

private:
    uint64_t m_programID = 0;
    uint64_t m_videoPID = 0;
    mutable std::mutex m_lock; // the audio PID set is an atomic property
    std::set<uint64_t> m_audioPIDs;
};

Q_DECLARE_METATYPE(std::set<uint64_t>)
