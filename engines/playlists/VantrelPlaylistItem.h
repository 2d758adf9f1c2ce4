#pragma once
// A recorded clip: the stretch of one input's growing recording between two session time stamps,
// played straight from the recording file by the recorded-clip reader. Offline until it has an
// input; its seconds into the file come from the input's frame index.
#include <QPointer>
#include <optional>

#include "engines/playlists/PlaylistItem.h"
#include "platform/devices/QLNTimeValue.h"

class ClipMarkerInfo;
class QLNVantrelInputEngine;

namespace engines
{

class VantrelPlaylistItem : public PlaylistItem
{
    Q_OBJECT

public:
    VantrelPlaylistItem();
    explicit VantrelPlaylistItem(const QVariantMap& dictionary);
    // initWithClip:
    explicit VantrelPlaylistItem(const ::ClipMarkerInfo& clip);
    ~VantrelPlaylistItem() override;

    std::unique_ptr<PlaylistItem> copy() const override;
    void loadFromDict(const QVariantMap& dictionary) override;
    QVariantMap dictionaryRepresentation() const override;
    QVariantMap playbackDictionary() const override;

    QSet<QString> keysForValuesToObserveForUndo() const override;
    QString presentablePropertyNameForKey(const QString& key) const override;
    QStringList keyPathsForValueAffectingThumbnailData() const override;
    QVariant valueForKey(const QString& key) const override;
    bool setValueForKey(const QString& key, const QVariant& value) override;

    bool isVantrelPlaylistItem() const override { return true; }
    bool isLinkedToClip() const { return input() != nullptr; }
    // The input's recording file, and seconds into it of the two time stamps.
    QUrl fileURL() const override;
    double inPointInSeconds() const override;
    double outpointInSeconds() const override;

    // Name, duration, points and timecodes of the clip, then the clip's input (the session's
    // default playlist-item input when the clip's own is missing or disabled).
    void updateWithClip(const ::ClipMarkerInfo& clip);
    // Picture size from the session's video mode; relinks to the input of inputUniqueID.
    void updateWithSession(QLNVantrelSession* session) override;

    ::QLNVantrelInputEngine* input() const override { return m_input.data(); }
    // Valid unless the in and out points fall on the same file frame; the same engine again
    // changes nothing.
    void setInput(::QLNVantrelInputEngine* engine);
    QString inputUniqueID() const { return m_inputUniqueID; }
    void setInputUniqueID(const QString& uniqueID);
    double inPointTimeStamp() const override { return m_inPointTimeStamp; }
    void setInPointTimeStamp(double seconds);
    double outPointTimeStamp() const override { return m_outPointTimeStamp; }
    void setOutPointTimeStamp(double seconds);
    void setInPointSMPTETime(std::optional<QLNTimeValue> timecode);
    void setOutPointSMPTETime(std::optional<QLNTimeValue> timecode);

    bool validateJSONDictionary(const QVariantMap& json, Error* error) const override;
    bool updateWithJSONDictionary(const QVariantMap& json, bool validate, Error* error) override;
    QVariantMap JSONDictionary() const override;
    static QSet<QString> editableJSONKeys();

private:
    void init();

    QPointer<::QLNVantrelInputEngine> m_input;
    QString m_inputUniqueID;
    double m_inPointTimeStamp = 0;
    double m_outPointTimeStamp = 0;
    bool m_durationIsDirty = false;
};

} // namespace engines
