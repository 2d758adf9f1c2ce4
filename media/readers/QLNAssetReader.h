#pragma once
// The abstract reader every media source of the playout road derives from: its asset type, its
// in, out and start points, its format descriptions (video, audio per track, captions, ancillary
// data, timecode), its captioning type and its disk-read counters.
//
// A reader is driven by one thread at a time (its session's reading queue, or its information
// loading queue); only the read counters and the three points are touched from other threads.
#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

class QLNDemuxingOptions;
class QMimeType;
struct QLNLoadInfoState;

enum QLNAssetType : uint64_t {
    QLNAssetTypeUnknown = 0,
    QLNAssetTypeQuickTimeMovie = 1,
    QLNAssetTypeMXF = 2,
    QLNAssetTypeLXF = 3,
    QLNAssetTypeMPEG2Movie = 4,
    QLNAssetTypeDV = 5,
    QLNAssetTypeAVI = 6,
    QLNAssetTypeMKV = 7,
    QLNAssetTypeImage = 8,
    QLNAssetTypeSound = 9,
    QLNAssetTypeLiveInput = 10,
    QLNAssetTypeLiveStream = 11,
};

enum QLNCaptioningType : uint64_t {
    QLNCaptioningTypeNone = 0,
    QLNCaptioningTypeCEA608 = 1,
    QLNCaptioningTypeCEA708 = 2,
    QLNCaptioningTypeOP47 = 3,
    QLNCaptioningTypeATSC = 4,
    QLNCaptioningTypeSRT = 5,
    QLNCaptioningTypeSTL = 6,
};

// Disk-read counters: frames read and the seconds the reads took, since they were last taken.
// Held by shared pointer so that a report from another thread (the file input's stall watchdog)
// may outlive the reader it was made for.
class QLNReadStatistics
{
public:
    virtual ~QLNReadStatistics() = default;
    virtual void didReadFrames(double frames, double seconds);
    // Each answers its counter and resets it to 0.
    double takeFrames();
    double takeElapsedTime();

private:
    std::mutex m_lock;
    double m_frames = 0;
    double m_seconds = 0;
};

class QLNAssetReader
{
public:
    QLNAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                   std::shared_ptr<QLNDemuxingOptions> demuxingOptions = {});
    virtual ~QLNAssetReader();
    QLNAssetReader(const QLNAssetReader&) = delete;
    QLNAssetReader& operator=(const QLNAssetReader&) = delete;

    static QString stringFromAssetType(uint64_t type);
    // Whether the type or one of its ancestors is of the family ("video/", "image/", "audio/").
    // Remembered per type name: the factory asks for every file, and walking the ancestors costs
    // more than the lookup by extension.
    static bool mimeTypeIsOfFamily(const QMimeType& type, QLatin1String family);
    static QString captioningTypeDescriptionForType(uint64_t type);
    // The file's content modification date read afresh; invalid when it cannot be read.
    static QDateTime lastModificationDateForFileAtURL(const QUrl& url);

    // --- factory ---
    // Each concrete reader answers for its own URLs; the base opens none.
    static bool canOpenAssetWithMediaURL(const QUrl&) { return false; }
    // Whether the movie, image or audio reader (asked in that order) opens the URL. The flags
    // tell which one did; they are left alone when none does.
    static bool mediaURLIsValidAsset(const QUrl& url);
    static bool mediaURLIsValidAsset(const QUrl& url, bool* isImage, bool* isAudioOnly);
    // A reader of the first of those classes that opens the URL, its duration no longer grown by
    // reads past the end; null when none does.
    static std::unique_ptr<QLNAssetReader>
    assetReaderWithMediaURL(const QUrl& url, const QString& sourceDescription,
                            std::shared_ptr<QLNDemuxingOptions> demuxingOptions = {});
    // Whether the file at the URL's path can be read; otherwise the system's reason goes to the
    // technical log (level 1, not shown).
    static bool canReadAssetWithMediaURL(const QUrl& url);

    // --- operations a concrete reader overrides ---
    using CompletionHandler = std::function<void()>;
    virtual void loadInfoWithMetadata(bool loadMetadata, bool validateUsingMediaInfo,
                                      CompletionHandler completionHandler);
    void loadInfoWithMetadata(bool loadMetadata, CompletionHandler completionHandler)
    {
        loadInfoWithMetadata(loadMetadata, true, std::move(completionHandler));
    }
    virtual void initReading() {}
    virtual void seekToStartPoint() {}
    virtual void seekToTime(double seconds, bool precisely, bool backwards);
    // A buffer the caller owns (null at the end or on a failure); *trackIndex, when given,
    // becomes the audio track of an audio buffer.
    virtual SampleBufferRef nextSampleBufferForTrackIndex(int32_t* trackIndex);
    virtual MediaTime syncPTS() { return kCMTimeZero; }
    virtual void updateOutPoint(double seconds);
    virtual void updatePlaybackDuration(double seconds);
    virtual bool hasEmbeddedCaptions() const { return false; }
    virtual bool setDesiredDimensions(int32_t width, int32_t height);
    virtual bool setFrameDuration(const MediaTime& frameDuration);
    virtual int64_t numberOfAudioTracks() const { return 0; }
    virtual int64_t numberOfAudioChannels() const { return 0; }
    virtual QSizeF displaySize() const { return {0, 0}; }
    virtual double framerate() const { return 0; }
    virtual MediaTime frameRateAsCMTime() const { return MediaTime::make(1, 1); }
    virtual MediaTime frameDuration() const;
    virtual int32_t fieldOrder() const { return m_fieldOrder; }
    virtual bool hasBFrames() const { return false; }
    virtual bool isIFrameOnlyCodec() const { return false; }
    virtual QVariantMap metadata() const { return {}; }
    virtual QSizeF decodedFrameSize() const;

    // --- fields ---
    uint64_t assetType() const { return m_assetType; }
    void setAssetType(uint64_t type) { m_assetType = type; }
    const std::vector<FormatDescriptionRef>& audioFormatDescriptionArray() const
    {
        return m_audioFormatDescriptionArray;
    }
    // The entry for the track, or null past numberOfAudioTracks.
    FormatDescriptionRef audioFormatDescriptionForTrackIndex(int32_t index) const;
    const FormatDescriptionRef& videoFormatDescription() const { return m_videoFormatDescription; }
    const FormatDescriptionRef& closedCaptionFormatDescription() const
    {
        return m_closedCaptionFormatDescription;
    }
    const FormatDescriptionRef& quickTimeDataFormatDescription() const
    {
        return m_quickTimeDataFormatDescription;
    }
    const FormatDescriptionRef& timeCodeFormatDescription() const { return m_timeCodeFormatDescription; }
    const QString& sourceDescription() const { return m_sourceDescription; }
    std::shared_ptr<QLNDemuxingOptions> demuxingOptions() const;
    void setDemuxingOptions(std::shared_ptr<QLNDemuxingOptions> options);
    uint64_t captioningType() const { return m_captioningType; }
    const QUrl& fileURL() const { return m_fileURL; }
    int32_t validationError() const { return m_validationError; }
    bool isValid() const { return m_isValid; }
    bool isOpen() const { return m_isOpen; }
    bool hasAudio() const { return m_hasAudio; }
    bool hasVideo() const { return m_hasVideo; }
    bool shouldUpdateDurationWhenReadingAfterEOF() const { return m_shouldUpdateDurationWhenReadingAfterEOF; }
    void setShouldUpdateDurationWhenReadingAfterEOF(bool v) { m_shouldUpdateDurationWhenReadingAfterEOF = v; }
    bool finishedReading() const { return m_finishedReading; }
    int32_t firstFrameNumber() const { return m_firstFrameNumber; }
    int32_t bitsPerRawSample() const { return m_bitsPerRawSample; }
    QDateTime lastFileModificationDate() const;
    void setLastFileModificationDate(const QDateTime& date);

    // --- points ---
    MediaTime startPosition() const;
    void setStartPosition(const MediaTime& t);
    MediaTime inPoint() const;
    void setInPoint(const MediaTime& t);
    MediaTime outPoint() const;
    virtual void setOutPoint(const MediaTime& t);
    MediaTime duration() const { return m_duration; }
    // Stores the duration and puts every point still unset at 0 (the out point at the duration).
    void setDuration(const MediaTime& duration);
    void setInPointInSeconds(double seconds);
    void setOutPointInSeconds(double seconds);
    void setStartPositionInSeconds(double seconds);

    bool isInterlaced() const { return fieldOrder() > 1; }
    bool isDropFrame() const;
    // The first frame's timecode text; null without a timecode description.
    QString firstTimeCode() const;

    // Captions carried in the video: CEA-708 above 720 pixels wide, else CEA-608. Nothing when a
    // caption description exists.
    void createCCSampleFormatDescription();
    void createQuickTimeDataFormatDescription();

    // --- disk-read counters ---
    void didReadFrames(double frames, double seconds) { m_readStatistics->didReadFrames(frames, seconds); }
    double diskReadPerformanceCpt() { return m_readStatistics->takeFrames(); }
    double diskReadPerformanceElapsedTime() { return m_readStatistics->takeElapsedTime(); }
    const std::shared_ptr<QLNReadStatistics>& readStatistics() const { return m_readStatistics; }
    // For tests and the interface: counters that also see each report.
    void setReadStatistics(std::shared_ptr<QLNReadStatistics> statistics);

    // Every line a reader writes; the technical log unless a subclass (a test) catches them.
    virtual void logMessage(const QString& text, int64_t level, bool show) const;

protected:
    // "\"<description>\": " before the point warnings.
    QString descriptionPrefix() const;

    // Runs load on a new serial queue "com.quillonmedia.loadInfoQueue", then the handler there.
    // The queue lets go of itself before the handler, so a reader released once its handler has
    // run waits for nothing more: releasing the queue from outside waited for its worker to wind
    // down, one more sleep and wake-up per file on a busy machine.
    void runLoadOnLoadInfoQueue(std::function<void()> load, CompletionHandler completionHandler);
    // Waits for a load and its handler still running (but not from inside that handler); the
    // readers' destructors call it before closing.
    void waitForLoadInfo();

    uint64_t m_assetType = QLNAssetTypeUnknown;
    std::vector<FormatDescriptionRef> m_audioFormatDescriptionArray;
    FormatDescriptionRef m_videoFormatDescription;
    FormatDescriptionRef m_closedCaptionFormatDescription;
    FormatDescriptionRef m_quickTimeDataFormatDescription;
    FormatDescriptionRef m_timeCodeFormatDescription;
    QString m_sourceDescription;
    uint64_t m_captioningType = QLNCaptioningTypeNone;
    QUrl m_fileURL;
    int32_t m_validationError = 0;
    bool m_isValid = false;
    bool m_isOpen = false;
    bool m_hasAudio = false;
    bool m_hasVideo = false;
    bool m_shouldUpdateDurationWhenReadingAfterEOF = true;
    bool m_finishedReading = false;
    int32_t m_firstFrameNumber = 0;
    int32_t m_bitsPerRawSample = 0;
    // The base's answer for readers without video.
    int32_t m_fieldOrder = 0;
    MediaTime m_duration = kCMTimeZero;

private:
    std::mutex m_loadInfoLock; // guards m_loadInfoQueue, which the queue's own block clears
    dispatch::QueuePtr m_loadInfoQueue;
    std::shared_ptr<QLNLoadInfoState> m_loadInfoState; // loads whose handler has not returned
    mutable std::mutex m_propertyLock; // the points, the options and the date, each read whole
    std::shared_ptr<QLNDemuxingOptions> m_demuxingOptions;
    MediaTime m_startPosition;
    MediaTime m_inPoint;
    MediaTime m_outPoint;
    QDateTime m_lastFileModificationDate;
    std::shared_ptr<QLNReadStatistics> m_readStatistics;
};
