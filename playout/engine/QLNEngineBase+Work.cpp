// The media information and thumbnail dispatcher: one serial dispatcher queue takes jobs from the
// pending list in order, at most four at a time (a slot is given back as soon as a job's result
// is known, before its handler runs), and runs each on a work queue; answers go to the main queue.
#include <QFileInfo>
#include <QStringList>
#include <atomic>
#include <deque>
#include <mutex>
#include <semaphore>
#include <vector>

#include "core/log/QLNLogController.h"
#include "core/log/QLNMaskedURL.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/readers/QLNAssetReader.h"
#include "media/readers/QLNDemuxingOptions.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/MediaTypes.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/engine/QLNMediaInformationKeys.h"

namespace
{

namespace key = QLNMediaInformationKey;

enum WorkType { WorkTypeInformation = 0, WorkTypeThumbnail = 1 };

// One queued job. Both types use url; sourceDescription, demuxingOptions and infoHandler serve
// information jobs, the remaining fields thumbnail jobs.
struct Work {
    int type = WorkTypeInformation;
    QUrl url;
    QString sourceDescription;
    std::shared_ptr<QLNDemuxingOptions> demuxingOptions;
    int32_t width = 0, height = 0;
    double time = 0;
    bool precisely = false;
    int32_t format = 0;
    QLNEngineBase::InfoCompletionHandler infoHandler;
    QLNEngineBase::ThumbnailCompletionHandler thumbnailHandler;
};

// The process-wide dispatcher, made on first use.
struct WorkDispatcher {
    dispatch::QueuePtr dispatcherQueue = dispatch::createSerial(QLNEngineBase::workDispatcherQueueLabel());
    // The concurrent work queue: as many serial queues of the one label as there are jobSlots, a
    // job going to one that is idle.
    std::vector<dispatch::QueuePtr> workQueues;
    // Guards idleWorkQueues and nextBusyQueue.
    std::mutex idleLock;
    std::vector<size_t> idleWorkQueues;
    size_t nextBusyQueue = 0;

    dispatch::Semaphore jobSlots{QLNEngineBase::kWorkSlots};
    // A semaphore of one used as a lock. It guards pending, and dispatching changes only while it
    // is held.
    dispatch::Semaphore listLock{1};
    std::deque<Work> pending;
    // 1 from the moment a dispatch loop is due until it has taken the last pending job, 0
    // otherwise. It keeps a second loop from being started.
    std::atomic<int32_t> dispatching{0};

    std::mutex observerLock;
    QLNEngineBase::LogObserver observer;

    WorkDispatcher()
    {
        for (int i = 0; i < QLNEngineBase::kWorkSlots; ++i) {
            workQueues.push_back(dispatch::createSerial(QLNEngineBase::workQueueLabel()));
            // Filled from the highest index down because queues are taken from the back: with four
            // slots the list is 3, 2, 1, 0 and the first job gets queue 0.
            idleWorkQueues.push_back(size_t(QLNEngineBase::kWorkSlots - 1 - i));
        }
    }

    void runOnWorkQueue(dispatch::Block block)
    {
        size_t index;
        {
            std::lock_guard guard(idleLock);
            if (!idleWorkQueues.empty()) {
                index = idleWorkQueues.back();
                idleWorkQueues.pop_back();
            } else {
                // A slot came back before its job's block ended: queue behind one of them.
                index = nextBusyQueue++ % workQueues.size();
            }
        }
        workQueues[index]->async([this, index, block = std::move(block)] {
            block();
            std::lock_guard guard(idleLock);
            // A queue with another block waiting is not idle yet; the last block to end there puts
            // it back.
            if (workQueues[index]->pendingCount() == 0)
                idleWorkQueues.push_back(index);
        });
    }

    // Whether a line of this level is kept by the log or watched by the observer.
    bool keeps(int64_t level, bool show)
    {
        std::lock_guard guard(observerLock);
        // An observer receives every line, also those the log itself would not keep.
        return observer || QLNLogController::sharedLogController().wouldKeepLine(level, show);
    }

    void log(const QString& text, int64_t level, bool show)
    {
        QLNLogController::sharedLogController().logMessage(text, level, show);
        // The observer runs under this lock, so once setWorkLogObserver returns, the old observer
        // is no longer called. It must not call setWorkLogObserver itself, nor queue work: enqueue
        // logs while holding listLock, and a nested enqueue would wait for it forever.
        std::lock_guard guard(observerLock);
        if (observer)
            observer(text, level, show);
    }
};

WorkDispatcher& dispatcher()
{
    // C++ makes this initialization happen once even when several threads arrive first together.
    static WorkDispatcher instance;
    return instance;
}

QString describeDemuxingOptions(const std::shared_ptr<QLNDemuxingOptions>& options)
{
    if (!options)
        return QStringLiteral("(null)");
    return QStringLiteral("{programID = %1; videoPID = %2; audioPIDs = (%3)}")
        .arg(options->programID())
        .arg(options->videoPID())
        .arg(options->audioPIDsString());
}

// The pending list as log lines may carry it: URLs masked (query values, user and password).
QString describeWorkList(const std::deque<Work>& list)
{
    QStringList items;
    for (const Work& w : list) {
        QString item = QStringLiteral("{workType = %1; workURL = %2; ")
                           .arg(w.type)
                           .arg(QLNMaskedURL::stringWithURL(w.url));
        if (w.type == WorkTypeInformation) {
            item += QStringLiteral("workSourceDescription = \"%1\"; ").arg(w.sourceDescription);
            if (w.demuxingOptions)
                item += QStringLiteral("workDemuxingOptions = %1; ")
                            .arg(describeDemuxingOptions(w.demuxingOptions));
        } else {
            item += QStringLiteral("workThumbnailSize = {%1, %2}; workThumbnailTime = %3; "
                                   "workThumbnailPrecision = %4; workThumbnailFormat = %5; ")
                        .arg(w.width)
                        .arg(w.height)
                        .arg(w.time)
                        .arg(w.precisely ? 1 : 0)
                        .arg(w.format);
        }
        // The handler is a function object with nothing printable in it, so a fixed word stands in
        // its place.
        items << item + QStringLiteral("workCompletionHandler = <handler>}");
    }
    return QStringLiteral("(%1)").arg(items.join(QStringLiteral(", ")));
}

void startWork();

void enqueue(Work work)
{
    WorkDispatcher& d = dispatcher();
    // Both values are read before work is moved into the list, as it cannot be relied on
    // afterwards.
    const bool information = work.type == WorkTypeInformation;
    const auto options = work.demuxingOptions;
    d.listLock.wait();
    d.pending.push_back(std::move(work));
    // The line carries the whole pending list: composed only when kept, or a long list queued
    // at once would cost time growing with its square.
    if (information && d.keeps(3, false))
        d.log(QStringLiteral("LOG-DEMUXING-OPTIONS: inDemuxingOptions = %1; work = %2")
                  .arg(describeDemuxingOptions(options), describeWorkList(d.pending)),
              3, false);
    int32_t idle = 0;
    // Only the caller that turns 0 into 1 starts a loop. As startWork resets the flag under the
    // same lock, a job is either seen by the running loop or starts a new one. Two jobs queued
    // quickly: the first starts the loop, the second finds 1 and is just added.
    const bool start = d.dispatching.compare_exchange_strong(idle, 1);
    d.listLock.signal();
    if (start)
        startWork();
}

void giveSlotBack()
{
    // Each job must come here exactly once, whichever way it ends. A path that missed it would
    // lose a slot for good, and with all of them lost startWork would wait forever; a second call
    // would let too many jobs run at once.
    dispatcher().jobSlots.signal();
}

// Reason 1 for a missing file, 10 for a file no reader takes, 19 for any other URL.
QVariantMap failureDictionary(const QUrl& url)
{
    int32_t reason = 19;
    if (url.isLocalFile())
        reason = QFileInfo::exists(url.toLocalFile()) ? 10 : 1;
    return {{key::itemIsValidMediaFile, false}, {key::itemValidationErrorKey, reason}};
}

uint32_t videoCodecOf(const QLNAssetReader& reader)
{
    const FormatDescriptionRef& video = reader.videoFormatDescription();
    if (!video)
        return 0;
    // The MPEG-2 profile extension takes precedence over the media subtype when present. 0 stands
    // for no video.
    const QVariant profile = video->extension(kCMFormatDescriptionConformsToMPEG2VideoProfile);
    if (profile.isValid())
        return profile.toUInt();
    return video->mediaSubType();
}

// The dictionary of a loaded reader, the job's slot given back once its facts are read.
QVariantMap informationDictionary(const QUrl& url, const QLNAssetReader& reader)
{
    QVariantMap info{{key::itemURL, url}};
    const QDateTime modified = reader.lastFileModificationDate();
    if (modified.isValid())
        info.insert(key::itemMediaFileLastModificationDate, modified);
    info.insert(key::itemMediaFileBitsPerRawSample, reader.bitsPerRawSample());
    const QSizeF display = reader.displaySize();
    info.insert(key::itemMediaFileDisplayWidth, double(display.width()));
    info.insert(key::itemMediaFileDisplayHeight, double(display.height()));
    info.insert(key::itemFrameRate, reader.framerate());
    info.insert(key::itemFieldOrder, reader.fieldOrder());
    // Written as "not greater than 0" so that a duration that is not a number also counts as
    // streamed: 0 and NaN give true, 3600 gives false. Other asset types do not get this key.
    if (reader.assetType() == QLNAssetTypeLiveStream)
        info.insert(key::itemIsStreamed, !(reader.duration().seconds() > 0));
    // Placed ahead of the validity check so that both returns below have given the slot back.
    giveSlotBack();

    info.insert(key::itemVideoCodec, videoCodecOf(reader));
    // An invalid file still reports the facts gathered above, plus its error; duration, tracks,
    // captions and metadata are left out.
    if (!reader.isValid()) {
        info.insert(key::itemIsValidMediaFile, false);
        info.insert(key::itemValidationErrorKey, reader.validationError());
        return info;
    }
    info.insert(key::itemIsValidMediaFile, true);
    info.insert(key::itemDuration, reader.duration().seconds());
    info.insert(key::itemNumberOfAudioStreams, qlonglong(reader.numberOfAudioTracks()));
    info.insert(key::itemIsStillImage, reader.assetType() == QLNAssetTypeImage);
    info.insert(key::itemIsSoundOnly, reader.assetType() == QLNAssetTypeSound);
    // The audio codec is that of track 0. Without such a track the key is absent, not 0, and the
    // caption and timecode keys below follow the same rule.
    if (const FormatDescriptionRef audio = reader.audioFormatDescriptionForTrackIndex(0))
        if (const AudioStreamBasicDescription* asbd = audio->streamBasicDescription())
            info.insert(key::itemAudioCodec, uint32_t(asbd->mFormatID));
    if (const FormatDescriptionRef& captions = reader.closedCaptionFormatDescription())
        info.insert(key::itemClosedCaptionCodec, uint32_t(captions->mediaSubType()));
    info.insert(key::itemCaptioningType, qulonglong(reader.captioningType()));
    info.insert(key::itemMetadata, reader.metadata());
    info.insert(key::itemTimeCodeIsDropFrame, reader.isDropFrame());
    if (const FormatDescriptionRef& timecode = reader.timeCodeFormatDescription()) {
        info.insert(key::itemTimeCodeFramePerSecond, uint32_t(timecode->frameQuanta()));
        info.insert(key::itemTimeCodeFirstFrameNumber, reader.firstFrameNumber());
        const QString first = reader.firstTimeCode();
        if (!first.isNull())
            info.insert(key::itemTimeCodeFirstTimeCode, first);
    }
    return info;
}

void runInformationJob(Work work)
{
    std::unique_ptr<QLNAssetReader> made =
        QLNAssetReader::assetReaderWithMediaURL(work.url, work.sourceDescription, work.demuxingOptions);
    const auto* movie = dynamic_cast<const QLNFFmpegMovieAssetReader*>(made.get());
    // A live stream opened by the FFmpeg movie reader is answered like a URL no reader takes,
    // without being loaded.
    if (!made || (movie && movie->isLiveStream())) {
        const QVariantMap failure = failureDictionary(work.url);
        giveSlotBack();
        dispatch::main()->async([handler = std::move(work.infoHandler), failure] {
            if (handler)
                handler(failure);
        });
        return;
    }
    // The reader answers on its own loading queue; it is let go on the main queue after the
    // handler, never on the queue it owns.
    auto reader = std::shared_ptr<QLNAssetReader>(std::move(made));
    auto box = std::make_shared<std::shared_ptr<QLNAssetReader>>(reader);
    reader->loadInfoWithMetadata(true, true, [box, url = work.url, handler = std::move(work.infoHandler)] {
        // Emptying the box means that whoever still holds this block no longer holds the reader
        // through it. Until then the box is what keeps the reader alive during loading, since
        // runInformationJob has returned.
        std::shared_ptr<QLNAssetReader> owned = std::move(*box);
        const QVariantMap info = informationDictionary(url, *owned);
        dispatch::main()->async([handler, info, owned]() mutable {
            if (handler)
                handler(info);
            owned.reset();
        });
    });
}

void runThumbnailJob(Work work)
{
    const std::shared_ptr<QLNAssetThumbnailGenerator> generator =
        QLNAssetThumbnailGenerator::create(work.url);
    if (!generator) {
        // Nothing can be made: the caller still hears, with nothing.
        giveSlotBack();
        dispatch::main()->async([handler = std::move(work.thumbnailHandler)] {
            if (handler)
                handler(nullptr, 0);
        });
        return;
    }
    generator->thumbnailWithDimensions(
        work.width, work.height, work.time, work.precisely, work.format,
        [handler = std::move(work.thumbnailHandler)](const BlockBufferRef& thumbnail, int64_t bytesPerRow) {
            // Given back before the handler is queued, so a busy main queue does not hold up the
            // next job.
            giveSlotBack();
            dispatch::main()->async([handler, thumbnail, bytesPerRow] {
                if (handler)
                    handler(thumbnail, bytesPerRow);
            });
        });
}

void startWork()
{
    WorkDispatcher& d = dispatcher();
    d.dispatcherQueue->async([&d] {
        bool more = true;
        while (more) {
            // The slot is waited for before the job is taken, so a job without a slot stays in
            // pending and shows up in the logged list. The wait blocks the dispatcher queue, not
            // the callers of enqueue.
            d.jobSlots.wait();
            d.listLock.wait();
            // front() needs no check for an empty list: enqueue adds its job before it starts a
            // loop, and the loop comes round again only if it left something behind.
            Work work = std::move(d.pending.front());
            d.pending.pop_front();
            more = !d.pending.empty();
            // The flag is cleared under the lock that found the list empty. If the lock were
            // released in between, a job added there would find 1, start no loop and stay in the
            // list.
            if (!more) {
                int32_t busy = 1;
                d.dispatching.compare_exchange_strong(busy, 0);
            }
            d.listLock.signal();
            // Jobs start in the order they were queued but may finish in any order, as they run on
            // different queues.
            if (work.type == WorkTypeThumbnail)
                d.runOnWorkQueue([work = std::move(work)]() mutable { runThumbnailJob(std::move(work)); });
            else
                d.runOnWorkQueue([work = std::move(work)]() mutable { runInformationJob(std::move(work)); });
        }
    });
}

} // namespace

void QLNEngineBase::loadInfoDictionaryForURL(const QUrl& url, const QString& sourceDescription,
                                             std::shared_ptr<QLNDemuxingOptions> demuxingOptions,
                                             InfoCompletionHandler completionHandler)
{
    Work work;
    work.type = WorkTypeInformation;
    work.url = url;
    // Replaces a null string by an empty one, so the shorter overloads, which pass QString(), end
    // up with the same value as a caller passing "".
    work.sourceDescription = sourceDescription.isNull() ? QStringLiteral("") : sourceDescription;
    work.demuxingOptions = std::move(demuxingOptions);
    work.infoHandler = std::move(completionHandler);
    enqueue(std::move(work));
}

void QLNEngineBase::loadInfoDictionaryForURL(const QUrl& url, InfoCompletionHandler completionHandler)
{
    loadInfoDictionaryForURL(url, QString(), nullptr, std::move(completionHandler));
}

void QLNEngineBase::loadInfoDictionaryForURL(const QUrl& url, const QString& sourceDescription,
                                             InfoCompletionHandler completionHandler)
{
    loadInfoDictionaryForURL(url, sourceDescription, nullptr, std::move(completionHandler));
}

void QLNEngineBase::loadInfoDictionaryForURL(const QUrl& url,
                                             std::shared_ptr<QLNDemuxingOptions> demuxingOptions,
                                             InfoCompletionHandler completionHandler)
{
    loadInfoDictionaryForURL(url, QString(), std::move(demuxingOptions), std::move(completionHandler));
}

void QLNEngineBase::thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time,
                                    bool precisely, int32_t format,
                                    ThumbnailCompletionHandler completionHandler)
{
    Work work;
    work.type = WorkTypeThumbnail;
    work.url = url;
    work.width = width;
    work.height = height;
    work.time = time;
    work.precisely = precisely;
    work.format = format;
    work.thumbnailHandler = std::move(completionHandler);
    // Returns at once; the handler is called later on the main queue, with a null thumbnail if no
    // generator could be made.
    enqueue(std::move(work));
}

void QLNEngineBase::thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time,
                                    bool precisely, ThumbnailCompletionHandler completionHandler)
{
    thumbnailForURL(url, width, height, time, precisely, QLNAssetThumbnailGenerator::FormatJPEG,
                    std::move(completionHandler));
}

QByteArray QLNEngineBase::thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time,
                                          bool precisely)
{
    // The synchronous form bypasses the dispatcher: it takes no slot, does not wait behind queued
    // jobs and asks the generator directly. The calling thread is blocked until the callback
    // comes, with no time limit.
    const std::shared_ptr<QLNAssetThumbnailGenerator> generator = QLNAssetThumbnailGenerator::create(url);
    if (!generator)
        return {};
    // Shared between this call and the callback, so the semaphore still exists while release()
    // finishes, even if the waiting thread has already returned.
    struct Answer {
        std::binary_semaphore done{0};
        BlockBufferRef data;
    };
    auto answer = std::make_shared<Answer>();
    generator->thumbnailWithDimensions(width, height, time, precisely, QLNAssetThumbnailGenerator::FormatJPEG,
                                       [answer](const BlockBufferRef& thumbnail, int64_t) {
                                           answer->data = thumbnail;
                                           // The data is stored before the release, so the thread
                                           // leaving acquire() sees it complete. A null thumbnail
                                           // becomes an empty array.
                                           answer->done.release();
                                       });
    answer->done.acquire();
    return answer->data ? answer->data->toByteArray() : QByteArray();
}

void QLNEngineBase::setWorkLogObserver(LogObserver observer)
{
    // Waits for an observer call in progress to end before replacing it. An empty function turns
    // observing off.
    std::lock_guard guard(dispatcher().observerLock);
    dispatcher().observer = std::move(observer);
}
