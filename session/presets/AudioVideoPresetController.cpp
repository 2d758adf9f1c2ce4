/*
 * Builds the recommended presets from small helper functions, arranges them in titled groups, and
 * answers lookups and edits on the result. The tree in m_tree is the source, and m_presets is a
 * flattened copy that the lookups read, so a change to the tree shows up in them only after
 * refreshAudioVideoPresets. Adding, removing and duplicating a user preset refresh on their own,
 * while addRecommendedAudioVideoPresets leaves that call to its caller. Presets are shared
 * pointers, so the tree, the flat list and callers all see the same objects.
 */
#include "session/presets/AudioVideoPresetController.h"

#include "core/identifiers/GenerateUniqueID.h"
#include "core/text/StringAdditions.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/encoders/QLNH264Encoder.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"

namespace
{

// Packs four characters into one number, first character in the highest byte: "apcn" has the bytes
// 61 70 63 6E and gives 0x6170636E. The parameter type accepts only arrays of five chars, four
// plus the terminator, so a literal of another length does not compile.
constexpr uint32_t controllerFourCC(const char (&c)[5])
{
    // The cast to uint8_t comes first because char may be signed; a byte above 0x7F would
    // otherwise be sign-extended and set the higher bytes too.
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// The name doubles as the unique identifier, which stays the same each time the tree is rebuilt.
// Renaming a recommended preset therefore changes its identifier, and
// defaultRecommendedAudioPresetUniqueIDForDestinationType has to follow.
AudioVideoPresetRef controllerRecommended(const QString& name, const QString& videoClass,
                                          const QVariantMap& videoSettings)
{
    auto p = std::make_shared<AudioVideoPreset>();
    p->setName(name);
    p->setAudioVideoPresetUniqueID(name);
    p->setIsRecommendedPreset(true);
    p->setVideoEncoderClass(videoClass);
    p->setVideoEncoderSettings(videoSettings);
    return p;
}

AudioVideoPresetRef controllerProRes(const QString& name, uint32_t codec)
{
    return controllerRecommended(
        name, QStringLiteral("QLNProResEncoder"),
        {{QLNEncoderSettingsKeys::codec, codec}, {QStringLiteral("useIncomingSize"), true}});
}

AudioVideoPresetRef controllerH264(const QString& name, const QString& profileLevel, int bitrate, int width,
                                   int height, int audioBitrate)
{
    AudioVideoPresetRef p = controllerRecommended(name, QStringLiteral("QLNH264Encoder"),
                                                  {{QLNEncoderSettingsKeys::profileLevel, profileLevel},
                                                   {QLNEncoderSettingsKeys::bitrate, bitrate},
                                                   {QLNEncoderSettingsKeys::resize, true},
                                                   {QLNEncoderSettingsKeys::width, width},
                                                   {QLNEncoderSettingsKeys::height, height}});
    // The track carries no channel map of its own, so addAudioTrack derives one from the type:
    // type 2 gives two entries fed by device channels 1 and 2.
    p->addAudioTrack(
        {{AudioVideoPresetAudioTrackTypeKey, 2},
         {AudioVideoPresetAudioEncoderClass, QStringLiteral("QLNAACEncoder")},
         {AudioVideoPresetAudioEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::bitrate, audioBitrate},
                                                            {QLNEncoderSettingsKeys::sampleRate, 48000}}},
         {AudioVideoPresetAudioTrackLanguage, QStringLiteral("eng")}});
    return p;
}

// Without presets the group is still created, just with no children, which is how the placeholders
// in the recommended tree are made.
AudioVideoPresetGroupRef controllerGroup(const QString& title, const QList<AudioVideoPresetRef>& presets = {})
{
    auto g = std::make_shared<AudioVideoPresetGroup>();
    g->parent = title;
    for (const AudioVideoPresetRef& p : presets)
        g->children.append(p);
    return g;
}

// Walks depth first and appends in child order, which fixes the order of the flat list. Null
// presets are skipped, but the group itself and nested groups must not be null. The output list is
// not cleared, so callers pass an empty one or clear it first.
void controllerCollect(const AudioVideoPresetGroupRef& group, QList<AudioVideoPresetRef>& out)
{
    for (const AudioVideoPresetTreeNode& node : group->children) {
        if (const auto* g = std::get_if<AudioVideoPresetGroupRef>(&node))
            controllerCollect(*g, out);
        else if (const auto* p = std::get_if<AudioVideoPresetRef>(&node); p && *p)
            out.append(*p);
    }
}

QStringList controllerNames(const QList<AudioVideoPresetRef>& presets)
{
    QStringList names;
    for (const AudioVideoPresetRef& p : presets)
        names.append(p->name());
    return names;
}

} // namespace

AudioVideoPresetController& AudioVideoPresetController::sharedAudioVideoPresetController()
{
    // Constructed on the first call with an empty tree and an empty flat list; lookups find
    // nothing until the tree has been filled and refreshed.
    static AudioVideoPresetController controller;
    return controller;
}

void AudioVideoPresetController::addRecommendedAudioVideoPresets()
{
    QList<AudioVideoPresetRef> prores = {
        controllerProRes(QStringLiteral("Apple ProRes 422 (Proxy)"), controllerFourCC("apco")),
        controllerProRes(QStringLiteral("Apple ProRes 422 (LT)"), controllerFourCC("apcs")),
        controllerProRes(QStringLiteral("Apple ProRes 422"), controllerFourCC("apcn")),
        controllerProRes(QStringLiteral("Apple ProRes 422 (HQ)"), controllerFourCC("apch")),
    };
    // The builder must run first: it creates track 0 and gives it a sample size of 24, which the
    // next call then replaces by 16.
    for (const AudioVideoPresetRef& p : prores) {
        buildAudioTracksForAudioVideoPreset(*p, 1, 16);
        p->setAudioEncoderSettings(QVariantMap{{QLNEncoderSettingsKeys::sampleSize, 16}}, 0);
    }
    AudioVideoPresetRef p4444 =
        controllerProRes(QStringLiteral("Apple ProRes 4444"), controllerFourCC("ap4h"));
    // This preset joins the list only after the loop, so it gets two stereo tracks at 24 bits
    // instead of the single 16-channel track.
    buildDualStereoDefaultAudioTracksForAudioVideoPreset(*p4444);
    prores.append(p4444);

    const QList<AudioVideoPresetRef> h264 = {
        controllerH264(QStringLiteral("H.264 SD NTSC"), kVTProfileLevel_H264_Main_3_1, 1200000, 720, 486,
                       128),
        controllerH264(QStringLiteral("H.264 SD PAL"), kVTProfileLevel_H264_Main_3_1, 1200000, 720, 576, 128),
        controllerH264(QStringLiteral("H.264 720p"), kVTProfileLevel_H264_Main_3_2, 6500000, 1280, 720, 256),
        controllerH264(QStringLiteral("H.264 1080"), kVTProfileLevel_H264_High_5_0, 8500000, 1920, 1080, 256),
        controllerH264(QStringLiteral("H.264 UHD 25/30"), kVTProfileLevel_H264_High_AutoLevel, 40000000, 3840,
                       2160, 320),
        controllerH264(QStringLiteral("H.264 UHD 50/60"), kVTProfileLevel_H264_High_AutoLevel, 60000000, 3840,
                       2160, 320),
    };

    AudioVideoPresetRef passthrough = controllerRecommended(
        QStringLiteral("Uncompressed (Passthrough)"), QStringLiteral("QLNPassthroughEncoder"), QVariantMap());
    buildDualStereoDefaultAudioTracksForAudioVideoPreset(*passthrough);

    AudioVideoPresetGroupRef recommended = controllerGroup(RecommendedPresetsGroupTitle);
    // Groups without presets keep their place and title in the tree but add nothing to the flat
    // list.
    recommended->children = {
        controllerGroup(QStringLiteral("Apple ProRes"), prores),
        controllerGroup(QStringLiteral("DNxHD")),
        controllerGroup(QStringLiteral("H.264"), h264),
        controllerGroup(QStringLiteral("JPEG 2000")),
        controllerGroup(QStringLiteral("Pro Codecs (SD)")),
        controllerGroup(QStringLiteral("Pro Codecs (HD & 4K)")),
        controllerGroup(QStringLiteral("Uncompressed"), {passthrough}),
    };
    // Until the next refresh, m_presets still holds the presets of the previous tree and lookups
    // keep finding them.
    m_tree = {recommended, controllerGroup(UserPresetsGroupTitle)};
}

void AudioVideoPresetController::refreshAudioVideoPresets()
{
    m_presets.clear();
    for (const AudioVideoPresetGroupRef& g : m_tree)
        controllerCollect(g, m_presets);
}

// Gives the first match in flat-list order, or null. Names need not be unique across the whole
// tree, since a new user preset is only compared with other user presets; the identifier is the
// better key.
AudioVideoPresetRef AudioVideoPresetController::audioVideoPresetWithName(const QString& name) const
{
    for (const AudioVideoPresetRef& p : m_presets)
        if (p->name() == name)
            return p;
    return nullptr;
}

AudioVideoPresetRef AudioVideoPresetController::audioVideoPresetWithUniqueID(const QString& uniqueID) const
{
    for (const AudioVideoPresetRef& p : m_presets)
        if (p->audioVideoPresetUniqueID() == uniqueID)
            return p;
    return nullptr;
}

// The outer loop runs over the presets, so the order of the argument has no effect. Names that
// match nothing are dropped, and the result may be shorter or longer than the argument.
QList<AudioVideoPresetRef>
AudioVideoPresetController::audioVideoPresetsWithNames(const QStringList& names) const
{
    QList<AudioVideoPresetRef> out;
    for (const AudioVideoPresetRef& p : m_presets)
        for (qsizetype i = 0, n = names.count(p->name()); i < n; ++i)
            out.append(p);
    return out;
}

QList<AudioVideoPresetRef>
AudioVideoPresetController::audioVideoPresetsWithUniqueIDs(const QStringList& uniqueIDs) const
{
    QList<AudioVideoPresetRef> out;
    for (const AudioVideoPresetRef& p : m_presets)
        for (qsizetype i = 0, n = uniqueIDs.count(p->audioVideoPresetUniqueID()); i < n; ++i)
            out.append(p);
    return out;
}

// The result is an identifier and not a preset, so it still has to go through
// audioVideoPresetWithUniqueID, which may answer null.
QString AudioVideoPresetController::defaultRecommendedAudioPresetUniqueIDForDestinationType(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("XDCAM HD 422");
    case 2:
        return QString();
    default:
        return QStringLiteral("Apple ProRes 422");
    }
}

// Looks at top-level groups only and goes by title, so it gives null while the tree is empty.
// Callers that need the group create it themselves.
AudioVideoPresetGroupRef AudioVideoPresetController::userGroup() const
{
    for (const AudioVideoPresetGroupRef& g : m_tree)
        if (g->parent == UserPresetsGroupTitle)
            return g;
    return nullptr;
}

AudioVideoPresetGroupRef AudioVideoPresetController::recommendedGroup() const
{
    for (const AudioVideoPresetGroupRef& g : m_tree)
        if (g->parent == RecommendedPresetsGroupTitle)
            return g;
    return nullptr;
}

// Works on an empty tree as well, by creating the user group first. The new preset keeps the
// identifier it was constructed with, and the returned pointer is the same object as the one in
// the tree, so edits through it take effect there.
AudioVideoPresetRef AudioVideoPresetController::addAnUserAudioVideoPreset()
{
    AudioVideoPresetGroupRef users = userGroup();
    if (!users) {
        users = controllerGroup(UserPresetsGroupTitle);
        m_tree.append(users);
    }
    QList<AudioVideoPresetRef> existing;
    controllerCollect(users, existing);

    auto p = std::make_shared<AudioVideoPreset>();
    // The new preset is not in the list yet, so its own default name cannot count as taken.
    p->setName(generateUniqueDisplayNameForDisplayName(UserPresetBaseName, existing));
    p->setIsRecommendedPreset(false);
    p->setVideoEncoderClass(QStringLiteral("QLNProResEncoder"));
    p->setVideoEncoderSettings(QVariantMap{{QLNEncoderSettingsKeys::codec, controllerFourCC("apcn")}});
    buildDualStereoDefaultAudioTracksForAudioVideoPreset(*p);
    users->children.append(p);
    refreshAudioVideoPresets();
    return p;
}

// Removes by pointer identity: a different preset with equal contents stays. Only direct children
// of the user group are examined, so passing a recommended preset removes nothing. Callers still
// holding the pointer keep a usable preset.
void AudioVideoPresetController::removeUserAudioPreset(const AudioVideoPresetRef& preset)
{
    if (!preset)
        return;
    if (const AudioVideoPresetGroupRef users = userGroup())
        users->children.removeIf([&](const AudioVideoPresetTreeNode& node) {
            const auto* p = std::get_if<AudioVideoPresetRef>(&node);
            return p && *p == preset;
        });
    refreshAudioVideoPresets();
}

AudioVideoPresetRef AudioVideoPresetController::duplicateAudioPreset(const AudioVideoPresetRef& preset)
{
    if (!preset)
        return nullptr;
    // The copy is no longer marked as recommended but still has the identifier of its source,
    // which is why a new one is set below.
    AudioVideoPresetRef c = preset->copy();

    AudioVideoPresetGroupRef users = userGroup();
    if (!users) {
        users = controllerGroup(UserPresetsGroupTitle);
        m_tree.append(users);
    }
    QList<AudioVideoPresetRef> userPresets;
    controllerCollect(users, userPresets);
    const QStringList userNames = controllerNames(userPresets);

    const QString separator = QStringLiteral(" ");
    QString name = preset->name();
    // A recommended name is usually free among the user presets, so the second pass alone would
    // leave it unchanged. This pass turns "Apple ProRes 422" into "Apple ProRes 422 copy 1"; the
    // next one moves on to "copy 2" if a user preset already has that name.
    if (preset->isRecommendedPreset()) {
        QList<AudioVideoPresetRef> recommended;
        if (const AudioVideoPresetGroupRef r = recommendedGroup())
            controllerCollect(r, recommended);
        // The leading :: selects the free function; inside the class the plain name would find the
        // two-argument member instead.
        name = ::generateUniqueDisplayNameForDisplayName(name, controllerNames(recommended), true, separator);
    }
    name = ::generateUniqueDisplayNameForDisplayName(name, userNames, true, separator);

    c->setName(name);
    c->setAudioVideoPresetUniqueID(GenerateUniqueID::generateUniqueID());
    users->children.append(c);
    // The argument may be a reference into m_presets, which is rebuilt here, so it must not be
    // read after this point.
    refreshAudioVideoPresets();
    return c;
}

QString
AudioVideoPresetController::generateUniqueDisplayNameForDisplayName(const QString& name,
                                                                    const QList<AudioVideoPresetRef>& presets)
{
    const QStringList names = controllerNames(presets);
    if (!names.contains(name))
        return name;
    // Counting restarts at 1 on each call, so a number freed by a removed preset is used again.
    // With "A" and "A 2" taken, the result for "A" is "A 1". The list is finite, so a free
    // candidate is always reached.
    for (qint64 k = 1;; ++k) {
        const QString candidate = QStringLiteral("%1 %2").arg(name).arg(k);
        if (!names.contains(candidate))
            return candidate;
    }
}

// Tracks are appended to those the preset already has, yet source channels start again from 1 on
// each call. Zero tracks leave the preset as it was.
void AudioVideoPresetController::buildAudioTracksForAudioVideoPreset(AudioVideoPreset& preset,
                                                                     int numberOfTracks, int channelsPerTrack)
{
    int sourceChannel = 1;
    for (int i = 0; i < numberOfTracks; ++i) {
        preset.addAudioTrack({{AudioVideoPresetAudioTrackTypeKey, channelsPerTrack}});
        // The index is read back after adding, because existing tracks shift the new one away from
        // i.
        const int index = preset.audioTracksCount() - 1;
        // addAudioTrack has already created the map entries from the track type; this only changes
        // their source channel and leaves the tags alone. With two tracks of two channels, the
        // second track starts at 3 and its entries get channels 3 and 4.
        for (int j = 0; j < channelsPerTrack; ++j)
            preset.setSourceChannel(sourceChannel + j, j, index);
        preset.setAudioEncoderClass(QStringLiteral("QLNPCMEncoder"), index);
        preset.setAudioEncoderSettings(QVariantMap{{QLNEncoderSettingsKeys::sampleSize, 24}}, index);
        preset.setAudioTrackLanguage(QStringLiteral("eng"), index);
        sourceChannel += channelsPerTrack;
    }
}

void AudioVideoPresetController::buildDualStereoDefaultAudioTracksForAudioVideoPreset(
    AudioVideoPreset& preset)
{
    buildAudioTracksForAudioVideoPreset(preset, 2, 2);
}

void AudioVideoPresetController::buildQuadMonoDefaultAudioTracksForAudioVideoPreset(AudioVideoPreset& preset)
{
    buildAudioTracksForAudioVideoPreset(preset, 4, 1);
}
