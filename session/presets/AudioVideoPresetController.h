#pragma once
// The one tree of audio/video presets of the process: the group "RECOMMENDED PRESETS", built in
// code, and the group "USER PRESETS", kept in memory only. The flat list is the tree's presets in
// tree order, rebuilt by refreshAudioVideoPresets. Main thread only.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <variant>

#include "session/presets/AudioVideoPreset.h"

struct AudioVideoPresetGroup;
using AudioVideoPresetGroupRef = std::shared_ptr<AudioVideoPresetGroup>;
// A child of a group: a group or a preset.
using AudioVideoPresetTreeNode = std::variant<AudioVideoPresetGroupRef, AudioVideoPresetRef>;

struct AudioVideoPresetGroup {
    QString parent; // the group's title
    QList<AudioVideoPresetTreeNode> children;
};

class AudioVideoPresetController
{
public:
    static inline const QString RecommendedPresetsGroupTitle = QStringLiteral("RECOMMENDED PRESETS");
    static inline const QString UserPresetsGroupTitle = QStringLiteral("USER PRESETS");
    static inline const QString UserPresetBaseName = QStringLiteral("User Audio/Video Preset");

    static AudioVideoPresetController& sharedAudioVideoPresetController();

    // Replaces the whole tree (user presets included) by the recommended group and an empty user
    // group.
    void addRecommendedAudioVideoPresets();
    void refreshAudioVideoPresets();
    const QList<AudioVideoPresetRef>& audioVideoPresets() const { return m_presets; }
    const QList<AudioVideoPresetGroupRef>& audioVideoPresetsTree() const { return m_tree; }

    AudioVideoPresetRef audioVideoPresetWithName(const QString& name) const;
    AudioVideoPresetRef audioVideoPresetWithUniqueID(const QString& uniqueID) const;
    // In flat-list order; a preset appears once for each equal entry of the argument.
    QList<AudioVideoPresetRef> audioVideoPresetsWithNames(const QStringList& names) const;
    QList<AudioVideoPresetRef> audioVideoPresetsWithUniqueIDs(const QStringList& uniqueIDs) const;
    // "Apple ProRes 422" for type 0 and any unknown type, "XDCAM HD 422" for 1, none for 2.
    static QString defaultRecommendedAudioPresetUniqueIDForDestinationType(int type);

    AudioVideoPresetRef addAnUserAudioVideoPreset();
    void removeUserAudioPreset(const AudioVideoPresetRef& preset);
    // A copy in the user group with a unique " copy N" name and a new identifier; none for none.
    AudioVideoPresetRef duplicateAudioPreset(const AudioVideoPresetRef& preset);

    // The name itself when no preset of the list has it, else the first free "<name> N".
    static QString generateUniqueDisplayNameForDisplayName(const QString& name,
                                                           const QList<AudioVideoPresetRef>& presets);

    // 24-bit PCM tracks in English taking consecutive source channels from 1.
    static void buildAudioTracksForAudioVideoPreset(AudioVideoPreset& preset, int numberOfTracks,
                                                    int channelsPerTrack);
    static void buildDualStereoDefaultAudioTracksForAudioVideoPreset(AudioVideoPreset& preset);
    static void buildQuadMonoDefaultAudioTracksForAudioVideoPreset(AudioVideoPreset& preset);

private:
    AudioVideoPresetController() = default;
    AudioVideoPresetGroupRef userGroup() const;
    AudioVideoPresetGroupRef recommendedGroup() const;

    QList<AudioVideoPresetGroupRef> m_tree;
    QList<AudioVideoPresetRef> m_presets;
};
