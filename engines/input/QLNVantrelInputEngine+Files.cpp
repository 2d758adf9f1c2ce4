// The files beside the recording: the frame index file (its handle, header, batches, loading,
// converting and backing up), the ancillary side files and the movie the reader follows.
//
// An index is rewritten only where the engine's own recording lives (beside the movie or inside
// the session folder); one a stored session points at elsewhere is read and left alone. A rewrite
// goes to a temporary file beside the index that replaces it once complete, after a backup; when
// the backup cannot be made the original is kept and read only.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

#include "core/log/QLNAlertUtilities.h"
#include "engines/files/QLNAncillaryDataFileReaderWriter.h"
#include "engines/files/QLNFileHandle.h"
#include "engines/files/QLNFileHandleDelegate.h"
#include "engines/frames/QLNBufferQueue.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/frames/QLNFrameIndexFile.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/input/QLNVantrelInputEngineRecorder.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"
#include "session/config/QLNFileNameFormatter.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

// The engine's answers to the objects it is the delegate of.
class QLNVantrelInputEngine::Delegates : public QLNFileHandleDelegate
{
public:
    // The engine is held as a plain pointer: it creates this object and keeps it in m_delegates,
    // so the object must not be called once its engine is gone.
    explicit Delegates(QLNVantrelInputEngine* owner) : m_owner(owner) {}
    void fileHandleFailedToWriteDataErrorMessage(QLNFileHandle* handle, const QByteArray& data,
                                                 const QString& errorMessage) override
    {
        // Passed straight on to the engine, which logs the message and raises a warning.
        m_owner->fileHandleFailedToWriteData(handle, data, errorMessage);
    }

private:
    QLNVantrelInputEngine* const m_owner;
};

// --- containers ---

void QLNVantrelInputEngine::createFrameContainers()
{
    // Created before it is handed over: the index file gets only a raw pointer, and m_delegates
    // keeps the object behind it alive.
    m_delegates = std::make_shared<Delegates>(this);
    m_files.indexFile().setDelegate(m_delegates.get());
}

void QLNVantrelInputEngine::destroyFrameContainers()
{
    m_files.indexFile().detach();
    m_frameIndex.clear();
    m_playHead.emptyQueues();
}

// --- the movie ---

void QLNVantrelInputEngine::setRecordingFileURL(const QUrl& url, uint64_t roundedFramesPerSecond)
{
    m_files.setRecordingFileURL(url, roundedFramesPerSecond);
}

QUrl QLNVantrelInputEngine::recordingFileURL() const
{
    return m_files.recordingFileURL();
}

// --- the index file ---

bool QLNVantrelInputEngine::isRewritablePath(const QString& path) const
{
    const QLNVantrelSession* s = session();
    return m_files.isRewritablePath(path, s ? s->path() : QString());
}

// Every change of the index path goes through here: starting a recording, loading, converting and
// rewriting all call it, so the decision whether the file is read only is made in one place.
void QLNVantrelInputEngine::setTimeStampedFramesURL(const QUrl& url)
{
    const QLNInputIndexFile::Change change = m_files.indexFile().setURL(
        url, [this](const QString& path) { return isRewritablePath(path); },
        [this]() -> uint64_t {
            // The loop length in frames, taken from the writer now in use. Without a writer, or
            // when the engine does not record in a loop, it is 0.
            const std::shared_ptr<QLNQuickTimeFileWriter> writer = quickTimeFileWriter();
            return writer && recordsInLoop() ? writer->segmentDurationInFrames() : 0;
        });
    // An error is logged at level 0 and raised as a warning. A read only index is an expected
    // state, so it only gets a log line.
    if (!change.error.isNull())
        logMessage(QStringLiteral("Error: %1: %2").arg(displayName(), change.error.localizedDescription()), 0,
                   true);
    if (change.readOnly)
        logMessage(QStringLiteral("%1: the frame index file '%2' lies outside the session and its recording, "
                                  "it is read only")
                       .arg(displayName(), url.toLocalFile()),
                   1, false);
}

QUrl QLNVantrelInputEngine::timeStampedFramesURL() const
{
    return m_files.indexFile().url();
}

void QLNVantrelInputEngine::loadTimeStampedFramesFromFile()
{
    loadTimeStampedFramesFromURL(timeStampedFramesURL(), nullptr);
}

std::vector<QLNTimeStampedFrameRef>
QLNVantrelInputEngine::loadTimeStampedFramesFromFileWithURL(const QUrl& url)
{
    std::vector<QLNTimeStampedFrameRef> loaded;
    // A failed load gives back the records the engine holds instead, so a caller cannot tell from
    // the result alone whether the file was read.
    if (!loadTimeStampedFramesFromURL(url, &loaded))
        return timeStampedFrameRefs();
    return loaded;
}

// Loads in two stages. Under the index lock the records are added, put in recording order,
// extended from the movie and trimmed, and the counters for the next frame are set. After the lock
// is released the file on disk is brought up to date: appended to, rewritten as "ts2", or the
// write is held when mayWriteLoadedIndex says no. loadedOut may be null.
bool QLNVantrelInputEngine::loadTimeStampedFramesFromURL(const QUrl& url,
                                                         std::vector<QLNTimeStampedFrameRef>* loadedOut)
{
    // A URL that is not a local file gives an empty path and fails the same test as a file that
    // cannot be opened.
    const QString path = url.toLocalFile();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        logMessage(QStringLiteral("Error: Engine '%1' can't read frames info from file at path '%2'")
                       .arg(displayName(), path),
                   0, true);
        return false;
    }
    // The newest record's numbers (a repeated slot counts, as it did when it was recorded).
    bool haveNewest = false;
    double newestTimeStamp = 0;
    uint64_t newestFileFrame = 0, newestRecordingFrame = 0;
    // Starts at the largest double so that the first record replaces it. An index without records
    // passes this value on to setOldestWrittenTimeStamp.
    double oldest = std::numeric_limits<double>::max();
    // The comparison is case sensitive: only a lower-case "tsf" is read as text, anything else as
    // a binary index.
    const bool text = QFileInfo(path).suffix() == QLatin1String("tsf");
    // Stays false for a text index and for a file below the minimum size, which sends both down
    // the rewrite path at the end.
    bool current = false;
    std::vector<QLNTimeStampedFrameRef> records, rebuilt;
    {
        // Held until the records are copied out below; the methods called here whose names end in
        // Locked rely on it.
        std::lock_guard g(m_frameIndex.lock());
        // An index is written in recording order (a loop's ring order aside): checking as the records
        // go in costs nothing, sorting millions of records seconds.
        const auto byRecordingFrame = [](const QLNTimeStampedFrameRef& a, const QLNTimeStampedFrameRef& b) {
            return a->fileRecordingFrameNumber() < b->fileRecordingFrameNumber();
        };
        // The load adds to whatever the list already holds, so the order of those records counts
        // as well.
        bool sorted =
            std::is_sorted(m_frameIndex.records().begin(), m_frameIndex.records().end(), byRecordingFrame);
        // A long index fills the stream-time queue once instead of doubling it again and again.
        const auto reserve = [this](size_t count) { m_frameIndex.reserveStreamTimeQueueLocked(count); };
        const auto add = [&](QLNTimeStampedFrameRef&& f) {
            const uint64_t tsFrameNumber = f->tsFrameNumber();
            if (tsFrameNumber >= kFirstInvalidFrameNumber) {
                consoleLine(QStringLiteral("Skipping video frame because tsFrameNumber is invalid"));
                logMessage(
                    QStringLiteral("Error: Engine '%1' invalid frame tsFrameNumber").arg(displayName()), 0,
                    false);
                return;
            }
            // The numbers are read before std::move(f) gives the record away; f must not be used
            // after that.
            const double timeStamp = f->timeStamp();
            const uint64_t recordingFrame = f->fileRecordingFrameNumber();
            const uint64_t fileFrame = f->fileFrameNumber();
            // Compared before the record is added, because afterwards back() may be the record
            // itself. Equal numbers count as in order.
            const bool after = m_frameIndex.records().empty() ||
                               m_frameIndex.records().back()->fileRecordingFrameNumber() <= recordingFrame;
            if (addTimeStampedFrame(std::move(f), tsFrameNumber, false))
                sorted = sorted && after;
            oldest = std::min(oldest, timeStamp);
            // The newest record is found by time stamp, not by place. If a loop's slots 0 to 3
            // hold recording frames 200, 201, 102 and 103, the newest is 201 in slot 1, although
            // 103 is read last. On equal time stamps the later one read wins.
            if (!haveNewest || timeStamp >= newestTimeStamp) {
                haveNewest = true;
                newestTimeStamp = timeStamp;
                newestFileFrame = fileFrame;
                newestRecordingFrame = recordingFrame;
            }
        };
        if (text) {
            records = QLNFrameIndexFile::textIndexFromData(file.readAll());
            reserve(records.size());
            for (QLNTimeStampedFrameRef& f : records)
                add(std::move(f));
        } else if (file.size() >= QLNFrameIndexFile::kMinimumFileSize) {
            // Records go in as they are read: the file is never held whole, nor its records twice.
            const QLNFrameIndexFile::Contents contents =
                QLNFrameIndexFile::readBinaryIndex(file, displayName(), reserve, add);
            if (!contents.ok)
                return false; // logged; the file stays as it is
            current = !contents.needsRewrite();
        }
        // Closed here because the rewrite further down may replace this very file.
        file.close();
        records = {};
        // Stable, so records with the same recording frame number keep the order they were read
        // in.
        if (!sorted)
            std::stable_sort(m_frameIndex.records().begin(), m_frameIndex.records().end(), byRecordingFrame);
        // Must follow the sort: the rebuilding continues from the last record in the list. The
        // records are then added as copies of the references, since rebuilt is needed again for
        // the append below.
        rebuilt = recordsRebuiltFromMovieLocked(path);
        for (QLNTimeStampedFrameRef f : rebuilt)
            add(std::move(f));
        if (m_files.reader() && !m_frameIndex.records().empty())
            m_files.reader()->setFirstTimecode(m_frameIndex.records().front()->smpteTimecode());
        // Both counters name the next frame to record, one past the newest: after recording frame
        // 499 the next is 500.
        if (haveNewest) {
            m_fileFrameIndex.store(newestFileFrame + 1);
            m_fileRecordingFrameIndex.store(newestRecordingFrame + 1);
        } else {
            m_fileFrameIndex.store(0);
            m_fileRecordingFrameIndex.store(0);
        }
        trimToWholeSecondsLocked(m_files.resumeRoundedFramesPerSecond(displayMode()));
        // The trim works on the recording frames, so the file slot is worked out again from the
        // recording counter as it stands afterwards.
        m_fileFrameIndex.store(fileFrameIndexForRecordingFrameIndex(m_fileRecordingFrameIndex.load()));
        setOldestWrittenTimeStamp(oldest);

        const uint64_t next = m_fileRecordingFrameIndex.load();
        // With next at 0 there is no previous frame, and next - 1 would wrap round to a huge
        // number. When the frame is not found, the last record in the list stands in for it.
        QLNTimeStampedFrameRef last = next ? frameForFileRecordingFrameNumber(next - 1) : nullptr;
        if (!last && !m_frameIndex.records().empty())
            last = m_frameIndex.records().back();
        if (last) {
            setLastWrittenFileRecordingFrameNumber(last->fileRecordingFrameNumber());
            setLatestWrittenTimeStamp(last->timeStamp());
            // Drops the records behind the last valid one. Each removal also takes one entry off
            // the stream-time queue, which has to stay in step with the list. The comparison is by
            // reference, so last must be an element of this list or the loop would empty it.
            while (!m_frameIndex.records().empty() && m_frameIndex.records().back() != last) {
                consoleLine(QStringLiteral("Removing frame %1")
                                .arg(m_frameIndex.records().back()->stringRepresentation()));
                m_frameIndex.records().pop_back();
                m_frameIndex.removeLastFromStreamTimeQueue();
            }
        } else {
            setLatestWrittenTimeStamp(0);
        }
        m_playHead.references().setLastReceived(last);
        // Copied only for a caller that asks, or for the rewrite below.
        if (loadedOut || !current)
            records.assign(m_frameIndex.records().begin(), m_frameIndex.records().end());
    }
    const uint64_t next = m_fileRecordingFrameIndex.load();
    // An empty index gives kNoFrame; subtracting from 0 would name a frame far past the end.
    m_files.setReaderLastWrittenFrameNumber(next ? next - 1 : kNoFrame);

    const bool mayWrite = mayWriteLoadedIndex();
    // A write held from an earlier load belongs to records that have just been superseded.
    m_heldIndexWrite.forget();
    if (current) {
        setTimeStampedFramesURL(url);
        // An index in the current format only needs the rebuilt records added. If it ends at frame
        // 999 and the movie holds frames up to 1049, the handle moves to slot 1000 and 50 records
        // are written.
        if (!rebuilt.empty() && timeStampedFramesFileIsWritable()) {
            if (mayWrite) {
                m_files.indexFile().seekToRecord(rebuilt.front()->fileFrameNumber());
                writeFramesWithFileHandle(rebuilt);
            } else {
                holdIndexWrite({QLNInputHeldIndexWrite::Write::Append, rebuilt, url, {}, {}});
            }
        }
        // Leaves the handle at the slot of the next frame, whether or not anything was appended.
        m_files.indexFile().seekToRecord(m_fileFrameIndex.load());
    } else if (!mayWrite) {
        setTimeStampedFramesURL(url);
        // Holds everything the direct rewrite below would use: the records, the "ts2" target and,
        // for a text index, the source to back up. Until then the engine stays on the file it
        // loaded.
        QLNInputHeldIndexWrite::Write held{QLNInputHeldIndexWrite::Write::Rewrite,
                                           {},
                                           url,
                                           QLNInputFiles::withExtension(url, QStringLiteral("ts2")),
                                           text ? url : QUrl()};
        // Moved only when the caller did not ask for the records; otherwise they are still needed
        // for loadedOut at the end.
        held.records = loadedOut ? records : std::move(records);
        holdIndexWrite(std::move(held));
    } else {
        // A "tsf" index gets a "ts2" beside it; an older or short "ts2" is replaced.
        setTimeStampedFramesURL(QLNInputFiles::withExtension(url, QStringLiteral("ts2")));
        rewriteTimeStampedFile(records, text ? url : QUrl());
    }
    if (loadedOut)
        *loadedOut = std::move(records);
    return true;
}

// Finds frames the movie holds beyond the last index record and makes records for them. This needs
// a record to continue from, a reader, a known frame duration and a recording that is not a loop.
// The records are returned, not added; the caller adds them and writes them to the file.
std::vector<QLNTimeStampedFrameRef>
QLNVantrelInputEngine::recordsRebuiltFromMovieLocked(const QString& indexPath)
{
    std::vector<QLNTimeStampedFrameRef> rebuilt;
    const double fd = frameDurationInSeconds();
    if (m_frameIndex.records().empty() || !m_files.reader() || m_loopDurationInFrames.load() != 0 || fd <= 0)
        return rebuilt;
    const QLNTimeStampedFrameRef last = m_frameIndex.records().back();
    const uint64_t from = last->fileRecordingFrameNumber() + 1;
    if (last->fileFrameNumber() != last->fileRecordingFrameNumber())
        return rebuilt; // the slots of a loop's file are used again
    const std::vector<QLNQuickTimeFileReader::FrameOnDisk> frames =
        m_files.reader()->wholeSecondsOnDiskFrom(from);
    if (frames.empty())
        return rebuilt;
    // The movie holds neither stream times nor time stamps: the frames follow the last record
    // without a gap, except over the stream times the session noted as paused.
    const std::optional<QLNTimeValue> lastTimecode = last->smpteTimecode();
    uint64_t ts = last->tsFrameNumber();
    rebuilt.reserve(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // Steps at least once, then on over paused stream times. With the last record at stream
        // time 100 and 101 to 103 paused, the first rebuilt frame gets 104, and at 0.04 seconds a
        // frame its time stamp is 4.16.
        do
            ++ts;
        while (m_frameIndex.paused().containsIndex(ts));
        // Rebuilt frames carry a timecode only if the last record had one, and take its drop-frame
        // setting.
        std::optional<QLNTimeValue> tc;
        if (lastTimecode)
            tc = QLNTimeValue(frames[i].timecodeFrameNumber, m_files.reader()->framesPerSecond(),
                              lastTimecode->isDropFrame(), double(ts) * fd, 0);
        // File and recording frame numbers are the same here because loops were ruled out above.
        // The closing 0 is the closed caption offset, as none is read from the movie.
        rebuilt.push_back(QLNTimeStampedFrame::create(nullptr, nullptr, nullptr, std::move(tc), ts,
                                                      double(ts) * fd, from + i, from + i,
                                                      int64_t(frames[i].fileOffset), 0));
    }
    logMessage(QStringLiteral("%1: the frame index file '%2' ends at frame %3, the movie '%4' holds whole "
                              "seconds up to frame %5: records %3 to %5 rebuilt from the movie")
                   .arg(displayName(), indexPath)
                   .arg(from)
                   .arg(m_files.reader()->fileURL().toLocalFile())
                   .arg(from + frames.size() - 1),
               1, false);
    return rebuilt;
}

namespace
{
QString sessionDisplayNameOf(const QLNVantrelSession* s)
{
    return s ? s->sessionDisplayName() : QString();
}
} // namespace

bool QLNVantrelInputEngine::backupTimeStampedFile()
{
    return QLNInputFiles::backupFile(timeStampedFramesURL().toLocalFile(), sessionDisplayNameOf(session()));
}

// Replaces the index in a fixed order: check, back up, write beside, swap, reopen. A failure at
// any step before the swap returns with the file on disk as it was.
void QLNVantrelInputEngine::rewriteTimeStampedFile(const std::vector<QLNTimeStampedFrameRef>& records,
                                                   const QUrl& convertedFrom)
{
    const QString path = timeStampedFramesURL().toLocalFile();
    if (!timeStampedFramesFileIsWritable()) {
        logMessage(QStringLiteral("%1: the frame index file '%2' is not rewritten").arg(displayName(), path),
                   1, false);
        return;
    }
    // Back up what is about to be replaced: the older index itself, or the text index converted.
    const QString source = QFileInfo::exists(path) ? path : convertedFrom.toLocalFile();
    if (!QLNInputFiles::backupFile(source, sessionDisplayNameOf(session()))) {
        logMessage(QStringLiteral(
                       "Error: %1 can't back up the frame index file '%2': it is kept as it is and read only")
                       .arg(displayName(), source),
                   0, true);
        m_files.indexFile().close();
        return;
    }
    QSaveFile out(path);
    const QByteArray bytes = QLNFrameIndexFile::binaryIndexData(records);
    // The tests run left to right, so commit() is reached only when every byte was taken. Without
    // a commit QSaveFile discards its temporary file and the old index remains.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        logMessage(QStringLiteral("Error: %1 can't write the frame index file '%2': %3")
                       .arg(displayName(), path, out.errorString()),
                   0, true);
        return;
    }
    // The new file replaced the old one: the handle opens it again, after its records.
    m_files.indexFile().whileLocked([&] {
        m_files.indexFile().close();
        setTimeStampedFramesURL(QUrl::fromLocalFile(path));
        m_files.indexFile().seekToRecord(records.size());
    });
}

bool QLNVantrelInputEngine::writeFramesWithFileHandle(const std::vector<QLNTimeStampedFrameRef>& records)
{
    return m_files.indexFile().write(records);
}

// Points everything at the file a writer has just begun: side files, movie URL, reader, then the
// index. The movie comes before the index because an index may be written only beside the movie or
// inside the session folder.
void QLNVantrelInputEngine::startedToWriteOnWorkQueue(const WriterGeometry& writer, const QUrl& url)
{
    const uint64_t loop = writer.segmentDurationInFrames;
    // Missing side files do not stop the recording; the message is only logged.
    if (QString error; !m_files.openAncillaryFilesIfNone(url, loop, &error))
        logMessage(error, 2, false);
    // A negative rate becomes 0 here; cast directly it would turn into a huge unsigned number.
    setRecordingFileURL(url, uint64_t(std::max<int64_t>(writer.roundedFramePerSeconds, 0)));
    m_files.configureReaderForWriter(writer, url, displayMode());
    m_writtenFileLayout = writer.layout;

    setTimeStampedFramesURL(QLNInputFiles::withExtension(url, QStringLiteral("ts2")));
    // A loop length is passed on only if the writer has one and the engine records in a loop.
    // Otherwise 0 starts a plain file.
    m_files.indexFile().startFile(loop > 0 && recordsInLoop() ? loop : 0, m_shouldResumeRecording.load());
    setShouldBeSavedInSession(true);
    // Queued, not waited for: the main thread may be waiting on this queue (an engine going away),
    // and the save needs the main thread.
    if (QLNVantrelSession* s = session())
        dispatch::main()->async([session = QPointer<QLNVantrelSession>(s)] {
            if (session)
                session->saveConfig();
        });
}

// Prepares for recording again from recordingFrame: records waiting to be written at or past it
// are dropped, the reader is held back and the index file is moved to the slot. Resuming at 500
// drops waiting records 500 and 501 and keeps 499.
void QLNVantrelInputEngine::resumeIndexFileOnWorkQueue(uint64_t recordingFrame, uint64_t slot,
                                                       uint64_t loopLength)
{
    const auto past = [recordingFrame](const QLNTimeStampedFrameRef& r) {
        return r->fileRecordingFrameNumber() >= recordingFrame;
    };
    {
        std::lock_guard g(m_frameIndex.lock());
        // Only the end of the list is looked at, which relies on the waiting records being in
        // recording order.
        while (!m_frameIndex.waiting().empty() && past(m_frameIndex.waiting().back()))
            m_frameIndex.waiting().pop_back();
    }
    // The reader keeps off the frames about to be written again (and, should the recording fail,
    // the last frame on disk is the one before them).
    if (readerLastWrittenFrameNumber() != kNoFrame && readerLastWrittenFrameNumber() >= recordingFrame)
        m_files.setReaderLastWrittenFrameNumber(recordingFrame ? recordingFrame - 1 : kNoFrame);
    m_files.indexFile().resumeAt(recordingFrame, slot, loopLength);
}

// --- repair tools ---

bool QLNVantrelInputEngine::rebuildTSFileStartingAtTimecode(const QLNTimeValue& timecode,
                                                            uint64_t totalFramesToSave)
{
    std::vector<QLNTimeStampedFrameRef> rebuilt;
    {
        std::lock_guard g(m_frameIndex.lock());
        const QString wanted = timecode.string();
        size_t s = 0;
        // Stops at the first record whose timecode reads the same as the wanted one. Records
        // without a timecode are passed over, and without a match s ends equal to the number of
        // records.
        while (s < m_frameIndex.records().size() &&
               !(m_frameIndex.records()[s]->smpteTimecode() &&
                 m_frameIndex.records()[s]->smpteTimecode()->string() == wanted))
            ++s;
        const size_t count = m_frameIndex.records().size();
        // s is at most count, so the subtraction cannot wrap. With 400 records and the match at
        // 100, 300 frames are accepted and 301 refused; without a match 0 are available.
        if (count - s < totalFramesToSave) {
            QLNAlertUtilities::runWarningAlertPanelWithTitle(
                QString(),
                QStringLiteral(
                    "Total Frames to save (%1) > total frames available (%2) - skipped frames (%3). [%4]")
                    .arg(totalFramesToSave)
                    .arg(count)
                    .arg(s)
                    .arg(displayName()),
                {QStringLiteral("OK")});
            return false;
        }
        const double fd = frameDurationInSeconds();
        for (uint64_t i = 0; i < totalFramesToSave; ++i) {
            const QLNTimeStampedFrameRef& from = m_frameIndex.records()[size_t(s + i)];
            // Stream time, time stamp and timecode start afresh from the first record taken, while
            // frame numbers and offsets are copied, so each record still points at the same frame
            // in the movie.
            QLNTimeStampedFrameRef f = QLNTimeStampedFrame::create(
                nullptr, nullptr, nullptr, timecode.timecodeByAddingFrameCount(int64_t(i)), i, double(i) * fd,
                from->fileRecordingFrameNumber(), from->fileFrameNumber(), from->fileOffset(),
                from->closedCaptionFileOffset());
            f->setClosedCaptionSize(from->closedCaptionSize());
            rebuilt.push_back(std::move(f));
        }
    }
    // Called after the lock is released. The empty URL says that no text index is being converted,
    // so the backup is made of the existing index.
    rewriteTimeStampedFile(rebuilt, QUrl());
    return true;
}

void QLNVantrelInputEngine::writeReadableVersionToDesktop()
{
    QString text;
    {
        // The lock covers only the collecting of the text; the disk is written without it, so a
        // slow disk does not hold up other users of the index.
        std::lock_guard g(m_frameIndex.lock());
        for (const QLNTimeStampedFrameRef& f : m_frameIndex.records())
            text += f->stringRepresentation();
    }
    // Written beside and renamed into place, as the other files are: a full disk keeps the last one.
    const QString path = QDir(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
                             .filePath(QStringLiteral("converted.ts"));
    QSaveFile out(path);
    const QByteArray bytes = text.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        logMessage(
            QStringLiteral("Error: %1 can't write '%2': %3").arg(displayName(), path, out.errorString()), 0,
            true);
}

} // namespace engines
