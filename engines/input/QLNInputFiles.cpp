/*
 * Looks after the files around one recording: the reader of its movie, the movie's URL and
 * geometry, backups, and the ancillary side files. A live recording configures the reader from the
 * writer's numbers and a stored one from a saved geometry; both need createReader first and do
 * nothing without it. Questions about the movie are answered from the recording's own URL or the
 * reader, whichever the method prefers, with the other or a stored value as fallback. The URL, the
 * geometry and the ancillary files each have their own lock.
 */
#include "engines/input/QLNInputFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "engines/files/QLNAncillaryDataFileReaderWriter.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "platform/foundation/Error.h"
#include "session/config/QLNFileNameFormatter.h"

namespace engines
{

namespace
{

// The folder, resolved through links where it exists, so that "a/../b" or a link cannot pass for
// the session folder.
QString resolvedFolder(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath returns an empty string for a path that does not exist; such a path is
    // only cleaned as text, so "/a/x/../b" becomes "/a/b".
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isInsideFolder(const QString& file, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // Resolves the file's folder rather than the file, which may not have been written yet.
    const QString dir = resolvedFolder(QFileInfo(file).absolutePath());
    const QString base = resolvedFolder(folder);
    // The added slash keeps siblings apart: "/media/Show2" starts with "/media/Show" but is not
    // inside it.
    return dir == base || dir.startsWith(base + QLatin1Char('/'));
}

} // namespace

QLNInputFiles::QLNInputFiles() = default;
QLNInputFiles::~QLNInputFiles() = default;

// --- the reader ---

void QLNInputFiles::createReader()
{
    m_reader = std::make_shared<QLNQuickTimeFileReader>();
}

void QLNInputFiles::stopReader()
{
    if (!m_reader)
        return;
    // The reader is stopped before its delegate is cleared, and the object is kept, so its URL and
    // geometry can still be read afterwards.
    m_reader->stopReadingAndDecoding();
    m_reader->setDelegate(nullptr);
}

void QLNInputFiles::configureReaderForWriter(const QLNInputWriterGeometry& writer, const QUrl& url,
                                             const QLNDisplayModeRef& mode)
{
    if (!m_reader)
        return;
    QLNQuickTimeFileReader& reader = *m_reader;
    // A new file grows: its last second is read once whole.
    reader.setRecordingFinished(false);
    // The layout first: it carries the captions' share of a block, which the named setters do not.
    if (writer.layout)
        reader.setLayout(*writer.layout);
    // A header size of 0 means the writer gave none, and the reader's value stays.
    if (writer.headerSize)
        reader.setUsedHeaderSize(writer.headerSize);
    reader.setFileURL(url);
    // Clamped first, because converting a negative double to an unsigned integer is undefined.
    reader.setBytesPerSecond(uint64_t(std::max(0.0, writer.bytesPerSecond)));
    reader.setMaxFrameSize(writer.maxVideoFrameSize);
    reader.setAudioBytesPerSecond(writer.audioBytesPerSecond);
    // With a layout the caption rate comes from it, so this setter agrees with the layout applied
    // above.
    if (writer.layout)
        reader.setCcBytesPerSecond(writer.layout->ccBytesPerSecond());
    else
        reader.setCcBytesPerSecond(writer.ccBytesPerSecond);
    reader.setCodec(writer.codec);
    reader.setFrameSize(writer.frameDimensions);
    if (mode)
        reader.setFramesPerSecond(mode->frameRate());
    reader.setRoundedFramesPerSecond(uint64_t(std::max<int64_t>(writer.roundedFramePerSeconds, 0)));
    reader.setAsbd(writer.firstTrackAudioStreamBasicDescription);
    reader.setFirstTimecode(writer.firstTimecode);
    // Comes after the codec and frame size, which describe the video to be decoded.
    reader.createDecompressionSession();
    if (writer.loop)
        reader.setLoopDuration(writer.segmentDuration);
}

void QLNInputFiles::configureReader(const QLNRecordingGeometry& g)
{
    if (!m_reader)
        return;
    QLNQuickTimeFileReader& reader = *m_reader;
    reader.setFileURL(g.fileURL);
    // An unknown frame rate leaves both the rate and the frame size of the reader untouched; they
    // are set together or not at all.
    if (g.framesPerSecond > 0) {
        reader.setFramesPerSecond(g.framesPerSecond);
        reader.setFrameSize(QSizeF(g.frameSize));
    }
    if (g.loopDuration.isValid())
        reader.setLoopDuration(g.loopDuration);
    reader.setBytesPerSecond(g.bytesPerSecond);
    reader.setAudioBytesPerSecond(g.audioBytesPerSecond);
    reader.setMaxFrameSize(g.maxFrameSize);
    reader.setAsbd(g.asbd);
    // Without a codec there is nothing to build a decoder for, so no decompression session is
    // made.
    if (g.codec) {
        reader.setCodec(g.codec);
        reader.createDecompressionSession();
    }
}

void QLNInputFiles::setReaderLastWrittenFrameNumber(uint64_t number)
{
    // Stored even when there is no reader. For the reader, kNoFrame is translated into its own
    // marker for "nothing written".
    m_readerLastWrittenFrameNumber.store(number);
    if (m_reader)
        m_reader->setLastWrittenFrameNumber(number == kNoFrame ? QLNQuickTimeFileReader::kNoFrameWritten
                                                               : number);
}

// --- the movie ---

void QLNInputFiles::setRecordingFileURL(const QUrl& url, uint64_t roundedFramesPerSecond)
{
    {
        std::lock_guard g(m_recordingFileURLLock);
        m_recordingFileURL = url;
    }
    // A rate of 0 means unknown and keeps the earlier one, so a call that changes only the URL
    // does not lose it.
    if (roundedFramesPerSecond)
        m_roundedFramesPerSecond.store(roundedFramesPerSecond);
}

QUrl QLNInputFiles::recordingFileURL() const
{
    {
        // The inner block releases the lock before the reader is asked.
        std::lock_guard g(m_recordingFileURLLock);
        if (!m_recordingFileURL.isEmpty())
            return m_recordingFileURL;
    }
    return m_reader ? m_reader->fileURL() : QUrl();
}

QString QLNInputFiles::resumableRecordingFilePath() const
{
    {
        std::lock_guard g(m_recordingFileURLLock);
        // A URL that is not a local file gives an empty path here, and the reader is not asked in
        // that case.
        if (!m_recordingFileURL.isEmpty())
            return m_recordingFileURL.toLocalFile();
    }
    // A reopened session's movie, as the stored session gave it to the reader.
    return m_reader ? m_reader->fileURL().toLocalFile() : QString();
}

uint64_t QLNInputFiles::resumeRoundedFramesPerSecond(const QLNDisplayModeRef& mode) const
{
    // The rate set with the recording wins, then the reader's, then one derived from the display
    // mode; 0 means none of them is known.
    if (const uint64_t r = m_roundedFramesPerSecond.load())
        return r;
    if (m_reader && m_reader->roundedFramesPerSecond())
        return m_reader->roundedFramesPerSecond();
    // Rounds up with a small tolerance: 29.97 gives 30, and 25.0004 gives 25 because 0.001 is
    // taken off before the ceiling.
    return mode ? uint64_t(std::llround(std::ceil(mode->frameRate() - 0.001))) : 0;
}

QLNRecordingGeometry QLNInputFiles::recordingGeometry() const
{
    // The reader's numbers once it reads a movie (a live recording sets them up as it starts).
    if (m_reader && !m_reader->fileURL().isEmpty()) {
        const QLNQuickTimeFileReader& reader = *m_reader;
        QLNRecordingGeometry geometry;
        geometry.fileURL = reader.fileURL();
        geometry.bytesPerSecond = reader.bytesPerSecond();
        geometry.audioBytesPerSecond = reader.audioBytesPerSecond();
        geometry.maxFrameSize = reader.maxFrameSize();
        geometry.codec = reader.codec();
        geometry.asbd = reader.asbd();
        geometry.framesPerSecond = reader.framesPerSecond();
        geometry.frameSize = reader.frameSize().toSize();
        geometry.loopDuration = reader.loopDuration();
        return geometry;
    }
    // This lock is held while resumableRecordingFilePath takes the URL's lock. Never take them the
    // other way round, or two threads can deadlock.
    std::lock_guard g(m_geometryLock);
    // Works on a copy: the URL filled in below goes to the caller, and the stored geometry stays
    // without a file.
    QLNRecordingGeometry geometry = m_geometry;
    if (!geometry.hasFile())
        if (const QString path = resumableRecordingFilePath(); !path.isEmpty())
            geometry.fileURL = QUrl::fromLocalFile(path);
    return geometry;
}

void QLNInputFiles::setRecordingGeometry(const QLNRecordingGeometry& geometry)
{
    std::lock_guard g(m_geometryLock);
    m_geometry = geometry;
}

// --- the index file's place and backups ---

bool QLNInputFiles::isRewritablePath(const QString& path, const QString& sessionFolder) const
{
    if (path.isEmpty())
        return false;
    // Subfolders count here, whereas beside the movie only the very same folder does.
    if (isInsideFolder(path, sessionFolder))
        return true;
    // Beside a movie this engine's writer made; a stored session's movie elsewhere may be anyone's.
    QString movie;
    {
        std::lock_guard g(m_recordingFileURLLock);
        movie = m_recordingFileURL.toLocalFile();
    }
    // With a movie in "/media/A", a path in "/media/A" passes and one in "/media/A/Old" does not.
    // Both sides are resolved, so a link to the movie's folder passes too.
    return !movie.isEmpty() &&
           resolvedFolder(QFileInfo(movie).absolutePath()) == resolvedFolder(QFileInfo(path).absolutePath());
}

bool QLNInputFiles::backupFile(const QString& source, const QString& sessionDisplayName)
{
    // The result tells the caller whether rewriting may go ahead: true when there was nothing to
    // back up or the copy succeeded, false when the copy failed.
    if (source.isEmpty() || !QFileInfo::exists(source))
        return true; // nothing to lose
    const QString folder = QLNInputEngineEnvironment::backupFolderPath();
    // If the folder cannot be made, the copy below fails and the method returns false.
    QDir().mkpath(folder);
    // The session's name is the operator's: it must stay one file name in the backup folder.
    const QString sessionName = QLNFileNameFormatter::safePathComponent(sessionDisplayName);
    // The whole name is made safe again, since the version and the source's file name are joined
    // in as well. Passing all four texts to one arg call keeps a "%1" inside the session's name
    // from being replaced.
    const QString name = QLNFileNameFormatter::safePathComponent(
        QStringLiteral("%1 %2 %3 %4")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd-HHmmss")),
                 QLNInputEngineEnvironment::applicationBundleBuildVersion(), sessionName,
                 QFileInfo(source).fileName()));
    QString target = QDir(folder).filePath(name);
    // The time stamp is only exact to the second, so a second backup of the same file within it
    // becomes "2 " plus the name, the next "3 ". QFile::copy does not overwrite, so a taken name
    // would make it fail.
    for (int i = 2; QFileInfo::exists(target); ++i)
        target = QDir(folder).filePath(QStringLiteral("%1 %2").arg(i).arg(name));
    consoleLine(QStringLiteral("backuping at %1").arg(target));
    return QFile::copy(source, target);
}

QUrl QLNInputFiles::withExtension(const QUrl& url, const QString& extension)
{
    const QFileInfo info(url.toLocalFile());
    // Only the last suffix is replaced: "take.1.mov" with "xml" becomes "take.1.xml". Pass the
    // extension without its dot.
    return QUrl::fromLocalFile(info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + extension));
}

// --- side files ---

bool QLNInputFiles::openAncillaryFilesIfNone(const QUrl& movie, uint64_t loopFrames, QString* error)
{
    // Held while the files are opened, so two callers cannot both open them. When files are
    // already open, the movie and loop length passed in are ignored.
    std::lock_guard g(m_ancillaryLock);
    if (m_ancillaryFiles)
        return true;
    Error e;
    m_ancillaryFiles = QLNAncillaryDataFileReaderWriter::initWithMovieRecordingFileURL(movie, loopFrames, &e);
    // The error text is written only on failure, and only if the caller passed a place for it.
    if (!m_ancillaryFiles && error)
        *error = e.localizedDescription();
    return m_ancillaryFiles != nullptr;
}

void QLNInputFiles::setAncillaryFiles(std::shared_ptr<QLNAncillaryDataFileReaderWriter> files)
{
    std::lock_guard g(m_ancillaryLock);
    // Passing null drops the current files, so the next openAncillaryFilesIfNone opens new ones.
    m_ancillaryFiles = std::move(files);
}

bool QLNInputFiles::hasAncillaryFiles() const
{
    std::lock_guard g(m_ancillaryLock);
    return m_ancillaryFiles != nullptr;
}

void QLNInputFiles::writeAncillaryData(const QLNTimeStampedFrameRef& frame)
{
    std::shared_ptr<QLNAncillaryDataFileReaderWriter> files;
    {
        std::lock_guard g(m_ancillaryLock);
        // Copied under the lock and used outside it: the copy keeps the files alive through the
        // write even if setAncillaryFiles replaces them, and a slow disk does not block the other
        // callers.
        files = m_ancillaryFiles;
    }
    // Frames without captions are skipped. The frame must not be null once files are open, as it
    // is used unchecked here, unlike in readAncillaryData.
    if (files && frame->closedCaptionSampleBuffer())
        files->writeAncillarySampleBufferFromFrame(*frame);
}

void QLNInputFiles::readAncillaryData(const QLNTimeStampedFrameRef& frame)
{
    std::shared_ptr<QLNAncillaryDataFileReaderWriter> files;
    {
        std::lock_guard g(m_ancillaryLock);
        files = m_ancillaryFiles;
    }
    // Hands the frame over to be filled from the side files; without a frame or files it is left
    // as it is.
    if (frame && files)
        files->readAncillarySampleBufferForFrame(*frame);
}

} // namespace engines
