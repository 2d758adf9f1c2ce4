// The session's exports: the lists of clip and playlist exports handed to the export queue, and
// the FCPXML document of the whole session.
#include "session/model/QLNVantrelSession.h"

#include "core/identifiers/GenerateUniqueID.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "session/model/QLNFCPXInterchange.h"

#include <QDir>
#include <QHash>
#include <QSaveFile>
#include <deque>
#include <map>

namespace
{

// In this code failures go out at level 0 or 1 with show set, and progress at level 2 or 3 without
// it.
void exportsLog(const QString& text, qint64 level, bool show = false)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

QString exportQuoted(const QString& s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// A missing timecode becomes a placeholder rather than an empty text, so the lists of start and
// end timecodes keep one readable entry per element.
QString timecodeText(const std::optional<QLNTimeValue>& tc)
{
    return tc ? tc->string() : QStringLiteral("--:--:--;--");
}

// What the FCPXML document needs of the session, taken on the calling thread so that the work
// on the queues never reads the session itself.
struct FCPXItemSnapshot {
    // Chooses how the item is resolved later: true looks up the asset by input and uses the
    // multicam, false looks up the asset by fileURL.
    bool recorded = false;
    const QLNVantrelInputEngine* input = nullptr; // a key of the asset map only
    QUrl fileURL;
    double inPointInSeconds = 0;
    double outpointInSeconds = 0;
    double definedRate = 1;
};

// Items stand in playlist order, with null items already dropped. A playlist whose items are empty
// gets no sequence in the document.
struct FCPXPlaylistSnapshot {
    QString name;
    QString uniqueID;
    std::vector<FCPXItemSnapshot> items;
};

// A marker needs only inTC to be written, while a clip needs both timecodes, because it becomes a
// keyword range on the multicam.
struct FCPXClipSnapshot {
    QString name;
    bool isMarker = false;
    std::optional<QLNTimeValue> inTC;
    std::optional<QLNTimeValue> outTC;
};

// Frame rate, size and interlaced keep their zero or false defaults when the session has no video
// mode. They are used only when the multicam yields no video format.
struct FCPXSessionSnapshot {
    QString displayName;
    QString eventUniqueID;
    QString multicamUniqueID;
    QString renderFormat;
    double framesPerSecond = 0;
    int width = 0;
    int height = 0;
    bool dropFrame = false;
    bool interlaced = false;
    std::vector<FCPXPlaylistSnapshot> playlists;
    std::vector<FCPXClipSnapshot> clips;
};

// Runs the asset loads at most kConcurrent at a time on the global queue; the group is left
// as each ends.
class FCPXLoadQueue : public std::enable_shared_from_this<FCPXLoadQueue>
{
public:
    // Each load blocks its thread until the asset has answered, so this also caps how many threads
    // of the global queue wait at the same time.
    static constexpr int kConcurrent = 4;

    // Enters the group when the operation is added, not when it begins, so the group stays
    // occupied while operations are still waiting for a slot. Nothing runs before start().
    void add(std::function<void()> operation)
    {
        group.enter();
        std::lock_guard g(m_lock);
        m_pending.push_back(std::move(operation));
    }
    // Fills the free slots. With six operations the first call takes four; when one ends,
    // m_running drops to 3 and its own call to start() takes the fifth. The queue must be owned by
    // a shared_ptr, since each dispatched block holds one to keep the queue alive.
    void start()
    {
        std::vector<std::function<void()>> now;
        {
            // The slot is counted under the same lock that takes the operation out, so operations
            // ending at the same moment cannot together go over the limit.
            std::lock_guard g(m_lock);
            while (m_running < kConcurrent && !m_pending.empty()) {
                now.push_back(std::move(m_pending.front()));
                m_pending.pop_front();
                ++m_running;
            }
        }
        // Dispatching happens after the lock is released, because the blocks take m_lock
        // themselves when they end.
        for (auto& op : now)
            dispatch::global(dispatch::Priority::Default)
                ->async([self = shared_from_this(), op = std::move(op)] {
                    op();
                    {
                        std::lock_guard g(self->m_lock);
                        --self->m_running;
                    }
                    // Leaving before starting the next one does not empty the group early, as each
                    // pending operation has already entered it in add(). The slot was given back
                    // above, so start() can fill it.
                    self->group.leave();
                    self->start();
                });
    }

    dispatch::Group group;

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_pending;
    int m_running = 0;
};

// Turns an offset within a recording into a time on the asset's own timecode. An asset starting at
// 3600 s and an offset of 12.5 s give 3612.5 s; without a start timecode the result is 12.5 s. A
// missing format means 25 frames per second without drop frame. The asset itself must not be null.
QLNTimeValue fcpxTime(const FCPXAssetRef& asset, double seconds, const VideoFormatRef& format)
{
    const auto start = asset->startTimecode();
    const double fps = format ? format->framesPerSecond() : 25.0;
    const bool drop = format && format->dropFrame();
    return QLNTimeValue::fromSeconds((start ? start->seconds() : 0.0) + seconds, fps, drop);
}

// Runs once the loads have ended and works from the snapshot and the asset tables alone. Event,
// assets, multicam, sequences and file follow in that order, since each step refers to objects
// made before it. A failure is logged and returns normally, so the caller can still leave its
// group.
void buildAndWriteFCPXML(const FCPXSessionSnapshot& s, FCPXInterchange& interchange,
                         const QList<FCPXAssetRef>& allAssets, const QList<FCPXAssetRef>& inputAssets,
                         const std::map<const QLNVantrelInputEngine*, FCPXAssetRef>& assetOfInput,
                         const QHash<QUrl, FCPXAssetRef>& assetOfURL, const QUrl& url, bool send,
                         FinalCutProXUtility& finalCut)
{
    exportsLog(QStringLiteral("Finished loading info for all assets"), 3);
    FCPXEventRef event = interchange.createEvent();
    if (!event) {
        exportsLog(
            QStringLiteral("Exception raised while exporting xml '%1'").arg(QStringLiteral("no event")), 0,
            true);
        return;
    }
    event->setName(s.displayName);
    event->setUniqueID(s.eventUniqueID);
    for (const FCPXAssetRef& asset : allAssets) {
        // Replaces the ID given when the asset was created, so that the same path carries the same
        // ID in each export.
        asset->setUniqueID(QLNVantrelSession::fcpxAssetUniqueIDForPath(asset->url().path()));
        event->addFCXPAsset(asset);
        // Missing information is reported but does not stop the export; the asset is already part
        // of the event.
        const QStringList missing = asset->assetMissingInfos();
        if (!missing.isEmpty())
            exportsLog(QStringLiteral("Failed to retreive %1 for asset with url:'%2'")
                           .arg(missing.join(QStringLiteral(", ")), asset->fileURLString()),
                       1, true);
    }

    FCPXMulticamRef multicam;
    VideoFormatRef format;
    // Clips and markers are written only when at least one input has an asset.
    if (!inputAssets.isEmpty()) {
        multicam = event->addMulticamWithFCPXAssets(inputAssets, s.displayName, s.multicamUniqueID,
                                                    std::nullopt, std::nullopt);
        // The first angle decides the format for the markers and sequences, ahead of the session's
        // own video mode.
        if (multicam && !multicam->assets().isEmpty())
            format = multicam->assets().first()->videoFormat();
        for (const FCPXClipSnapshot& c : s.clips) {
            if (c.name.isEmpty())
                continue;
            if (c.isMarker) {
                if (c.inTC)
                    event->addMarker(FCPXMarker{c.name, c.inTC, format, false});
            } else if (c.inTC && c.outTC && multicam) {
                multicam->addKeyword(FCPXKeyword{c.name, c.inTC, c.outTC});
            }
        }
    }
    // Also reached when a multicam exists but its first asset has no format. The multicam is still
    // used for the items then, and only the format comes from the session.
    if (!multicam || !format) {
        format = std::make_shared<VideoFormat>();
        format->setFramesPerSecond(s.framesPerSecond);
        format->setWidth(s.width);
        format->setHeight(s.height);
        format->setDropFrame(s.dropFrame);
        format->setAnamorphic(false);
        format->setFieldsOrder(s.interlaced ? 2 : 1);
        format->updateRateType();
        format->updateFFVideoFormat();
    }

    for (const FCPXPlaylistSnapshot& p : s.playlists) {
        if (p.items.empty())
            continue;
        auto sequence = std::make_shared<FCPXSequence>(p.name, p.uniqueID, format, s.renderFormat);
        for (const FCPXItemSnapshot& item : p.items) {
            if (item.recorded) {
                // A recorded item is left out when its input got no asset, for example because the
                // input had no file or no ID at the time of the snapshot.
                const auto found = assetOfInput.find(item.input);
                if (!item.input || !multicam || found == assetOfInput.end())
                    continue;
                const FCPXAssetRef& asset = found->second;
                sequence->addMulticamItem(
                    FCPXMulticamItem{multicam, fcpxTime(asset, item.inPointInSeconds, format),
                                     fcpxTime(asset, item.outpointInSeconds, format),
                                     asset->multicamAngleID(), asset->multicamAngleID(), item.definedRate});
            } else if (const FCPXAssetRef asset = assetOfURL.value(item.fileURL)) {
                sequence->addAssetItem(FCPXAssetItem{asset, fcpxTime(asset, item.inPointInSeconds, format),
                                                     fcpxTime(asset, item.outpointInSeconds, format), format,
                                                     1.0});
            }
        }
        event->addSequence(sequence);
    }

    // An empty document ends the export before the target is opened, so a file already there is
    // left as it was.
    const QByteArray data = event->FCPXDocument();
    if (data.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only in commit(). The chain of
    // conditions reaches commit() only after the full size was written, so a failed or partial
    // write leaves an earlier document in place.
    QSaveFile file(url.toLocalFile());
    const bool written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    if (!written) {
        exportsLog(QStringLiteral("Failed to write fcpxml (%1)").arg(file.errorString()), 0, true);
        return;
    }
    // Comes after the commit, so that Final Cut Pro is handed the finished file.
    if (send)
        finalCut.openXMLDocumentWithFinalCutProX(url);
}

} // namespace

// A 64-bit FNV-1a hash of the path's UTF-8 bytes, so equal paths give equal IDs in any run. An
// empty path gives the starting value, 14695981039346656037.
QString QLNVantrelSession::fcpxAssetUniqueIDForPath(const QString& path)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : path.toUtf8()) {
        // The cast keeps bytes of 0x80 and above from being sign-extended where char is signed,
        // which would change the hash from one platform to another. The multiplication is meant to
        // wrap at 64 bits.
        hash ^= uint8_t(c);
        hash *= 1099511628211ull;
    }
    // The largest 64-bit value has 20 digits, so padding with zeros to 20 gives IDs of one fixed
    // length.
    return QStringLiteral("%1").arg(hash, 20, 10, QLatin1Char('0'));
}

// Proxy shares the LT format, and any preset not named here, including ones that are not ProRes,
// falls back to plain ProRes 422.
QString QLNVantrelSession::ffRenderFormat() const
{
    const QString preset = videoPresetName();
    if (preset == QStringLiteral("Apple ProRes 422 (Proxy)") ||
        preset == QStringLiteral("Apple ProRes 422 (LT)"))
        return QStringLiteral("FFRenderFormatProRes422LT");
    if (preset == QStringLiteral("Apple ProRes 422 (HQ)"))
        return QStringLiteral("FFRenderFormatProRes422HQ");
    return QStringLiteral("FFRenderFormatProRes422");
}

// Finds the recorded frames inside the given times and adds one entry to every list, so the same
// index describes the same element in all of them. Nothing is added when it returns false. Without
// lists it only tells whether the range can be exported. The engine must have a file reader; both
// callers check this first.
bool QLNVantrelSession::appendExportElement(QLNVantrelInputEngine* engine, double inTime, double outTime,
                                            const QString& name, std::optional<QLNTimeValue> inTC,
                                            std::optional<QLNTimeValue> outTC, double duration,
                                            MovieExportLists* lists) const
{
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
    const MediaTime first = engine->fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(inTime, &firstFrame);
    const MediaTime last = engine->fileOffsetInSecondsFrameLessOrEqualToTimeStamp(outTime, &lastFrame);
    // Fails when either end has no frame or when the range holds fewer than two: first and last
    // frame both 100 is refused, 100 and 101 passes.
    if (!first.isValid() || !last.isValid() || firstFrame >= lastFrame)
        return false;
    if (!lists)
        return true;
    lists->urls.append(engine->fileReader()->fileURL());
    lists->startTimeCodes.append(timecodeText(inTC));
    lists->endTimeCodes.append(timecodeText(outTC));
    // The duration and the timecodes are those of the clip itself, without the handles, while the
    // frame range and the in and out points below include them.
    lists->durations.append(m_timeFormatterWithoutOffset.stringForSeconds(duration));
    lists->displayNames.append(name);
    lists->inputNames.append(engine->displayName());
    // Holds the first frame and the distance to the last: frames 100 and 350 give 100 and 250.
    lists->fileRecordingFrameRanges.append(QLNFrameRange{firstFrame, lastFrame - firstFrame});
    lists->inPoints.append(first.asDictionary());
    lists->outPoints.append(last.asDictionary());
    lists->enginesFileReaders.append(engine->fileReader());
    lists->enginesFileWriters.append(engine->fileWriter());
    return true;
}

// Adds one element for each input that the location exports for this clip, so a clip seen by three
// such inputs can give three elements. Inputs without a recording file are passed over without a
// message.
void QLNVantrelSession::getInfoForClip(const ClipMarkerInfo* clip, const ExportLocation* location,
                                       MovieExportLists* lists) const
{
    if (!clip || !location)
        return;
    const QSet<QString> inputs = location->exportInputUniqueIDsForClip(clip);
    enumerateInputEnginesUsingBlock([&](QLNVantrelInputEngine* engine, bool&) {
        if (!inputs.contains(engine->inputUniqueID()) || !engine->fileReader() ||
            engine->fileReader()->fileURL().isEmpty())
            return;
        // The handle before the clip ends at the start of the session's time line.
        const double inTime = std::max(0.0, clip->inPoint() - location->handlesAtBeginning());
        const double outTime = clip->outPoint() + location->handlesAtEnd();
        // The two names go into one arg() call, which fills both places in a single pass, so a
        // clip name containing "%2" is logged unchanged.
        if (!appendExportElement(engine, inTime, outTime, clip->name(), clip->inPointSMPTETime(),
                                 clip->outPointSMPTETime(), clip->duration(), lists))
            exportsLog(QStringLiteral("Could not export clip '%1' for input '%2'")
                           .arg(clip->name(), engine->displayName()),
                       0, true);
    });
}

void QLNVantrelSession::exportClip(ClipMarkerInfo* clip, ExportLocation* location)
{
    if (!clip || !location)
        return;
    exportsLog(QStringLiteral("Session: Exporting Clip ") + exportQuoted(clip->name()) +
                   QStringLiteral(" to location ") + exportQuoted(location->name()),
               2);
    MovieExportLists lists;
    getInfoForClip(clip, location, &lists);
    // Queued even when empty: the operator sees the batch and that it holds nothing.
    std::shared_ptr<MovieExportSession> batch = m_movieExportController->exportClips(lists, location);
    // Set even when the queue returned no batch, which then clears the clip's earlier export
    // session.
    clip->setMovieExportSession(batch);
    if (batch)
        batch->setExportName(clip->name());
}

// Gathers the recorded items into one batch and asks the operator once, after the loop, if
// external items were met. Items that fail are logged and skipped, and the rest are still
// exported.
void QLNVantrelSession::exportPlaylistItems(const QList<PlaylistItem*>& items, Playlist* playlist,
                                            ExportLocation* location)
{
    if (!playlist || !location)
        return;
    // The number is filled in before the names are joined on, so a "%1" in a playlist name is not
    // taken for a place to fill.
    exportsLog(QStringLiteral("Exporting %1 playlist items from playlist ").arg(items.size()) +
                   exportQuoted(playlist->playlistDisplayName()) + QStringLiteral(" to location ") +
                   exportQuoted(location->name()),
               2);
    MovieExportLists lists;
    bool external = false;
    for (PlaylistItem* item : items) {
        if (!item)
            continue;
        if (item->type() != 1 || !item->isVantrelPlaylistItem()) {
            external = true;
            continue;
        }
        // Through the item's own answers: the engines' recorded clips are not this header's class.
        const PlaylistItem* clip = item;
        QLNVantrelInputEngine* engine = clip->input();
        // The engine must be found among the session's inputs before it is asked for its reader;
        // the order of these conditions keeps an engine the session does not know from being used.
        if (!engine || indexOfInputEngine(engine) < 0 || !engine->fileReader() ||
            engine->fileReader()->fileURL().isEmpty())
            continue; // a clip without a recording file is left out silently
        // Held only to the end of this pass, so the alert after the loop does not run with the
        // engines locked.
        std::lock_guard g(m_enginesLock);
        const double inTime = std::max(0.0, clip->inPointTimeStamp() - location->handlesAtBeginning());
        const double outTime = clip->outPointTimeStamp() + location->handlesAtEnd();
        if (!appendExportElement(engine, inTime, outTime, clip->name(), clip->inPointSMPTETime(),
                                 clip->outPointSMPTETime(), clip->duration(), &lists))
            exportsLog(QStringLiteral("Could not export clip '%1' for playlist '%2'")
                           .arg(clip->name(), playlist->playlistDisplayName()),
                       0, true);
    }
    if (external) {
        const qint64 answer = QLNAlertUtilities::runAlertPanelWithStyle(
            QLNAlertUtilities::Warning, QString(),
            QStringLiteral(
                "There are external clips in your playlist and they will be skipped during the export. "
                "Are you sure you want to continue?"),
            {QStringLiteral("Continue and skip clips"), QStringLiteral("Cancel")});
        // Any answer but the first button cancels. Nothing has been handed to the queue yet, and
        // the playlist keeps its earlier export session.
        if (answer != QLNAlertUtilities::FirstButtonReturn)
            return;
    }
    playlist->setMovieExportSession(
        m_movieExportController->exportPlaylistWithName(playlist->playlistDisplayName(), lists, location));
}

// Takes assets and snapshot on the calling thread, then returns while loading and writing go on in
// the background. The returned group is left when the work has ended, whether or not a file was
// written; failures show only in the log.
std::shared_ptr<dispatch::Group> QLNVantrelSession::exportFCPXMLToURL(const QUrl& givenURL, bool send)
{
    auto done = std::make_shared<dispatch::Group>();
    const QUrl url = givenURL.isEmpty()
                         ? QUrl::fromLocalFile(QDir(path()).filePath(QStringLiteral("fcpxExport.fcpxml")))
                         : givenURL;
    QLNSessionObjectFactory& factory = QLNSessionObjectFactory::shared();
    FCPXInterchange* interchange = factory.fcpxInterchange();
    if (!interchange) {
        exportsLog(QStringLiteral("Exception raised while exporting xml '%1'")
                       .arg(QStringLiteral("no interchange models are installed")),
                   0, true);
        // The group has not been entered here, so a caller waiting on it is not held up.
        return done;
    }

    QList<FCPXAssetRef> allAssets;
    QList<FCPXAssetRef> inputAssets;
    std::map<const QLNVantrelInputEngine*, FCPXAssetRef> assetOfInput;
    QHash<QUrl, FCPXAssetRef> assetOfURL;
    enumerateInputEnginesUsingBlock([&](QLNVantrelInputEngine* engine, bool&) {
        const QLNEngineFileReader* reader = engine->fileReader();
        if (!reader || reader->fileURL().isEmpty() || engine->inputUniqueID().isEmpty())
            return;
        FCPXAssetRef asset = interchange->createAssetWithURL(reader->fileURL());
        if (!asset)
            return;
        asset->setUniqueID(GenerateUniqueID::generateUniqueID());
        // The input's ID serves as the angle ID, and the recorded items later name their angle by
        // it.
        asset->setMulticamAngleID(engine->inputUniqueID());
        asset->setExportWithMarkers(true);
        allAssets.append(asset);
        inputAssets.append(asset);
        assetOfInput[engine] = asset;
    });

    FCPXSessionSnapshot snapshot;
    snapshot.displayName = m_sessionDisplayName;
    snapshot.eventUniqueID = m_fcpxEportEventUniqueID;
    snapshot.multicamUniqueID = m_sessionMulticamUniqueID;
    snapshot.renderFormat = ffRenderFormat();
    if (m_videoMode) {
        snapshot.framesPerSecond = m_videoMode->frameRate();
        snapshot.width = m_videoMode->width();
        snapshot.height = m_videoMode->height();
        snapshot.interlaced = m_videoMode->interlaced();
    }
    snapshot.dropFrame = m_engineController->timecodeSource().dropFrame();
    enumeratePlaylistsUsingBlock([&](Playlist* playlist, bool&) {
        FCPXPlaylistSnapshot p{playlist->playlistDisplayName(), playlist->uniqueID(), {}};
        for (PlaylistItem* item : playlist->playlistItems()) {
            if (!item)
                continue;
            FCPXItemSnapshot i;
            i.recorded = item->isVantrelPlaylistItem();
            if (i.recorded)
                i.input = item->input();
            i.fileURL = item->fileURL();
            i.inPointInSeconds = item->inPointInSeconds();
            i.outpointInSeconds = item->outpointInSeconds();
            i.definedRate = item->definedRate();
            // Stored before its asset is created, so an item whose asset fails is still in the
            // snapshot and is dropped when the sequence is built.
            p.items.push_back(i);
            // One asset serves all items with the same file: a file used three times in the
            // playlists is loaded once.
            if (!i.recorded && !i.fileURL.isEmpty() && !assetOfURL.contains(i.fileURL)) {
                FCPXAssetRef asset = interchange->createAssetWithURL(i.fileURL);
                if (!asset)
                    continue;
                asset->setUniqueID(item->uniqueID());
                asset->setMulticamAngleID(GenerateUniqueID::generateUniqueID());
                allAssets.append(asset);
                assetOfURL.insert(i.fileURL, asset);
            }
        }
        snapshot.playlists.push_back(std::move(p));
    });
    if (m_clipsAndMarkersDocument)
        m_clipsAndMarkersDocument->enumerateClipsAndMarkersUsingBlock([&](ClipMarkerInfo* c, bool&) {
            if (c)
                snapshot.clips.push_back(
                    {c->name(), c->isMarker(), c->inPointSMPTETime(), c->outPointSMPTETime()});
        });

    auto loads = std::make_shared<FCPXLoadQueue>();
    for (const FCPXAssetRef& asset : allAssets)
        loads->add([asset] {
            exportsLog(QStringLiteral("Start loading info for asset '%1'").arg(asset->name()), 3);
            // Shared with the handler, so the semaphore outlives whichever side finishes last.
            auto loaded = std::make_shared<dispatch::Semaphore>(0);
            asset->loadAssetInfoWithCompletionHandler([loaded, asset] {
                exportsLog(QStringLiteral("Finished loading info for asset '%1'").arg(asset->name()), 3);
                loaded->signal();
            });
            // Turns the asynchronous load into a blocking one. Without the wait the operation
            // would end at once, the limit on concurrent loads would mean nothing, and the
            // document would be built before the assets had their information. The handler
            // therefore has to be called after a failed load too.
            loaded->wait();
        });
    // Entered before the work is scheduled, so a caller who waits right after the return does not
    // find the group empty.
    done->enter();
    FinalCutProXUtility* finalCut = &factory.finalCutProXUtility();
    // Registered after all operations were added, so the group already counts each of them. The
    // block holds loads to keep the group alive, but interchange and finalCut are plain pointers
    // from the shared factory and must outlive the export.
    loads->group.notify(dispatch::global(dispatch::Priority::Default),
                        [loads, snapshot = std::move(snapshot), interchange, allAssets, inputAssets,
                         assetOfInput, assetOfURL, url, send, finalCut, done] {
                            buildAndWriteFCPXML(snapshot, *interchange, allAssets, inputAssets, assetOfInput,
                                                assetOfURL, url, send, *finalCut);
                            done->leave();
                        });
    loads->start();
    return done;
}
