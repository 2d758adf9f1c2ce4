/*
 * Handles construction, setup, start, stop, cancel and teardown of the movie writer, and gives the
 * writing loop its time arithmetic, timecode samples and error texts. A start queues one run of
 * the loop on the serial writing queue; stop and cancel queue their work behind it and wait, so
 * neither overlaps a run. The per-track budgets link the two: the loop counts them down, and the
 * completion test and the stop read them.
 */
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"

#include <QDebug>
#include <cerrno>

#include "platform/foundation/UserDefaults.h"

namespace
{

// Also the ceiling for a split interval. At timescale 25000 it makes 2,250,000,000 ticks, more
// than 32 bits signed can hold, hence int64_t.
constexpr int64_t kUnsplitSegmentSeconds = 90000; // 25 hours

void registerDefaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QLNAVFQuickTimeFileWriter::movieFragmentIntervalKey, 10}});
    });
}

} // namespace

QLNAVFQuickTimeFileWriter::QLNAVFQuickTimeFileWriter()
    : m_writingQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.writingQueue"),
                                            dispatch::Threading::Dedicated))
{
    registerDefaults();
    // 1000/25000 is 0.04 s, 25 frames a second, until a caller sets another duration.
    setFrameDuration(MediaTime::make(1000, 25000));
    setFileExtension(QString());
}

QLNAVFQuickTimeFileWriter::~QLNAVFQuickTimeFileWriter()
{
    // Queued blocks hold a bare this, so they must have run before the members go. Draining comes
    // first because a block may still enter a completion, which the wait below has to see.
    m_writingQueue->sync([] {});
    m_completions.wait();
}

bool QLNAVFQuickTimeFileWriter::waitForClosedFiles(std::chrono::milliseconds timeout)
{
    m_writingQueue->sync([] {}); // an end of segment under way has entered its completion
    return m_completions.wait(timeout);
}

QString QLNAVFQuickTimeFileWriter::fileType() const
{
    std::lock_guard lk(m_fileTypeLock);
    return m_fileType;
}

void QLNAVFQuickTimeFileWriter::setFileType(const QString& fileType)
{
    std::lock_guard lk(m_fileTypeLock);
    m_fileType = fileType;
}

void QLNAVFQuickTimeFileWriter::setup()
{
    QLNBaseFileWriter::setup();
    const int64_t tracks = numberOfAudioTracks();
    if (tracks > 0) {
        m_audioWriterInputArray.clear();
        // feedTracks uses one index for budgets and leftover buffers, so both get an entry per
        // track. Zero budgets count as completed.
        m_audioLeftToWrite.assign(size_t(tracks), kCMTimeZero);
        m_remainingAudioSampleBuffer.assign(size_t(tracks), nullptr);
    }
    // Read once, so both comparisons see the same value. The extension is derived only here:
    // setFileType() alone does not change it.
    const QString type = fileType();
    setFileExtension(type == AVFileTypeMPEG4      ? QStringLiteral("mp4")
                     : type == AVFileTypeAppleM4V ? QStringLiteral("m4v")
                                                  : QStringLiteral("mov"));
}

MediaTime QLNAVFQuickTimeFileWriter::segmentDuration() const
{
    int64_t seconds = kUnsplitSegmentSeconds;
    // The minimum is taken while still unsigned, so a huge interval cannot turn negative in the
    // cast: 100000 s becomes 90000.
    if (splitFiles())
        seconds = int64_t(std::min<uint64_t>(splitFileInterval(), uint64_t(kUnsplitSegmentSeconds)));
    const MediaTime fd = frameDuration();
    // Without a numeric frame duration the default timescale serves. A 60 s split at 25000 gives
    // 1,500,000 ticks before the audio rounding.
    const int32_t timescale = fd.isNumeric() ? fd.timescale : 25000;
    return roundedDurationToAvoidFractionalAudioIssuesFromDuration(
        MediaTime::make(seconds * timescale, timescale));
}

QString QLNAVFQuickTimeFileWriter::type() const
{
    return shouldGenerateFragmentedMovie() ? QStringLiteral("Segmented") : QStringLiteral("None");
}

void QLNAVFQuickTimeFileWriter::startWritingThread()
{
    // The loop tests for state 1 on entry, so a run still queued when a stop or cancel sets 2
    // returns without writing.
    m_writingQueue->async([this] { writingThread(); });
}

void QLNAVFQuickTimeFileWriter::stopWriting()
{
    m_writingQueue->sync([this] {
        // Set inside the block, unlike in cancelWriting(): a run already on the queue ends by its
        // own rules first.
        writingThreadIsRunning().store(2);
        // A budget of exactly 0 means the track was finished by the loop or had nothing to write,
        // so it is passed over.
        if (m_videoWriter && m_videoLeftToWrite.value != 0)
            m_videoWriter->markAsFinished();
        for (size_t i = 0; i < m_audioWriterInputArray.size() && i < m_audioLeftToWrite.size(); ++i)
            if (m_audioLeftToWrite[i].value != 0)
                m_audioWriterInputArray[i]->markAsFinished();
        if (m_closedCaptionWriter && m_closedCaptionLeftToWrite.value != 0)
            m_closedCaptionWriter->markAsFinished();
        if (m_timecodeWriter && m_timecodeLeftToWrite.value != 0)
            m_timecodeWriter->markAsFinished();
        endSegment();
    });
}

void QLNAVFQuickTimeFileWriter::cancelWriting()
{
    // Set before waiting, so a run under way leaves at its next state check instead of emptying
    // the queues. goIdle() only swaps 1 for 0 and cannot overwrite the 2.
    writingThreadIsRunning().store(2);
    if (!m_writingQueue)
        return;
    m_writingQueue->sync([this] {
        if (m_assetWriter)
            m_assetWriter->cancelWriting();
        endSegment();
    });
}

MediaTime QLNAVFQuickTimeFileWriter::sessionBeginTimes(std::vector<MediaTime>* times) const
{
    MediaTime begin = kCMTimePositiveInfinity;
    if (times)
        times->clear();
    for (const auto& input : m_writerInputsArray) {
        const BufferQueue* queue = input->assetWriterRelatedBufferQueue();
        // Stays invalid for an empty queue but is still pushed, which keeps times index for index
        // with m_writerInputsArray.
        MediaTime t;
        if (queue && !queue->isEmpty()) {
            if (input->trackType() == 2) {
                // The priming below is counted in ticks of the buffer's own timescale: at 48000,
                // 1024 ticks are about 21.3 ms.
                t = queue->firstPresentationTimeStamp();
                // libavcodec's AAC encoder primes 1024 frames (not the 2112 of other encoders):
                // the audible start comes that much after the first buffer.
                if (input->mediaSubType() == kAudioFormatMPEG4AAC && t.isNumeric())
                    t = add(t, MediaTime::make(1024, t.timescale));
            } else {
                // Compressed video can be queued in decode order, where the front buffer is not
                // the earliest: for timestamps 2, 0, 1 the start is 0.
                t = queue->minPresentationTimeStamp();
            }
            if (t.isValid() && input->timestampShift().isValid())
                t = add(t, input->timestampShift());
        }
        if (times)
            times->push_back(t);
        if (t.isValid())
            begin = minimum(begin, t);
    }
    return begin;
}

MediaTime QLNAVFQuickTimeFileWriter::sessionEndTime() const
{
    MediaTime end = m_videoWriter ? m_videoWriter->endPTS() : kCMTimeZero;
    auto raise = [&](const std::shared_ptr<QLNAVAssetWriterInput>& input) {
        // An invalid end is replaced rather than compared, so a video input without an end time
        // does not hide the other tracks' ends.
        if (input && input->endPTS().isValid())
            end = end.isValid() ? maximum(end, input->endPTS()) : input->endPTS();
    };
    for (const auto& a : m_audioWriterInputArray)
        raise(a);
    raise(m_closedCaptionWriter);
    raise(m_timecodeWriter);
    return end;
}

bool QLNAVFQuickTimeFileWriter::tracksAreCompleted() const
{
    // An overshoot counts as done: 1000 left minus a 2000 sample is -1000. Untouched zero budgets
    // do too, which is how the loop gets to open the first segment.
    if (m_videoLeftToWrite.value >= 1 || m_closedCaptionLeftToWrite.value >= 1 ||
        m_timecodeLeftToWrite.value >= 1)
        return false;
    for (const MediaTime& a : m_audioLeftToWrite)
        if (a.value > 0)
            return false;
    return true;
}

SampleBufferRef QLNAVFQuickTimeFileWriter::timecodeSampleBufferForTimecode(
    const QLNTimeValue& timecode, const MediaTime& presentationTimeStamp, const MediaTime& duration) const
{
    const MediaTime fd = frameDuration();
    // Nominal whole frames per second, relying on a timescale of 1000 times that rate: 25000 gives
    // 25, and 30000 (with 1001 per frame) gives 30.
    const uint32_t quanta = uint32_t(fd.timescale / 1000);
    const FormatDescriptionRef format = FormatDescription::createTimeCode(
        kCMTimeCodeFormatType_TimeCode32, fd, quanta, timecode.isDropFrame() ? kCMTimeCodeFlag_DropFrame : 0,
        {{kCMTimeCodeFormatDescriptionExtension_SourceReferenceName,
          FormatDescription::sourceReferenceNameExtension(reelName(), 0)}});
    if (!format)
        return nullptr;
    const uint32_t frame = uint32_t(timecode.frameNumber());
    // TimeCode32 stores the frame count big-endian, whatever the host order: frame 90000, one hour
    // at 25, becomes 00 01 5F 90.
    const uint8_t bytes[4] = {uint8_t(frame >> 24), uint8_t(frame >> 16), uint8_t(frame >> 8),
                              uint8_t(frame)};
    BlockBufferRef block = BlockBuffer::createWithData(bytes, 4);
    if (!block)
        return nullptr;
    // One four-byte sample. The caller picks its span: the whole timecode budget at session start,
    // or one frame from feedTracks().
    return SampleBuffer::createReady(
        block, format, 1, {SampleTimingInfo{duration, presentationTimeStamp, kCMTimeInvalid}}, {4});
}

QString QLNAVFQuickTimeFileWriter::errorMessageForAssetWriter() const
{
    return errorMessageForAssetWriter(m_assetWriter.get());
}

// Works from the writer passed in, not from m_assetWriter. The underlying POSIX cause is tried
// first because it is more specific than the general error.
QString QLNAVFQuickTimeFileWriter::errorMessageForAssetWriter(const AssetWriter* assetWriter)
{
    const Error error = assetWriter ? assetWriter->error() : Error();
    const Error underlying = assetWriter ? assetWriter->underlyingError() : Error();
    // The platform's POSIX numbers 60 and 89 are ETIMEDOUT and ECANCELED, numbered otherwise here.
    if (underlying.domain() == NSPOSIXErrorDomain) {
        const qint64 c = underlying.code();
        if (c == EIO || c == ENXIO || c == ENOSPC || c == ETIMEDOUT || c == ECANCELED)
            return stringForError(int(c));
    }
    if (error.code() == AVErrorDiskFull)
        return QStringLiteral("There is no space left on the destination volume");
    if (error.code() == AVErrorFileAlreadyExists)
        return QStringLiteral("A file already exists");
    return QStringLiteral("An unknown error (%1 %2, underlying error %3 %4) occured")
        .arg(error.code())
        .arg(error.localizedDescription())
        .arg(underlying.code())
        .arg(underlying.localizedDescription());
}

void QLNAVFQuickTimeFileWriter::logMessageFromAssetWritterInput(const QString& text, int64_t level, bool show,
                                                                QLNAVAssetWriterInput*)
{
    message(text, level, show);
}
