/*
 * Feeds the sample buffers of one track to the underlying writer input and keeps a diagnostic
 * record of them. Every sample goes through appendSampleBuffer, which shifts its timing, checks it
 * against the ranges, trims and times seen so far, adds it to the history and hands it on last.
 * Findings go to the file writer's log or to the list of potential issues and do not stop the
 * append. The issues, the history, the last sample and the writer reference have a lock each. The
 * counters, ranges and times have none, so appends must come one at a time.
 */
#include "recorder/writers/QLNAVAssetWriterInput.h"

#include <QDebug>
#include <exception>

#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/FFmpeg.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"

namespace
{

using U = QLNRecorderEngineCMSampleBufferUtilities;

// Also the mark rangeFor sets for a negative duration. A start or length this large is kept out of
// the used ranges.
constexpr quint64 kTooLarge = quint64(INT64_MAX);

// True only when one used range holds the whole new one. With 0 to 3003 used, a sample at 1001 for
// 1001 units is found, while one at 2502 ends at 3503 and is not, although it overlaps. Start and
// length are each at most INT64_MAX, so their unsigned sum cannot wrap.
bool containsRange(const QLNIndexSet& set, quint64 start, quint64 length)
{
    for (const QLNIndexSet::Range& r : set.ranges())
        if (r.location <= start && start + length <= r.end())
            return true;
    return false;
}

// The index range a sample covers: from max(P, 0) for D units, or up to P + D when P is negative.
void rangeFor(const MediaTime& p, const MediaTime& d, int64_t* start, int64_t* length)
{
    // Works on raw values and ignores the timescale, so ranges compare correctly only while a
    // track keeps one timescale. P = -1000 with D = 1500 gives start 0 and length 500. P = -2000
    // with D = 1024 ends before 0 and gives length 0.
    const int64_t pv = p.value;
    const int64_t dv = d.isNumeric() ? d.value : 0;
    *start = pv >= 0 ? pv : 0;
    *length = pv >= 0 ? dv : std::max<int64_t>(0, pv + dv);
    if (*length < 0)
        *length = INT64_MAX; // a negative duration: skipped like the platform's huge length
}

QString oneLine(const QString& s)
{
    QString t = s;
    t.replace('\n', ';');
    return t;
}

} // namespace

QLNAVAssetWriterInput::QLNAVAssetWriterInput(CMMediaType mediaType, const QVariantMap& outputSettings,
                                             FormatDescriptionRef sourceFormatHint,
                                             const QString& displayName,
                                             BufferQueue* assetWriterRelatedBufferQueue)
    : AssetWriterInput(mediaType, outputSettings, std::move(sourceFormatHint)), m_displayName(displayName),
      m_relatedQueue(assetWriterRelatedBufferQueue)
{
    // These numbers are the track types that stringFromTrackType names and the checks below
    // compare with: 1 is video and 2 is audio.
    switch (mediaType) {
    case kCMMediaType_Audio:
        m_trackType = 2;
        m_sampleDuration = MediaTime::make(1, 48000);
        break;
    case kCMMediaType_Video:
        m_trackType = 1;
        break;
    case kCMMediaType_ClosedCaption:
        m_trackType = 4;
        break;
    case kCMMediaType_TimeCode:
        m_trackType = 3;
        break;
    default:
        m_trackType = 0;
        break;
    }
    if (mediaType != kCMMediaType_Audio)
        m_sampleDuration = MediaTime::make(1001, 30000);
    // Clamped because appendToHistory casts it to size_t, where -1 would become an enormous
    // capacity. Read once here, so a changed preference reaches only inputs created later.
    m_segmentReportSampleBufferCount = std::max<qint64>(
        0,
        UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("SegmentReportSampleBufferCount")));
}

QString QLNAVAssetWriterInput::stringFromTrackType(int32_t trackType)
{
    switch (trackType) {
    case 1:
        return QStringLiteral("Video");
    case 2:
        return QStringLiteral("Audio");
    case 3:
        return QStringLiteral("Timecode");
    case 4:
        return QStringLiteral("Closed Caption");
    default:
        return QStringLiteral("Unknown");
    }
}

QString QLNAVAssetWriterInput::mediaSubTypeString() const
{
    return fourCCString(m_mediaSubType);
}

// The input does not keep its writer alive: the result is null once the writer is gone, and
// otherwise holds it for as long as the caller keeps it.
std::shared_ptr<AssetWriter> QLNAVAssetWriterInput::assetWriter() const
{
    std::lock_guard lk(m_assetWriterLock);
    return m_assetWriter.lock();
}

void QLNAVAssetWriterInput::setAssetWriter(const std::shared_ptr<AssetWriter>& writer)
{
    std::lock_guard lk(m_assetWriterLock);
    m_assetWriter = writer;
}

// Without a file writer the text is dropped, while potential issues are still collected.
void QLNAVAssetWriterInput::log(const QString& text, int64_t level, bool show)
{
    if (QLNAVFQuickTimeFileWriter* w = fileWriter())
        w->logMessageFromAssetWritterInput(text, level, show, this);
}

// False also when there is no file writer, which switches off the decode time and frame type
// checks.
bool QLNAVAssetWriterInput::writerIsLongGOP() const
{
    const QLNAVFQuickTimeFileWriter* w = fileWriter();
    return w && !w->iFrameOnly();
}

void QLNAVAssetWriterInput::setTimestampShift(const MediaTime& shift)
{
    qDebug().noquote() << QStringLiteral("Track[%1] (%2 - %3) timeStampShift set to %4")
                              .arg(m_trackIndex, 2, 10, QChar('0'))
                              .arg(stringFromTrackType(m_trackType), mediaSubTypeString(),
                                   shift.description());
    // Read at every append, so a new shift applies from the next sample on and leaves those
    // already written as they are.
    m_timestampShift = shift;
}

void QLNAVAssetWriterInput::addPotentialIssue(const QString& issue)
{
    std::lock_guard lk(m_issuesLock);
    m_potentialIssues.append(issue);
}

QStringList QLNAVAssetWriterInput::potentialIssues() const
{
    std::lock_guard lk(m_issuesLock);
    return m_potentialIssues;
}

SampleBufferRef QLNAVAssetWriterInput::lastSampleBuffer() const
{
    std::lock_guard lk(m_lastSampleLock);
    return m_lastSampleBuffer;
}

QString QLNAVAssetWriterInput::lastSamplesDescriptionsString() const
{
    QString text = QStringLiteral("\n%1\n").arg(m_displayName);
    {
        // Formatted here, on request: the appends keep only the numbers.
        std::lock_guard lk(m_historyLock);
        const size_t size = m_history.size();
        for (size_t i = 0; i < m_historyCount; ++i) {
            if (i)
                text += '\n';
            // Walks from oldest to newest. In a full ring of 5 whose next slot is 2, i = 0 gives
            // (2 + 5 - 5 + 0) % 5 = 2, the oldest entry. While 3 entries are filling that ring, it
            // gives (3 + 3 - 3 + 0) % 3 = 0. Adding size first keeps the unsigned subtraction from
            // going below 0.
            text += m_history[(m_historyNext + size - m_historyCount + i) % size].description();
        }
    }
    // The block above has released the history lock, so the two locks are not held together.
    if (const SampleBufferRef last = lastSampleBuffer())
        text += QStringLiteral("\nLast Sample: %1").arg(oneLine(last->description()));
    return text;
}

// An invalid time stands for "no trim", which the later checks test with isValid. A null buffer
// gives the same answer.
MediaTime QLNAVAssetWriterInput::trimAtStartFromSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    return sampleBuffer ? sampleBuffer->trimDurationAtStart() : MediaTime::invalid();
}

MediaTime QLNAVAssetWriterInput::trimAtEndFromSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    return sampleBuffer ? sampleBuffer->trimDurationAtEnd() : MediaTime::invalid();
}

void QLNAVAssetWriterInput::markAsFinished()
{
    log(QStringLiteral("AVFQTFileWriter: Marking asset writer input as finished %1 %2")
            .arg(QStringLiteral("<QLNAVAssetWriterInput: %1>").arg(quintptr(this), 0, 16), m_displayName),
        3, false);
    AssetWriterInput::markAsFinished();
    // Set once the base class has been told. It is atomic because checkAppendAfterFinish reads it
    // without a lock.
    m_markedAsFinished.store(true);
}

void QLNAVAssetWriterInput::requestMediaDataWhenReadyOnQueue(const dispatch::QueuePtr& queue,
                                                             dispatch::Block block)
{
    // Only the first request is registered: the queue and block of a later call are ignored.
    if (m_requestsDataWhenReady)
        return;
    m_requestsDataWhenReady = true;
    AssetWriterInput::requestMediaDataWhenReadyOnQueue(queue, std::move(block));
}

QString QLNAVAssetWriterInput::HistoryEntry::description() const
{
    QString line = QStringLiteral("Duration: %1 PTS: %2").arg(duration.description(), pts.description());
    if (shifted)
        line += QStringLiteral(" Shifted to %1").arg(shiftedPTS.description());
    if (longGOP) {
        line += QStringLiteral(" DTS: %1 %2").arg(dts.description(), U::stringFromFrameType(frameType));
        if (shifted)
            line += QStringLiteral(" Shifted to %1").arg(shiftedDTS.description());
    }
    return line;
}

SampleBufferRef QLNAVAssetWriterInput::shiftedSample(const SampleBufferRef& sample)
{
    // With no shift the very same buffer is returned, and appendSampleBuffer relies on that when
    // it compares the two to set the history's shifted flag.
    if (!(m_timestampShift.isValid() && m_timestampShift.value != 0))
        return sample;
    SampleBufferRef copy;
    if (U::CMSampleBufferCreateCopyByShiftingTiming(sample, m_timestampShift, &copy) != 0 || !copy) {
        log(QStringLiteral("AVFQTFileWriter: %1 failed to apply timestampShift in order to sync tracks")
                .arg(m_displayName),
            0, true);
        return nullptr;
    }
    return copy;
}

void QLNAVAssetWriterInput::recordPresentationRange(const SampleBufferRef& sample, const MediaTime& p,
                                                    const MediaTime& d)
{
    int64_t start = 0, length = 0;
    rangeFor(p, d, &start, &length);
    // Looked up before the range is added below, as otherwise each sample would find itself. The
    // times are the shifted ones, while the message describes the sample as it was received.
    if (containsRange(m_alreadyUsedPTSValues, quint64(start), quint64(length)))
        addPotentialIssue(
            QStringLiteral(
                "Adding SampleBuffer with already used PTS: %1 Existing PTS range: %2 SampleBuffer: %3")
                .arg(p.description(), m_alreadyUsedPTSValues.stringRepresentation(), sample->description()));
    if (quint64(start) >= kTooLarge || quint64(length) >= kTooLarge)
        qDebug() << "skipping negative pts in _alreadyUsedPTSValue";
    else if (length > 0)
        m_alreadyUsedPTSValues.addIndexesInRange({quint64(start), quint64(length)});
}

void QLNAVAssetWriterInput::recordDecodeRange(const SampleBufferRef& sample, const MediaTime& t,
                                              const MediaTime& d)
{
    int64_t start = 0, length = 0;
    rangeFor(t, d, &start, &length);
    // Decode times should follow without a gap: after a sample at 0 for 1001 units, 1001 is
    // expected, and 2002 would be logged. The first sample has nothing to compare with.
    if (!m_alreadyUsedDTSValues.isEmpty() && m_alreadyUsedDTSValues.lastIndex() + 1 != quint64(t.value))
        log(QStringLiteral("Unexpected video DTS Value. (expecting %1 got %2)")
                .arg(m_alreadyUsedDTSValues.lastIndex() + 1)
                .arg(t.value),
            2, false);
    if (containsRange(m_alreadyUsedDTSValues, quint64(start), quint64(length)))
        addPotentialIssue(
            QStringLiteral(
                "Adding SampleBuffer with already used DTS: %1 Existing DTS range: %2 SampleBuffer: %3")
                .arg(t.description(), m_alreadyUsedDTSValues.stringRepresentation(), sample->description()));
    if (quint64(start) >= kTooLarge || quint64(length) >= kTooLarge)
        qDebug() << "skipping negative dts in _alreadyUsedDTSValue";
    else if (length > 0)
        m_alreadyUsedDTSValues.addIndexesInRange({quint64(start), quint64(length)});
}

void QLNAVAssetWriterInput::checkTrimMarks(const SampleBufferRef& sample, const MediaTime& p,
                                           const MediaTime& trimStart, const MediaTime& trimEnd)
{
    // A trim at the end belongs to the last buffers, a trim at the start to the first (priming).
    const bool early = m_totalReceivedSampleBuffer < 4;
    // The counter already includes this buffer, so buffers 1 to 3 count as early. An end trim is
    // reported for those, a start trim from the fourth on.
    const MediaTime unexpected = early ? trimEnd : trimStart;
    if (unexpected.isValid()) {
        const QString kind = early ? QStringLiteral("End") : QStringLiteral("Start");
        log(QStringLiteral("AVFQTFileWriter: %1 Unexpected Trim At %2: %3/%4 ")
                .arg(m_displayName, kind)
                .arg(unexpected.value)
                .arg(unexpected.timescale),
            0, true);
        // The elapsed time does not yet include this buffer, because updateTimeStatistics runs
        // after this check.
        addPotentialIssue(QStringLiteral("Unexpected Trim At %1: %2/%3. Elapsed time since start of "
                                         "recording: %4 SampleBuffer: %5")
                              .arg(kind)
                              .arg(unexpected.value)
                              .arg(unexpected.timescale)
                              .arg(subtract(m_endPTS, m_startPTS).description(), sample->description()));
    }
    if (m_totalReceivedSampleBuffer == 1)
        log(QStringLiteral("AVFQTFileWriter: %1 started with PTS %2").arg(m_displayName, p.description()), 3,
            false);
}

void QLNAVAssetWriterInput::checkFirstFrameType(const SampleBufferRef& sample, QLNFrameType frameType)
{
    // An unknown frame type adds no issue but is still logged at level 0 below, as it is not a key
    // frame start.
    if (frameType == QLNFrameTypeP || frameType == QLNFrameTypeB)
        addPotentialIssue(
            QStringLiteral(
                "First SampleBuffer for non i-frame only codec should be an i-frame. SampleBuffer: %1")
                .arg(sample->description()));
    // An error line only when the track does not start on a key frame: movie export fails on
    // every level-0 line, and a correct start is no error.
    const bool keyFrameStart = frameType == QLNFrameTypeI;
    log(QStringLiteral("AVFQTFileWriter: %1 Starting with frame of type %2")
            .arg(m_displayName, U::stringFromFrameType(frameType)),
        keyFrameStart ? 2 : 0, false);
}

void QLNAVAssetWriterInput::noteLastSample(const SampleBufferRef& written)
{
    std::unique_lock lk(m_lastSampleLock);
    // Compares buffer identity, not contents. The lock is released before logging, so the log's
    // receiver can call lastSampleBuffer without a deadlock.
    if (m_lastSampleBuffer == written) {
        lk.unlock();
        log(QStringLiteral("AVFQTFileWriter: %1 added same sampleBuffer again").arg(m_displayName), 0, false);
    } else {
        m_lastSampleBuffer = written;
    }
}

// Only reports: the sample still goes on to the base class, which decides whether to take it.
void QLNAVAssetWriterInput::checkAppendAfterFinish(const SampleBufferRef& sample)
{
    if (!m_markedAsFinished.load())
        return;
    log(QStringLiteral("AVFQTFileWriter: %1 trying to append sample buffer while input is marked as finished")
            .arg(m_displayName),
        0, false);
    addPotentialIssue(
        QStringLiteral("Appending SampleBuffer while writer input is marked as finished. SampleBuffer: %1")
            .arg(sample->description()));
}

// Returns whether the sample counts for the zero duration check. That is false only for fully
// trimmed audio buffers before the start is set, and even those move the end time and the total.
bool QLNAVAssetWriterInput::updateTimeStatistics(const MediaTime& p, const MediaTime& d,
                                                 const MediaTime& trimStart)
{
    m_totalDuration = add(m_totalDuration, d);
    bool counts = false;
    if (m_startPTS.isValid()) {
        // Video can arrive in decode order, so a later buffer may be presented earlier: 2002
        // followed by 1001 moves the start to 1001. Other tracks keep their first time.
        if (m_trackType == 1)
            m_startPTS = minimum(m_startPTS, p);
        counts = true;
    } else if (!(m_trackType == 2 && trimStart.isValid() && d.value <= 0)) {
        // A buffer of priming samples trimmed away entirely does not set the start.
        m_startPTS = p;
        counts = true;
    }
    const MediaTime end = add(p, d);
    // The maximum for the same reason: a reordered frame must not pull the end back.
    m_endPTS = m_endPTS.isValid() ? maximum(m_endPTS, end) : end;
    return counts;
}

void QLNAVAssetWriterInput::checkZeroDuration(const MediaTime& p, const MediaTime& d,
                                              const MediaTime& trimEnd)
{
    if (d.value != 0)
        return;
    // A priming buffer trimmed away at the end of an AAC track is expected.
    const bool aacTrimmed =
        m_trackType == 2 && m_mediaSubType == kAudioFormatMPEG4AAC && trimEnd.isValid() && trimEnd.value != 0;
    if (!aacTrimmed)
        addPotentialIssue(
            QStringLiteral("Sample added with duration value of 0 at PTS: %1").arg(p.description()));
}

void QLNAVAssetWriterInput::appendToHistory(const HistoryEntry& entry)
{
    const size_t capacity = size_t(m_segmentReportSampleBufferCount);
    if (capacity == 0)
        return; // a history of 0 lines keeps nothing
    std::lock_guard lk(m_historyLock);
    // The ring grows to its size during the first appends, then entries are overwritten in place.
    if (m_history.size() < capacity) {
        m_history.push_back(entry);
        m_historyCount = m_history.size();
        // Wraps to 0 when the last slot fills. With a capacity of 3 it runs 1, 2, 0, so the fourth
        // entry overwrites the oldest.
        m_historyNext = m_history.size() % capacity;
        return;
    }
    m_history[m_historyNext] = entry;
    m_historyNext = (m_historyNext + 1) % capacity;
    m_historyCount = capacity;
}

// Turns both a refusal and a std::exception from the base class into a log line and false, so
// callers have one kind of failure to handle.
bool QLNAVAssetWriterInput::appendToPlatform(const SampleBufferRef& written)
{
    // A refusal is this muxer's form of the platform's exception.
    try {
        if (AssetWriterInput::appendSampleBuffer(written))
            return true;
        log(QStringLiteral("AVFQTFileWriter: Exception raised while appending sample buffer to %1 %2")
                .arg(m_displayName, lastAppendError().description()),
            0, false);
    } catch (const std::exception& e) {
        log(QStringLiteral("AVFQTFileWriter: Exception raised while appending sample buffer to %1 %2")
                .arg(m_displayName, QString::fromLocal8Bit(e.what())),
            0, false);
    }
    return false;
}

bool QLNAVAssetWriterInput::appendSampleBuffer(const SampleBufferRef& sample)
{
    if (!sample)
        return false;
    // Comes first because the checks below need the times that will really be written. If the
    // shift fails, the sample is neither counted nor recorded.
    const SampleBufferRef written = shiftedSample(sample);
    if (!written)
        return false;
    // Raised before the checks, which take 1 to mean the first sample.
    ++m_totalReceivedSampleBuffer;
    const MediaTime p = written->outputPresentationTimeStamp();
    MediaTime d = written->outputDuration();
    const MediaTime t = written->decodeTimeStamp();
    const bool longGOP = m_trackType == 1 && writerIsLongGOP();

    recordPresentationRange(sample, p, d);
    if (longGOP && t.isNumeric())
        recordDecodeRange(sample, t, d);
    const MediaTime trimStart = trimAtStartFromSampleBuffer(written);
    const MediaTime trimEnd = trimAtEndFromSampleBuffer(written);
    if (m_trackType == 2)
        checkTrimMarks(sample, p, trimStart, trimEnd);
    const QLNFrameType frameType = longGOP ? U::frameTypeFromSampleBuffer(written) : QLNFrameTypeUnknown;
    if (longGOP && m_totalReceivedSampleBuffer == 1)
        checkFirstFrameType(sample, frameType);
    // Done before the append, so a sample the base class refuses is still reported as the last
    // one.
    noteLastSample(written);
    checkAppendAfterFinish(sample);

    // Left until here on purpose or not, the order matters: the ranges above use the output
    // duration alone, and an invalid one counts there as 0 units.
    if (!d.isValid())
        d = written->duration();
    if (updateTimeStatistics(p, d, trimStart))
        checkZeroDuration(p, d, trimEnd);
    // Holds both the received and the shifted times. Added before the append, so a refused sample
    // shows up as the newest line of the report.
    appendToHistory({d, sample->outputPresentationTimeStamp(), p, sample->decodeTimeStamp(), t, frameType,
                     written != sample, longGOP});
    return appendToPlatform(written);
}
