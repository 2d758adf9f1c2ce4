// The files beside the recording: the frame index file (its handle, header, batches, loading,
// converting and backing up), the ancillary side files and the read-back reader's geometry.
#include <cmath>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/input/QLNVantrelInputEngineRecorder.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"

namespace engines
{

void QLNVantrelInputEngine::createFrameContainers() {}

void QLNVantrelInputEngine::destroyFrameContainers() {}

void QLNVantrelInputEngine::addToStreamTimeQueue(const QLNTimeStampedFrameRef&, uint64_t) {}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastStreamTimeQueueFrame() const
{
    return lastFrameRef();
}

void QLNVantrelInputEngine::removeLastStreamTimeQueueFrame() {}

void QLNVantrelInputEngine::removeFromStreamTimeQueueUpTo(uint64_t) {}

void QLNVantrelInputEngine::setReaderLastWrittenFrameNumber(uint64_t number)
{
    m_readerLastWrittenFrameNumber.store(number);
}

void QLNVantrelInputEngine::writeAncillaryData(const QLNTimeStampedFrameRef&) {}

void QLNVantrelInputEngine::stopReader() {}

QString QLNVantrelInputEngine::resumableRecordingFilePath() const
{
    std::lock_guard g(m_timeStampedFramesURLLock);
    return m_recordingFileURL.toLocalFile();
}

uint64_t QLNVantrelInputEngine::resumeRoundedFramesPerSecond(const QLNDisplayModeRef& mode) const
{
    if (const uint64_t r = m_roundedFramesPerSecond.load())
        return r;
    return mode ? uint64_t(std::llround(mode->frameRate())) : 0;
}

void QLNVantrelInputEngine::setTimeStampedFramesURL(const QUrl& url)
{
    std::lock_guard g(m_timeStampedFramesURLLock);
    m_timeStampedFramesURL = url;
}

QUrl QLNVantrelInputEngine::timeStampedFramesURL() const
{
    std::lock_guard g(m_timeStampedFramesURLLock);
    return m_timeStampedFramesURL;
}

void QLNVantrelInputEngine::loadTimeStampedFramesFromFile()
{
    loadTimeStampedFramesFromFileWithURL(timeStampedFramesURL());
}

std::vector<QLNTimeStampedFrameRef> QLNVantrelInputEngine::loadTimeStampedFramesFromFileWithURL(const QUrl&)
{
    return timeStampedFrameRefs();
}

bool QLNVantrelInputEngine::backupTimeStampedFile()
{
    return false;
}

bool QLNVantrelInputEngine::writeFramesWithFileHandle(const std::vector<QLNTimeStampedFrameRef>&)
{
    return false;
}

void QLNVantrelInputEngine::rewriteTimeStampedFile(const std::vector<QLNTimeStampedFrameRef>&) {}

bool QLNVantrelInputEngine::isRewritablePath(const QString&) const
{
    return false;
}

void QLNVantrelInputEngine::startedToWriteOnWorkQueue(const std::shared_ptr<QLNQuickTimeFileWriter>& writer,
                                                      const QUrl& url)
{
    {
        std::lock_guard g(m_timeStampedFramesURLLock);
        m_recordingFileURL = url;
    }
    m_roundedFramesPerSecond.store(uint64_t(std::max<int64_t>(writer->roundedFramePerSeconds(), 0)));
}

bool QLNVantrelInputEngine::rebuildTSFileStartingAtTimecode(const QLNTimeValue&, uint64_t)
{
    return false;
}

void QLNVantrelInputEngine::writeReadableVersionToDesktop() {}

} // namespace engines
