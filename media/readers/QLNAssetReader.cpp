/*
 * Base of the asset readers: chooses a concrete reader for a URL, holds the state readers share
 * and supplies defaults for what a subclass does not override. Loading runs through
 * runLoadOnLoadInfoQueue, and waitForLoadInfo blocks until the load and its handler have finished.
 * The setters that take seconds check against the duration and use its time scale, so setDuration
 * has to come first. One lock guards the in, out and start points, the demuxing options and the
 * file date; another guards the load queue. The count of unfinished loads sits in a shared object
 * that can outlive the reader.
 */
#include "media/readers/QLNAssetReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeType>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "core/log/QLNLogController.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/readers/QLNAudioAssetReader.h"
#include "media/readers/QLNImageAssetReader.h"
#include "platform/devices/QLNTimeValue.h"

// Both totals grow under one lock, so frames and seconds from the same read are added together.
void QLNReadStatistics::didReadFrames(double frames, double seconds)
{
    std::lock_guard g(m_lock);
    m_frames += frames;
    m_seconds += seconds;
}

// Reads and resets in one locked step. Frames added by another thread land either in this result
// or in the next, and are neither lost nor counted twice.
double QLNReadStatistics::takeFrames()
{
    std::lock_guard g(m_lock);
    return std::exchange(m_frames, 0.0);
}

// Works as takeFrames does, on the seconds alone; the frame total is left as it is.
double QLNReadStatistics::takeElapsedTime()
{
    std::lock_guard g(m_lock);
    return std::exchange(m_seconds, 0.0);
}

// Shared by a reader and its load blocks, so that a block can still signal the end of its
// handler after the reader's owner, woken by that handler, has begun to release the reader.
struct QLNLoadInfoState {
    // Load blocks posted but not yet finished, handler included. It rises before a block is posted
    // and falls at the block's very end, and waitForLoadInfo sleeps on it.
    std::atomic<int> running{0};
};

namespace
{
// Used only as an address to compare, never dereferenced. Being per thread, it marks a wait made
// from inside the handler without affecting waits on other threads.
thread_local const QLNLoadInfoState* tHandlerState = nullptr; // the handler running on this thread
} // namespace

// Opens nothing. The statistics object is created here, and setReadStatistics refuses null, so
// that pointer is always set; the demuxing options may be null.
QLNAssetReader::QLNAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                               std::shared_ptr<QLNDemuxingOptions> demuxingOptions)
    : m_sourceDescription(sourceDescription), m_fileURL(mediaURL),
      m_loadInfoState(std::make_shared<QLNLoadInfoState>()), m_demuxingOptions(std::move(demuxingOptions)),
      m_readStatistics(std::make_shared<QLNReadStatistics>())
{
}

// Waits for nothing. A load block uses the reader until it calls its handler, so the owner must
// have waited, or have been called by that handler, before letting the reader go.
QLNAssetReader::~QLNAssetReader() = default;

QString QLNAssetReader::stringFromAssetType(uint64_t type)
{
    switch (type) {
    case QLNAssetTypeQuickTimeMovie:
        return QStringLiteral("QuickTimeMovie");
    case QLNAssetTypeMXF:
        return QStringLiteral("MXF");
    case QLNAssetTypeLXF:
        return QStringLiteral("LXF");
    case QLNAssetTypeMPEG2Movie:
        return QStringLiteral("MPEG2Movie");
    case QLNAssetTypeDV:
        return QStringLiteral("DV");
    case QLNAssetTypeAVI:
        return QStringLiteral("AVI");
    case QLNAssetTypeMKV:
        return QStringLiteral("MKV");
    case QLNAssetTypeImage:
        return QStringLiteral("Image");
    case QLNAssetTypeSound:
        return QStringLiteral("Sound");
    case QLNAssetTypeLiveInput:
        return QStringLiteral("LiveInput");
    case QLNAssetTypeLiveStream:
        return QStringLiteral("LiveStream");
    default:
        return QStringLiteral("Unknown");
    }
}

// Tests the type's own name first, then its ancestors. With family "image/", "image/png" is
// answered at once without touching the lock or the table.
bool QLNAssetReader::mimeTypeIsOfFamily(const QMimeType& type, QLatin1String family)
{
    const QString name = type.name();
    if (name.startsWith(family))
        return true;
    static std::mutex lock;
    static QHash<QString, bool> known; // family + name
    // The same type can be asked about for several families, so both go into the key: "audio/" and
    // "application/ogg" make "audio/application/ogg".
    const QString key = family + name;
    {
        std::lock_guard g(lock);
        if (const auto it = known.constFind(key); it != known.constEnd())
            return *it;
    }
    // The ancestors are walked without the lock. Two threads may then work out the same answer,
    // and the second insert merely repeats the first.
    const QStringList ancestors = type.allAncestors();
    const bool answer = std::any_of(ancestors.begin(), ancestors.end(),
                                    [&](const QString& a) { return a.startsWith(family); });
    std::lock_guard g(lock);
    known.insert(key, answer);
    return answer;
}

QString QLNAssetReader::captioningTypeDescriptionForType(uint64_t type)
{
    switch (type) {
    case QLNCaptioningTypeCEA608:
        return QStringLiteral("CEA608");
    case QLNCaptioningTypeCEA708:
        return QStringLiteral("CEA708");
    case QLNCaptioningTypeOP47:
        return QStringLiteral("OP47");
    case QLNCaptioningTypeATSC:
        return QStringLiteral("ATSC");
    case QLNCaptioningTypeSRT:
        return QStringLiteral("SRT");
    case QLNCaptioningTypeSTL:
        return QStringLiteral("STL");
    default:
        return QStringLiteral("None");
    }
}

QDateTime QLNAssetReader::lastModificationDateForFileAtURL(const QUrl& url)
{
    // A URL that is not local, like a file that does not exist, gives an invalid date, which
    // callers can tell with isValid().
    if (!url.isLocalFile())
        return {};
    // A new QFileInfo holds nothing stale: one stat answers both questions.
    const QFileInfo info(url.toLocalFile());
    if (!info.exists())
        return {};
    return info.lastModified();
}

bool QLNAssetReader::mediaURLIsValidAsset(const QUrl& url)
{
    return mediaURLIsValidAsset(url, nullptr, nullptr);
}

// Asks the reader classes in the same order as assetReaderWithMediaURL, so the flags describe the
// reader that would be made. If none accepts the URL, the answer is false and both flags keep the
// values they had.
bool QLNAssetReader::mediaURLIsValidAsset(const QUrl& url, bool* isImage, bool* isAudioOnly)
{
    // Either pointer may be null when the caller does not want that flag. Returning true lets each
    // match below end the method in one step.
    const auto answer = [&](bool image, bool audio) {
        if (isImage)
            *isImage = image;
        if (isAudioOnly)
            *isAudioOnly = audio;
        return true;
    };
    if (QLNFFmpegMovieAssetReader::canOpenAssetWithMediaURL(url))
        return answer(false, false);
    if (QLNImageAssetReader::canOpenAssetWithMediaURL(url))
        return answer(true, false);
    if (QLNAudioAssetReader::canOpenAssetWithMediaURL(url))
        return answer(false, true);
    return false;
}

// The first class that accepts the URL wins, so the order decides for a file that several could
// open. The options are moved in just the branch that is taken. The result is null when no class
// accepts.
std::unique_ptr<QLNAssetReader>
QLNAssetReader::assetReaderWithMediaURL(const QUrl& url, const QString& sourceDescription,
                                        std::shared_ptr<QLNDemuxingOptions> demuxingOptions)
{
    std::unique_ptr<QLNAssetReader> reader;
    if (QLNFFmpegMovieAssetReader::canOpenAssetWithMediaURL(url))
        reader =
            std::make_unique<QLNFFmpegMovieAssetReader>(url, sourceDescription, std::move(demuxingOptions));
    else if (QLNImageAssetReader::canOpenAssetWithMediaURL(url))
        reader = std::make_unique<QLNImageAssetReader>(url, sourceDescription, std::move(demuxingOptions));
    else if (QLNAudioAssetReader::canOpenAssetWithMediaURL(url))
        reader = std::make_unique<QLNAudioAssetReader>(url, sourceDescription, std::move(demuxingOptions));
    if (reader)
        reader->setShouldUpdateDurationWhenReadingAfterEOF(false);
    return reader;
}

bool QLNAssetReader::canReadAssetWithMediaURL(const QUrl& url)
{
    // A URL that is not local is still tried by its path part.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const QByteArray native = QFile::encodeName(path);
    if (!path.isEmpty() && ::access(native.constData(), R_OK) == 0)
        return true;
    // Opening (reading nothing) is enough to learn why the file cannot be had.
    int error = ENOENT;
    // An empty path makes no system call and is reported as "no such file", the value the error
    // starts with.
    if (!path.isEmpty()) {
        // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_CLOEXEC
        // keeps the descriptor out of child processes.
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        error = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (error != 0)
        QLNLogController::sharedLogController().logMessage(
            QStringLiteral("AssetReader: Error: %1 (Possible reasons: the file or folder has been deleted or "
                           "renamed, or the Volume is not mounted, or there are Read/Write permissions, or "
                           "Sandbox limitations,... )")
                .arg(QString::fromLocal8Bit(std::strerror(error))),
            1, false);
    return false;
}

// The handler is called even here, on the caller's own thread, so that code waiting for it is not
// left hanging.
void QLNAssetReader::loadInfoWithMetadata(bool, bool, CompletionHandler completionHandler)
{
    std::fputs("Missing override\n", stderr);
    if (completionHandler)
        completionHandler();
}

// Gives each load a serial queue of its own and runs three steps in one block: the load, the
// release of the queue, then the handler. The handler may lead to the reader being released, so
// after it the block touches only its own copies and the shared state.
void QLNAssetReader::runLoadOnLoadInfoQueue(std::function<void()> load, CompletionHandler completionHandler)
{
    // A queue of an earlier load goes outside the lock (its block takes it on the way out).
    dispatch::QueuePtr earlier;
    // Posted under the lock, with the member the only owner: the block, which takes the lock
    // first, is then always the one that releases the queue, never this caller.
    std::lock_guard g(m_loadInfoLock);
    earlier = std::exchange(m_loadInfoQueue,
                            dispatch::createSerial(QStringLiteral("com.quillonmedia.loadInfoQueue")));
    // A plain pointer, because an owning one captured by the block would make the block a second
    // owner of its queue. Inside the block it is only compared.
    dispatch::Queue* queue = m_loadInfoQueue.get();
    // Counted before posting, so a wait that starts right after this call already sees the load.
    m_loadInfoState->running.fetch_add(1);
    queue->async([this, queue, state = m_loadInfoState, load = std::move(load),
                  handler = std::move(completionHandler)] {
        load();
        dispatch::QueuePtr self;
        {
            std::lock_guard g(m_loadInfoLock);
            // A newer load may have replaced the queue in the meantime. The pointers then differ
            // and the block leaves the newer queue alone.
            if (m_loadInfoQueue.get() == queue)
                self = std::move(m_loadInfoQueue);
        }
        if (handler) {
            // The previous value is put back afterwards, so a handler that runs inside another one
            // on the same thread leaves the outer mark intact.
            const QLNLoadInfoState* outer = std::exchange(tHandlerState, state.get());
            handler();
            tHandlerState = outer;
        }
        // The reader may be gone once this is seen; the state is the block's own.
        state->running.fetch_sub(1);
        // Comes after the count has dropped; a waiter woken earlier would read the old count and
        // go back to sleep.
        state->running.notify_all();
        // self goes here, inside its own block, which does not wait.
    });
}

// Waits in two stages: first for the load queue to drain, then for the count to reach zero. The
// second stage is needed because the block gives up its queue before it calls the handler, so a
// null queue does not mean that the handler is done.
void QLNAssetReader::waitForLoadInfo()
{
    dispatch::QueuePtr queue;
    {
        std::lock_guard g(m_loadInfoLock);
        // The copy keeps the queue alive during the wait, which happens outside the lock. The load
        // block needs that lock to finish, so waiting while holding it would deadlock.
        queue = m_loadInfoQueue;
    }
    // On a serial queue an empty block runs after the load posted before it, so the return of sync
    // means that load is over.
    if (queue && !queue->isCurrent())
        queue->sync([] {});
    // The handler's own load is still counted at this point, so waiting for zero from inside it
    // would never end.
    if (tHandlerState == m_loadInfoState.get())
        return; // released by its own handler
    // What is left is the end of a handler: a few instructions in the usual case, which the
    // wait spins through before it sleeps.
    for (int running = m_loadInfoState->running.load(); running > 0;
         running = m_loadInfoState->running.load())
        m_loadInfoState->running.wait(running);
}

// This and the next few methods are neutral defaults: they do nothing, return an empty buffer, or
// answer false for "not applied". A reader that supports the operation has to override them.
void QLNAssetReader::seekToTime(double, bool, bool) {}

SampleBufferRef QLNAssetReader::nextSampleBufferForTrackIndex(int32_t*)
{
    return {};
}
void QLNAssetReader::updateOutPoint(double) {}
void QLNAssetReader::updatePlaybackDuration(double) {}

bool QLNAssetReader::setDesiredDimensions(int32_t, int32_t)
{
    return false;
}

bool QLNAssetReader::setFrameDuration(const MediaTime&)
{
    return false;
}

// The fallback is one second per frame, a valid time with a scale other than zero, so arithmetic
// on it still works.
MediaTime QLNAssetReader::frameDuration() const
{
    std::fputs("Missing override\n", stderr);
    return MediaTime::make(1, 1);
}

// Without a video format description, as in a sound-only asset or before loading, the size is 0 by
// 0.
QSizeF QLNAssetReader::decodedFrameSize() const
{
    if (!m_videoFormatDescription)
        return {0, 0};
    const VideoDimensions d = m_videoFormatDescription->dimensions();
    return {double(d.width), double(d.height)};
}

// The index must lie within both the track count and the array, which are separate values. The
// negative test comes first because the cast to size_t would turn -1 into a huge number.
FormatDescriptionRef QLNAssetReader::audioFormatDescriptionForTrackIndex(int32_t index) const
{
    if (index < 0 || index >= numberOfAudioTracks() || size_t(index) >= m_audioFormatDescriptionArray.size())
        return {};
    return m_audioFormatDescriptionArray[size_t(index)];
}

// The lock covers the pointer, not the object it leads to; callers share one options object with
// the reader.
std::shared_ptr<QLNDemuxingOptions> QLNAssetReader::demuxingOptions() const
{
    std::lock_guard g(m_propertyLock);
    return m_demuxingOptions;
}

void QLNAssetReader::setDemuxingOptions(std::shared_ptr<QLNDemuxingOptions> options)
{
    std::lock_guard g(m_propertyLock);
    m_demuxingOptions = std::move(options);
}

QDateTime QLNAssetReader::lastFileModificationDate() const
{
    std::lock_guard g(m_propertyLock);
    return m_lastFileModificationDate;
}

void QLNAssetReader::setLastFileModificationDate(const QDateTime& date)
{
    std::lock_guard g(m_propertyLock);
    m_lastFileModificationDate = date;
}

// A time is made of several fields, so it is copied under the lock. Otherwise a reader on another
// thread could see a new value with an old scale.
MediaTime QLNAssetReader::startPosition() const
{
    std::lock_guard g(m_propertyLock);
    return m_startPosition;
}

void QLNAssetReader::setStartPosition(const MediaTime& t)
{
    std::lock_guard g(m_propertyLock);
    m_startPosition = t;
}

MediaTime QLNAssetReader::inPoint() const
{
    std::lock_guard g(m_propertyLock);
    return m_inPoint;
}

void QLNAssetReader::setInPoint(const MediaTime& t)
{
    std::lock_guard g(m_propertyLock);
    m_inPoint = t;
}

MediaTime QLNAssetReader::outPoint() const
{
    std::lock_guard g(m_propertyLock);
    return m_outPoint;
}

void QLNAssetReader::setOutPoint(const MediaTime& t)
{
    std::lock_guard g(m_propertyLock);
    m_outPoint = t;
}

// Fills in only the points not yet set. With 250/25, an unset in point and start become 0/25 and
// an unset out point becomes 250/25. Points set earlier stay as they are, even when a later call
// brings another duration.
void QLNAssetReader::setDuration(const MediaTime& duration)
{
    m_duration = duration;
    const MediaTime zero = MediaTime::make(0, duration.timescale);
    std::lock_guard g(m_propertyLock);
    // "Unset" is a time scale of 0, the platform's invalid time.
    if (m_inPoint.timescale == 0)
        m_inPoint = zero;
    if (m_outPoint.timescale == 0)
        m_outPoint = duration;
    if (m_startPosition.timescale == 0)
        m_startPosition = zero;
}

QString QLNAssetReader::descriptionPrefix() const
{
    return QStringLiteral("\"%1\": ").arg(m_sourceDescription);
}

// With scale 25 and a duration of 10 s, 2.5 gives 62.5, rounded to 63/25. The in point must lie
// before the end, so 10 is refused, logged and replaced by 0/25. NaN fails both comparisons and is
// refused too.
void QLNAssetReader::setInPointInSeconds(double seconds)
{
    const CMTimeScale scale = m_duration.timescale;
    const double d = m_duration.seconds();
    if (seconds >= 0 && seconds < d) {
        setInPoint(seconds > DBL_EPSILON ? MediaTime::make(std::llround(scale * seconds), scale)
                                         : MediaTime::make(0, scale));
        return;
    }
    logMessage(descriptionPrefix() +
                   QString::asprintf("Invalid in point %0.3f (Duration: %0.3f)", seconds, d),
               2, true);
    setInPoint(MediaTime::make(0, scale));
}

// Unlike the in point, the end itself is allowed. Zero means "play to the end": with a duration of
// 250/25, both 0 and 10 store 250/25, and 10.5 is logged and stores the same.
void QLNAssetReader::setOutPointInSeconds(double seconds)
{
    const CMTimeScale scale = m_duration.timescale;
    const double d = m_duration.seconds();
    if (seconds >= 0 && seconds <= d) {
        setOutPoint(seconds > DBL_EPSILON ? MediaTime::make(std::llround(scale * seconds), scale)
                                          : m_duration);
        return;
    }
    logMessage(descriptionPrefix() +
                   QString::asprintf("Invalid out point %0.3f (Duration: %0.3f)", seconds, d),
               2, true);
    setOutPoint(m_duration);
}

// The start is measured from the in point, so its limit is the length between in and out. With in
// 2 s, out 8 s and scale 25, 5 is stored as 125/25 while 6 is logged and becomes 0/25. Set the in
// and out points first, as changing them later does not check the start again.
void QLNAssetReader::setStartPositionInSeconds(double seconds)
{
    const CMTimeScale scale = m_duration.timescale;
    const double in = inPoint().seconds();
    const double out = outPoint().seconds();
    if (seconds >= 0 && seconds < out - in) {
        setStartPosition(seconds > DBL_EPSILON ? MediaTime::make(std::llround(scale * seconds), scale)
                                               : MediaTime::make(0, scale));
        return;
    }
    logMessage(descriptionPrefix() +
                   QString::asprintf("Invalid start position in seconds %0.3f (In: %0.3f Out: %0.3f)",
                                     seconds, in, out),
               2, true);
    setStartPosition(MediaTime::make(0, scale));
}

// A time code description decides when there is one; otherwise the frame rate does. 29.97 has a
// fraction and counts as drop frame, 25 has none, and 23.976 has one but lies within 0.01 of
// 23.98, which is excluded.
bool QLNAssetReader::isDropFrame() const
{
    if (m_timeCodeFormatDescription)
        return (m_timeCodeFormatDescription->timeCodeFlags() & kCMTimeCodeFlag_DropFrame) != 0;
    const double r = framerate();
    return std::fabs(r - std::trunc(r)) > 0.001 && std::fabs(r - 23.98) >= 0.01;
}

// Empty without a time code description. Otherwise the first frame number is formatted with the
// same drop-frame decision that isDropFrame gives.
QString QLNAssetReader::firstTimeCode() const
{
    if (!m_timeCodeFormatDescription)
        return {};
    return QLNTimeValue(m_firstFrameNumber, framerate(), isDropFrame()).string();
}

// Chooses by picture width: 1280 gives CEA-708, while 720 or no video gives CEA-608. The choice is
// made once, so the video description must be in place before the first call.
void QLNAssetReader::createCCSampleFormatDescription()
{
    if (m_closedCaptionFormatDescription)
        return;
    const bool wide = m_videoFormatDescription && m_videoFormatDescription->dimensions().width > 720;
    m_captioningType = wide ? QLNCaptioningTypeCEA708 : QLNCaptioningTypeCEA608;
    m_closedCaptionFormatDescription = FormatDescription::createClosedCaption(
        wide ? kCMClosedCaptionFormatType_CEA708 : kCMClosedCaptionFormatType_CEA608);
}

// Created once and then kept, so repeated calls leave the same description in use.
void QLNAssetReader::createQuickTimeDataFormatDescription()
{
    if (m_quickTimeDataFormatDescription)
        return;
    m_quickTimeDataFormatDescription = FormatDescription::create(kCMMediaType_Metadata, fourCC("VANC"));
}

// Lets a reader add to a counter that others share. Null is ignored, so the statistics pointer
// stays usable without a check.
void QLNAssetReader::setReadStatistics(std::shared_ptr<QLNReadStatistics> statistics)
{
    if (statistics)
        m_readStatistics = std::move(statistics);
}

void QLNAssetReader::logMessage(const QString& text, int64_t level, bool show) const
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}
