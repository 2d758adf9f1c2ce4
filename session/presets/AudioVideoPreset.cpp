#include "session/presets/AudioVideoPreset.h"

#include <mutex>

#include "core/identifiers/GenerateUniqueID.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/VariantNumbers.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"

namespace
{

bool presetIsString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

bool presetIsMap(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

QVariantMap presetChannel(int tag, int deviceChannel)
{
    return {{AudioVideoPresetAudioTrackTag, tag}, {AudioVideoPresetAudioTrackDeviceChannel, deviceChannel}};
}

} // namespace

AudioVideoPreset::AudioVideoPreset()
    : m_name(QStringLiteral("New Audio Video Preset")), m_uniqueID(GenerateUniqueID::generateUniqueID())
{
}

AudioVideoPreset::AudioVideoPreset(const QVariantMap& dictionary) : AudioVideoPreset()
{
    loadFromDict(dictionary);
}

void AudioVideoPreset::loadFromDict(const QVariantMap& d)
{
    if (const QVariant v = d.value(AudioVideoPresetIsGroupTitle);
        isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers))
        m_isGroupTitle = v.toBool();
    if (const QVariant v = d.value(AudioVideoPresetUniqueID); presetIsString(v))
        m_uniqueID = v.toString();
    if (const QVariant v = d.value(AudioVideoPresetIsRecommendedPreset);
        isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers))
        m_isRecommendedPreset = v.toBool();
    if (const QVariant v = d.value(AudioVideoPresetName); presetIsString(v))
        m_name = v.toString();
    if (const QVariant v = d.value(AudioVideoPresetVideoEncoderSettings); presetIsMap(v))
        m_videoEncoderSettings = v.toMap();
    if (const QVariant v = d.value(AudioVideoPresetVideoEncoderClass); presetIsString(v))
        setVideoEncoderClass(v.toString());
    if (const QVariant v = d.value(AudioVideoPresetAudioTracks); v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& track : v.toList()) {
            if (presetIsMap(track))
                m_audioTracks.append(track.toMap());
        }
    }
}

QVariantMap AudioVideoPreset::dictionary() const
{
    QVariantMap d;
    d.insert(AudioVideoPresetIsGroupTitle, m_isGroupTitle);
    d.insert(AudioVideoPresetIsRecommendedPreset, m_isRecommendedPreset);
    d.insert(AudioVideoPresetName, m_name);
    if (!m_uniqueID.isEmpty())
        d.insert(AudioVideoPresetUniqueID, m_uniqueID);
    if (m_videoEncoderSettings)
        d.insert(AudioVideoPresetVideoEncoderSettings, *m_videoEncoderSettings);
    if (!m_videoEncoderClassName.isEmpty())
        d.insert(AudioVideoPresetVideoEncoderClass, m_videoEncoderClassName);
    QVariantList tracks;
    for (const QVariantMap& t : m_audioTracks)
        tracks.append(t);
    d.insert(AudioVideoPresetAudioTracks, tracks);
    return d;
}

AudioVideoPresetRef AudioVideoPreset::copy() const
{
    auto c = std::make_shared<AudioVideoPreset>();
    c->m_name = m_name;
    c->m_videoEncoderSettings = m_videoEncoderSettings;
    c->m_videoEncoderClassName = m_videoEncoderClassName;
    c->m_uniqueID = m_uniqueID;
    for (const QVariantMap& t : m_audioTracks)
        c->addAudioTrack(t);
    return c;
}

std::optional<QLNVideoEncoderClass> AudioVideoPreset::videoEncoderClass() const
{
    if (m_videoEncoderClassName.isEmpty())
        return std::nullopt;
    return QLNEncoderRegistry::videoEncoderClass(m_videoEncoderClassName);
}

void AudioVideoPreset::setVideoEncoderClass(const QString& className)
{
    m_videoEncoderClassName = QLNEncoderRegistry::videoEncoderClass(className) ? className : QString();
}

void AudioVideoPreset::setVideoEncoderClass(const std::optional<QLNVideoEncoderClass>& encoderClass)
{
    m_videoEncoderClassName = encoderClass ? encoderClass->name : QString();
}

QString AudioVideoPreset::videoEncoderClassDescription() const
{
    return m_videoEncoderClassName;
}

void AudioVideoPreset::addAudioTrack(const QVariantMap& track)
{
    QVariantMap t = track;
    if (!t.contains(AudioVideoPresetAudioTrackChannelMap))
        t.insert(AudioVideoPresetAudioTrackChannelMap,
                 channelMapForAudioTrackType(t.value(AudioVideoPresetAudioTrackTypeKey).toInt()));
    m_audioTracks.append(t);
}

void AudioVideoPreset::setAudioTrackType(int type, int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= m_audioTracks.size())
        return;
    m_audioTracks[trackIndex].insert(AudioVideoPresetAudioTrackTypeKey, type);
    rebuildChannelMapsWithAudioTrackType(type, trackIndex);
}

void AudioVideoPreset::rebuildChannelMapsWithAudioTrackType(int type, int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= m_audioTracks.size())
        return;
    QVariantMap& t = m_audioTracks[trackIndex];
    t.insert(AudioVideoPresetAudioTrackChannelMap, channelMapForAudioTrackType(type));
    t.insert(AudioVideoPresetAudioTrackTypeKey, type);
}

void AudioVideoPreset::setSourceChannel(int deviceChannel, int channelIndex, int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= m_audioTracks.size())
        return;
    QVariantMap& t = m_audioTracks[trackIndex];
    QVariantList map = t.value(AudioVideoPresetAudioTrackChannelMap).toList();
    if (channelIndex < 0 || channelIndex >= map.size())
        return;
    QVariantMap entry = map[channelIndex].toMap();
    entry.insert(AudioVideoPresetAudioTrackDeviceChannel, deviceChannel);
    map[channelIndex] = entry;
    t.insert(AudioVideoPresetAudioTrackChannelMap, map);
}

void AudioVideoPreset::setAudioEncoderClass(const QString& className, int trackIndex)
{
    if (trackIndex >= 0 && trackIndex < m_audioTracks.size())
        m_audioTracks[trackIndex].insert(AudioVideoPresetAudioEncoderClass, className);
}

void AudioVideoPreset::setAudioEncoderSettings(const std::optional<QVariantMap>& settings, int trackIndex)
{
    if (settings && trackIndex >= 0 && trackIndex < m_audioTracks.size())
        m_audioTracks[trackIndex].insert(AudioVideoPresetAudioEncoderSettings, *settings);
}

void AudioVideoPreset::setAudioTrackLanguage(const QString& language, int trackIndex)
{
    if (trackIndex >= 0 && trackIndex < m_audioTracks.size())
        m_audioTracks[trackIndex].insert(AudioVideoPresetAudioTrackLanguage, language);
}

void AudioVideoPreset::removeAudioVideoTrackAtIndex(int trackIndex)
{
    if (trackIndex >= 0 && trackIndex < m_audioTracks.size())
        m_audioTracks.removeAt(trackIndex);
}

void AudioVideoPreset::removeAllAudioVideoTracks()
{
    m_audioTracks.clear();
}

std::optional<QVariantMap> AudioVideoPreset::audioTrackAtIndex(int trackIndex) const
{
    if (trackIndex < 0 || trackIndex >= m_audioTracks.size())
        return std::nullopt;
    return m_audioTracks[trackIndex];
}

std::optional<QVariantMap> AudioVideoPreset::channelMapAtIndex(int channelIndex, int trackIndex) const
{
    if (trackIndex < 0 || trackIndex >= m_audioTracks.size())
        return std::nullopt;
    const QVariant map = m_audioTracks[trackIndex].value(AudioVideoPresetAudioTrackChannelMap);
    if (map.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList entries = map.toList();
    if (channelIndex < 0 || channelIndex >= entries.size() || !presetIsMap(entries[channelIndex]))
        return std::nullopt;
    return entries[channelIndex].toMap();
}

std::optional<QLNAudioEncoderClass>
AudioVideoPreset::audioEncoderClassForAudioTrackAtIndex(int trackIndex) const
{
    if (trackIndex < 0 || trackIndex >= m_audioTracks.size())
        return std::nullopt;
    return QLNEncoderRegistry::audioEncoderClass(
        m_audioTracks[trackIndex].value(AudioVideoPresetAudioEncoderClass).toString());
}

std::optional<QVariantMap> AudioVideoPreset::audioEncoderSettingsForAudioTrackAtIndex(int trackIndex) const
{
    if (trackIndex < 0 || trackIndex >= m_audioTracks.size())
        return std::nullopt;
    const QVariant s = m_audioTracks[trackIndex].value(AudioVideoPresetAudioEncoderSettings);
    if (!presetIsMap(s))
        return std::nullopt;
    return s.toMap();
}

bool AudioVideoPreset::audioEncodersAreCompatibleEditWhileIngest() const
{
    for (int i = 0; i < m_audioTracks.size(); ++i) {
        const auto c = audioEncoderClassForAudioTrackAtIndex(i);
        if (!c || !c->isCompatibleClassic)
            return false;
    }
    return true;
}

QVariantList AudioVideoPreset::channelMapForAudioTrackType(int type)
{
    QList<int> tags;
    switch (type) {
    case 1:
        tags = {AudioVideoPresetChannelCenter};
        break;
    case 2:
        tags = {AudioVideoPresetChannelLeft, AudioVideoPresetChannelRight};
        break;
    case 3:
        tags = {AudioVideoPresetChannelLeft, AudioVideoPresetChannelRight, AudioVideoPresetChannelCenter};
        break;
    case 4:
        tags = {AudioVideoPresetChannelLeft, AudioVideoPresetChannelRight,
                AudioVideoPresetChannelLeftSurround, AudioVideoPresetChannelRightSurround};
        break;
    case 5:
        tags = {AudioVideoPresetChannelLeft, AudioVideoPresetChannelRight, AudioVideoPresetChannelCenter,
                AudioVideoPresetChannelLeftSurround, AudioVideoPresetChannelRightSurround};
        break;
    case 6:
        tags = {AudioVideoPresetChannelLeft,         AudioVideoPresetChannelRight,
                AudioVideoPresetChannelCenter,       AudioVideoPresetChannelLFE,
                AudioVideoPresetChannelLeftSurround, AudioVideoPresetChannelRightSurround};
        break;
    case 7:
        tags = {AudioVideoPresetChannelLeft,          AudioVideoPresetChannelRight,
                AudioVideoPresetChannelCenter,        AudioVideoPresetChannelLeftSurround,
                AudioVideoPresetChannelRightSurround, AudioVideoPresetChannelLeftCenter,
                AudioVideoPresetChannelRightCenter};
        break;
    case 8:
        tags = {AudioVideoPresetChannelLeft,         AudioVideoPresetChannelRight,
                AudioVideoPresetChannelCenter,       AudioVideoPresetChannelLFE,
                AudioVideoPresetChannelLeftSurround, AudioVideoPresetChannelRightSurround,
                AudioVideoPresetChannelLeftCenter,   AudioVideoPresetChannelRightCenter};
        break;
    case 16:
    case 32:
    case 64:
    case 128:
        for (int i = 0; i < type; ++i)
            tags.append(AudioVideoPresetChannelDiscrete);
        break;
    default:
        break;
    }
    QVariantList map;
    for (int i = 0; i < tags.size(); ++i)
        map.append(presetChannel(tags[i], i + 1));
    return map;
}

QStringList AudioVideoPreset::audioLanguages()
{
    static std::once_flag once;
    static QStringList languages;
    std::call_once(once, [] {
        const QString path = pathForResource(QStringLiteral("AudioLanguages.plist"));
        Error error;
        const QVariant root = path.isEmpty() ? QVariant() : PropertyList::readFile(path, &error);
        for (const QVariant& v : root.toMap().value(QStringLiteral("Languages")).toList())
            if (presetIsString(v))
                languages.append(v.toString());
        if (languages.isEmpty())
            QLNLogController::sharedLogController().logMessage(
                QStringLiteral("Error: no audio languages in AudioLanguages.plist (%1)")
                    .arg(path.isEmpty() ? QStringLiteral("missing") : error.localizedDescription()),
                0, false);
    });
    return languages;
}
