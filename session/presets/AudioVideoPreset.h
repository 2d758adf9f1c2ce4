#pragma once
// One way of encoding a recording: a video encoder class with its settings and any number of
// audio tracks, each a dictionary with its encoder class name, settings, language, track type
// (channel count) and channel map (which source channel feeds which track channel). Encoder
// classes are names resolved through the encoder registry, so a stored name that is unknown
// simply gives no class. Presets are shared objects changed in place, on the main thread.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "recorder/engine/QLNEncoderRegistry.h"

// Channel roles of a channel map entry (AudioVideoPresetAudioTrackTag).
enum AudioVideoPresetChannelTag : int {
    AudioVideoPresetChannelCenter = 1,
    AudioVideoPresetChannelLeft = 2,
    AudioVideoPresetChannelRight = 3,
    AudioVideoPresetChannelLeftSurround = 4,
    AudioVideoPresetChannelRightSurround = 5,
    AudioVideoPresetChannelLeftCenter = 6,
    AudioVideoPresetChannelRightCenter = 7,
    AudioVideoPresetChannelLFE = 8,
    AudioVideoPresetChannelDiscrete = 9,
};

class AudioVideoPreset;
using AudioVideoPresetRef = std::shared_ptr<AudioVideoPreset>;

class AudioVideoPreset
{
public:
    AudioVideoPreset();
    explicit AudioVideoPreset(const QVariantMap& dictionary);

    // Applies the keys present; a value of the wrong type leaves the current one, and track
    // elements that are not dictionaries are dropped. Tracks are appended as they are.
    void loadFromDict(const QVariantMap& dictionary);
    QVariantMap dictionary() const;
    // Same name, settings, classes and identifier; the two flags are NO.
    AudioVideoPresetRef copy() const;

    bool isGroupTitle() const { return m_isGroupTitle; }
    void setIsGroupTitle(bool v) { m_isGroupTitle = v; }
    bool isRecommendedPreset() const { return m_isRecommendedPreset; }
    void setIsRecommendedPreset(bool v) { m_isRecommendedPreset = v; }
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const QString& audioVideoPresetUniqueID() const { return m_uniqueID; }
    void setAudioVideoPresetUniqueID(const QString& id) { m_uniqueID = id; }

    std::optional<QLNVideoEncoderClass> videoEncoderClass() const;
    // An unknown name gives no class.
    void setVideoEncoderClass(const QString& className);
    void setVideoEncoderClass(const std::optional<QLNVideoEncoderClass>& encoderClass);
    QString videoEncoderClassDescription() const;
    const std::optional<QVariantMap>& videoEncoderSettings() const { return m_videoEncoderSettings; }
    void setVideoEncoderSettings(const std::optional<QVariantMap>& settings)
    {
        m_videoEncoderSettings = settings;
    }

    // --- track editing (indices from 0; callers keep them below audioTracksCount) ---
    // Builds the channel map from the track type when the track has none.
    void addAudioTrack(const QVariantMap& track);
    void setAudioTrackType(int type, int trackIndex);
    void rebuildChannelMapsWithAudioTrackType(int type, int trackIndex);
    // Nothing happens when either index is out of range.
    void setSourceChannel(int deviceChannel, int channelIndex, int trackIndex);
    void setAudioEncoderClass(const QString& className, int trackIndex);
    // Absent settings are ignored.
    void setAudioEncoderSettings(const std::optional<QVariantMap>& settings, int trackIndex);
    void setAudioTrackLanguage(const QString& language, int trackIndex);
    void removeAudioVideoTrackAtIndex(int trackIndex);
    void removeAllAudioVideoTracks();

    // --- track reading: nothing for an index out of range ---
    std::optional<QVariantMap> audioTrackAtIndex(int trackIndex) const;
    int audioTracksCount() const { return int(m_audioTracks.size()); }
    const QList<QVariantMap>& audioTracks() const { return m_audioTracks; }
    std::optional<QVariantMap> channelMapAtIndex(int channelIndex, int trackIndex) const;
    std::optional<QLNAudioEncoderClass> audioEncoderClassForAudioTrackAtIndex(int trackIndex) const;
    std::optional<QVariantMap> audioEncoderSettingsForAudioTrackAtIndex(int trackIndex) const;

    // YES when every track's audio class is known and suits the growing QuickTime file.
    bool audioEncodersAreCompatibleEditWhileIngest() const;

    // The channel map of a track type: one entry per channel, device channels from 1.
    static QVariantList channelMapForAudioTrackType(int type);
    // The "Languages" array of the resource "AudioLanguages.plist", read once per process.
    static QStringList audioLanguages();

private:
    bool m_isGroupTitle = false;
    bool m_isRecommendedPreset = false;
    QString m_name;
    QString m_uniqueID;
    QString m_videoEncoderClassName; // empty: no class
    std::optional<QVariantMap> m_videoEncoderSettings;
    QList<QVariantMap> m_audioTracks;
};

Q_DECLARE_METATYPE(AudioVideoPresetRef)
