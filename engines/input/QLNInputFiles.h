#pragma once
// The files beside an input engine's recording: the movie being recorded (or the stored one) and
// its frames per block, the reader that reads it back and the reader's view of what is on disk,
// the geometry stored sessions carry for it, the ancillary side files, and the frame index file.
// An index is rewritten only where the engine's own recording lives (beside the movie or inside
// the session folder); a backup is made before.
//
// Threads: the movie's URL, the geometry and the side files each have a lock of their own (the
// geometry's is taken before the URL's; the engine's frame-index lock may be held around them);
// the reader is made with the engine and changes its settings on the work queue or before
// capture; the index file keeps its own contract (QLNInputIndexFile).
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "engines/frames/QLNTimeStampedFrame.h"
#include "engines/input/QLNInputIndexFile.h"
#include "engines/input/QLNInputWriterGeometry.h"
#include "engines/input/QLNRecordingGeometry.h"
#include "platform/devices/QLNDisplayMode.h"

namespace engines
{

class QLNAncillaryDataFileReaderWriter;
class QLNQuickTimeFileReader;

class QLNInputFiles
{
public:
    static constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();

    QLNInputFiles();
    ~QLNInputFiles();
    QLNInputFiles(const QLNInputFiles&) = delete;
    QLNInputFiles& operator=(const QLNInputFiles&) = delete;

    QLNInputIndexFile& indexFile() { return m_indexFile; }
    const QLNInputIndexFile& indexFile() const { return m_indexFile; }

    // The reader of the recording, made with the engine.
    void createReader();
    QLNQuickTimeFileReader* reader() const { return m_reader.get(); }
    const std::shared_ptr<QLNQuickTimeFileReader>& readerRef() const { return m_reader; }
    void stopReader();
    // Points the reader at the movie a writer started, with the writer's geometry and the mode's
    // rate (none: the reader's stays).
    void configureReaderForWriter(const QLNInputWriterGeometry& writer, const QUrl& url,
                                  const QLNDisplayModeRef& mode);
    // Points the reader at a stored session's movie.
    void configureReader(const QLNRecordingGeometry& geometry);
    // The last frame of a whole second on disk (kNoFrame: none yet), for the reader too.
    uint64_t readerLastWrittenFrameNumber() const { return m_readerLastWrittenFrameNumber.load(); }
    void setReaderLastWrittenFrameNumber(uint64_t number);

    // The movie of the recording and its frames per one-second block (0 keeps the one known).
    void setRecordingFileURL(const QUrl& url, uint64_t roundedFramesPerSecond);
    // The recording's, else the reader's (a reopened session's movie).
    QUrl recordingFileURL() const;
    QString resumableRecordingFilePath() const;
    // The recording's, else the reader's, else the mode's rate rounded up.
    uint64_t resumeRoundedFramesPerSecond(const QLNDisplayModeRef& mode) const;
    // The reader's numbers once it reads a movie, else the stored ones (with the recording's movie).
    QLNRecordingGeometry recordingGeometry() const;
    void setRecordingGeometry(const QLNRecordingGeometry& geometry);

    // Inside the session folder (sessionFolder, may be empty) or beside the engine's own movie.
    bool isRewritablePath(const QString& path, const QString& sessionFolder) const;
    // A copy in the backup folder, named after the date, the build and the session; true when there
    // was nothing to copy.
    static bool backupFile(const QString& source, const QString& sessionDisplayName);
    static QUrl withExtension(const QUrl& url, const QString& extension);

    // The side files: made for a new movie when there are none (false and error when they could
    // not be), set for a stored one, and read and written for each frame.
    bool openAncillaryFilesIfNone(const QUrl& movie, uint64_t loopFrames, QString* error);
    void setAncillaryFiles(std::shared_ptr<QLNAncillaryDataFileReaderWriter> files);
    bool hasAncillaryFiles() const;
    void writeAncillaryData(const QLNTimeStampedFrameRef& frame);
    void readAncillaryData(const QLNTimeStampedFrameRef& frame);

private:
    QLNInputIndexFile m_indexFile;
    std::shared_ptr<QLNQuickTimeFileReader> m_reader;
    std::atomic<uint64_t> m_readerLastWrittenFrameNumber{kNoFrame};
    mutable std::mutex m_recordingFileURLLock;
    QUrl m_recordingFileURL; // m_recordingFileURLLock
    std::atomic<uint64_t> m_roundedFramesPerSecond{0};
    mutable std::mutex m_geometryLock;
    QLNRecordingGeometry m_geometry; // m_geometryLock
    mutable std::mutex m_ancillaryLock;
    std::shared_ptr<QLNAncillaryDataFileReaderWriter> m_ancillaryFiles; // m_ancillaryLock
};

} // namespace engines
