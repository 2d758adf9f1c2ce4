#pragma once
// Builds the reserved header region of a growing recording file: a QuickTime movie header that
// describes the planned (or, at the end, the real) duration with every sample table filled in
// advance at the places of the file layout, then the "free" filler and the "mdat" header. The
// movie is assembled with one placeholder sample per track and its tables are then rewritten
// for the whole duration, so a header for 25 hours costs the same as one for 10 seconds.
//
// Threads: generateHeaderAtPath may be called from any thread; builds run on the global queue of
// high priority, several at a time, each on its own copy of the configuration.
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/quicktime/QLNQTmdiaAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"
#include "platform/quicktime/QLNQTmoovAtom.h"
#include "recorder/metadata/QLNMetadataItem.h"
#include "recorder/writers/QLNGrowingFileLayout.h"
#include "recorder/writers/QLNQuickTimeHeader.h"
#include "recorder/writers/QLNQuickTimeHeaderBuilderDelegate.h"

#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QLNQuickTimeHeaderBuilder
{
public:
    using MetadataItemList = std::vector<std::shared_ptr<QLNMetadataItem>>;
    using MessageHandler = std::function<void(const QString& text, int level, bool show)>;

    // Settings key of the movie's metadata items (a MetadataItemList).
    static inline const QString kMetadataItemsKey = QStringLiteral("metadataItems");
    // The QuickTime metadata key of the software item.
    static inline const QByteArray kQuickTimeMetadataKeySoftware =
        QByteArrayLiteral("com.apple.quicktime.software");

    // What a build reads of its writer; fixed while a file is open.
    struct Configuration {
        MediaTime frameDuration;
        quint64 frameSize = 0; // S
        bool iFrameOnly = true;
        FormatDescriptionRef videoFormatDescription;
        std::vector<FormatDescriptionRef> audioFormatDescriptions; // linear PCM
        bool writeGlobalTimecodeSample = true;
        bool writeClosedCaptionTrack = false;
        quint64 maxClosedCaptionSize = 0; // M
        bool dropFrame = false;
        QString reelName;
        QString software;          // "name version"
        MediaTime segmentDuration; // the planned length (the global timecode sample's duration)
        quint64 writeBlockSize = 0;
    };

    explicit QLNQuickTimeHeaderBuilder(QLNQuickTimeHeaderBuilderDelegate* delegate = nullptr);
    // Builds still running report to no one once the builder has gone.
    ~QLNQuickTimeHeaderBuilder();
    QLNQuickTimeHeaderBuilder(const QLNQuickTimeHeaderBuilder&) = delete;
    QLNQuickTimeHeaderBuilder& operator=(const QLNQuickTimeHeaderBuilder&) = delete;

    void setDelegate(QLNQuickTimeHeaderBuilderDelegate* delegate);
    void setConfiguration(const Configuration& configuration);
    Configuration configuration() const;

    // Schedules one build and returns at once with the sequence number its result will carry.
    // The block size and the identifier are accepted and not used.
    quint64 generateHeaderAtPath(const QString& path, bool newFile, quint64 blockSize,
                                 const QString& uniqueID, const MediaTime& duration,
                                 const QVariantMap& settings);

    // For the writer, right before it writes a header: false when a newer build of the same file
    // has already been written (the header is stale and must be dropped); otherwise records it.
    bool claimHeaderWrite(const QLNQuickTimeHeader& header);

    // One build on the calling thread. None (and *error) on failure.
    static std::optional<QLNQuickTimeHeader> createHeader(const Configuration& configuration,
                                                          const QString& path, bool growing,
                                                          const MediaTime& duration,
                                                          const QVariantMap& settings, QString* error,
                                                          const MessageHandler& message = {});

    // The layout a configuration gives.
    static std::optional<QLNGrowingFileLayout> layoutForConfiguration(const Configuration& configuration,
                                                                      QString* error = nullptr);

    // The settings of a build: the recording's items when embedded, then the three private layout
    // items (header size, slot size, bytes per second as a double). A token item without text
    // first gets expandTokens' answer as its text.
    static QVariantMap headerSettings(const MetadataItemList& recordingItems, bool embedMetadata,
                                      quint64 headerSize, quint64 maxVideoFrameSize, double bytesPerSecond,
                                      const std::function<QString(const QVariantList& tokens)>& expandTokens);
    static MetadataItemList metadataItemsFromSettings(const QVariantMap& settings);
    // The movie's metadata atom: the software item, then the settings' items.
    static std::shared_ptr<QLNQTmetaAtom> metadataItemsWithSettings(const QVariantMap& settings,
                                                                    const QString& software);

    // The first video track, the first timecode track, sound tracks 0 to numberOfAudioTracks - 1
    // and the first closed-caption track, each when present.
    static std::vector<QLNQTAtom::Ptr> tracksFromMoovAtom(const QLNQTmoovAtom& moov,
                                                          size_t numberOfAudioTracks);
    static void setupTrackHeaderDuration(const MediaTime& duration, QLNQTAtom& track);
    static void setupEditListForTrack(QLNQTAtom& track, const MediaTime& duration);
    // Durations, time-to-sample count, chunk plan and sample count of one track's media for D.
    static void setupMediaInfoForMediaAtom(QLNQTmdiaAtom& mdia, qint32 trackID, const MediaTime& D,
                                           const std::vector<QLNGrowingFileLayout::TrackInfo>& tracksInfo,
                                           const QLNGrowingFileLayout& layout, const QString& path,
                                           const MessageHandler& message);

private:
    struct Shared {
        std::mutex delegateMutex; // held while a build reports, so the delegate cannot go meanwhile
        QLNQuickTimeHeaderBuilderDelegate* delegate = nullptr;
    };
    std::shared_ptr<Shared> m_shared;
    mutable std::mutex m_mutex; // guards the configuration, the sequence and the written map
    Configuration m_configuration;
    quint64 m_sequence = 0;
    std::map<QString, quint64> m_writtenSequence;
};
