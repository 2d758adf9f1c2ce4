/*
 * Keeps a movie destination's settings, queues its incoming samples by track and media type, and
 * derives the data rate, load figures and text report from them. Configuration comes first,
 * because setup() reads it once to build the queues and then publishes them through an atomic flag
 * that producers test. After that, a sample passes the memory bound, enters its queue, is counted,
 * and starts the writing thread if that is idle. Settings are shared through one property lock or
 * as atomics, while the queue pointers stay fixed after setup and are read without a lock.
 */
#include "recorder/writers/QLNBaseFileWriter.h"
#include "recorder/metadata/QLNXMLMetadataSidecar.h"
#include "recorder/writers/QLNWriterQueueSeconds.h"

#include <QStorageInfo>
#include <cerrno>
#include <cmath>

#include "core/text/DateUtilities.h"
#include "core/text/StringAdditions.h"
#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"
#include "platform/foundation/Dispatch.h"
#include "recorder/metadata/QLNMetadataItem.h"

namespace
{

// Queued seconds at which bufferUsage() reports 1.0; 15 seconds in the longer queue gives 0.5.
constexpr double kFullBufferSeconds = 30.0;

// Starts with the line break rather than ending with it, so lines can be appended in any number
// and the report has no trailing break.
QString reportLine(const QString& label, const QString& value)
{
    // Both values go in with one arg() call, so a "%1" typed into a source or destination name is
    // printed as it is and not replaced.
    return QStringLiteral("\n%1%2").arg(padTo(label, 40), value);
}

} // namespace

QLNBaseFileWriter::QLNBaseFileWriter() = default;

namespace
{

// One thread of its own, kept for the process: a destruction held by a wedged disk holds no pool
// thread that other work waits for. Never destroyed, so no exit waits on it.
const dispatch::QueuePtr& releaseQueue()
{
    // A function-local static is initialised once even if two threads release their first writer
    // at the same moment.
    static const dispatch::QueuePtr* queue = new dispatch::QueuePtr(dispatch::createSerial(
        QStringLiteral("com.quillonmedia.fileWriterRelease"), dispatch::Threading::Dedicated));
    return *queue;
}

} // namespace

void QLNBaseFileWriter::releaseInBackground(QLNBaseFileWriter* writer)
{
    // The destructor is virtual, so deleting through the base pointer runs the subclass's
    // destructor as well, on the release queue.
    if (writer)
        releaseQueue()->async([writer] { delete writer; });
}

void QLNBaseFileWriter::waitForReleasedWriters()
{
    // The queue is serial, so this empty block runs after the deletions queued before it. Writers
    // released later are not waited for.
    releaseQueue()->sync([] {});
}

// Members are destroyed only after this body returns, so a handler that runs during the wait still
// finds the delegate pointer and the locks alive.
QLNBaseFileWriter::~QLNBaseFileWriter()
{
    // The sidecar's error handler calls back into this writer: let queued documents finish first.
    if (m_metadataSidecar)
        m_metadataSidecar->waitUntilDone();
}

// --- configuration ---

void QLNBaseFileWriter::addAudioFormatDescription(FormatDescriptionRef formatDescription)
{
    std::lock_guard lk(m_propertyLock);
    // Call order decides which format counts as the first track's. The list is independent of
    // setNumberOfAudioTracks(), so the two lengths may differ, and code that pairs formats with
    // queues has to check both.
    m_audioFormatDescriptions.push_back(std::move(formatDescription));
}

void QLNBaseFileWriter::setVideoFormatDescription(FormatDescriptionRef formatDescription)
{
    std::lock_guard lk(m_propertyLock);
    m_videoFormatDescription = std::move(formatDescription);
}

void QLNBaseFileWriter::setFrameDuration(const MediaTime& frameDuration)
{
    std::lock_guard lk(m_propertyLock);
    // The base computes the data rate from this during setup(). A later change reaches the DTS
    // check and the duration rounding, but not bytesPerSecond() until computeBitRate() runs again.
    m_frameDuration = frameDuration;
}

// Generates a locked setter and getter for one string member. The getter's return value is copied
// before the lock guard is destroyed, so the caller never reads a string that another thread is
// replacing.
#define QLN_STRING_PROPERTY(getter, setter, member)                                                          \
    void QLNBaseFileWriter::setter(const QString& value)                                                     \
    {                                                                                                        \
        std::lock_guard lk(m_propertyLock);                                                                  \
        member = value;                                                                                      \
    }                                                                                                        \
    QString QLNBaseFileWriter::getter() const                                                                \
    {                                                                                                        \
        std::lock_guard lk(m_propertyLock);                                                                  \
        return member;                                                                                       \
    }

QLN_STRING_PROPERTY(uniqueID, setUniqueID, m_uniqueID)
QLN_STRING_PROPERTY(destinationPath, setDestinationPath, m_destinationPath)
QLN_STRING_PROPERTY(fileName, setFileName, m_fileName)
QLN_STRING_PROPERTY(reelName, setReelName, m_reelName)
QLN_STRING_PROPERTY(destinationName, setDestinationName, m_destinationName)
QLN_STRING_PROPERTY(AVPresetName, setAVPresetName, m_AVPresetName)
QLN_STRING_PROPERTY(sourceName, setSourceName, m_sourceName)
QLN_STRING_PROPERTY(fileExtension, setFileExtension, m_fileExtension)
#undef QLN_STRING_PROPERTY

void QLNBaseFileWriter::setNumberOfAudioTracks(int64_t numberOfAudioTracks)
{
    // A negative count becomes 0, because setup() casts the count to size_t and a negative number
    // would turn into a huge array size. setup() reads the count once, so a later change adds no
    // queues.
    m_numberOfAudioTracks.store(std::max<int64_t>(0, numberOfAudioTracks));
}

void QLNBaseFileWriter::setTokens(const std::optional<QVariantList>& tokens)
{
    std::lock_guard lk(m_propertyLock);
    // No token list and an empty token list remain two different states.
    m_tokens = tokens;
}

std::optional<QVariantList> QLNBaseFileWriter::tokens() const
{
    std::lock_guard lk(m_propertyLock);
    return m_tokens;
}

void QLNBaseFileWriter::setEraseExistingFile(bool erase)
{
    m_eraseExistingFile.store(erase);
}
void QLNBaseFileWriter::setVideoBitRate(double bitsPerSecond)
{
    // Bits per second, unlike the byte rates elsewhere. Zero means unknown and makes
    // computeBitRate() estimate from the frame size.
    m_videoBitRate.store(bitsPerSecond);
}
void QLNBaseFileWriter::setMaxVideoFrameSize(uint64_t bytes)
{
    m_maxVideoFrameSize.store(bytes);
}

void QLNBaseFileWriter::setMetadata(const QLNMetadataItemList& items)
{
    // The new list is built before the lock is taken, so metadata() never waits for the items to
    // be copied. Null items are left out.
    QLNMetadataItemList copies;
    copies.reserve(items.size());
    for (const auto& item : items)
        if (item)
            copies.append(item->copy());
    std::lock_guard lk(m_metadataItemsLock);
    m_metadataItems = std::move(copies);
}

QLNMetadataItemList QLNBaseFileWriter::metadata() const
{
    std::lock_guard lk(m_metadataItemsLock);
    return m_metadataItems;
}

void QLNBaseFileWriter::setMetadataSidecar(std::shared_ptr<QLNXMLMetadataSidecar> sidecar)
{
    std::lock_guard lk(m_propertyLock);
    m_metadataSidecar = std::move(sidecar);
}

std::shared_ptr<QLNXMLMetadataSidecar> QLNBaseFileWriter::metadataSidecar() const
{
    std::lock_guard lk(m_propertyLock);
    // The returned shared pointer keeps the sidecar alive for the caller even if another thread
    // sets a different one meanwhile.
    return m_metadataSidecar;
}

FormatDescriptionRef QLNBaseFileWriter::videoFormatDescription() const
{
    std::lock_guard lk(m_propertyLock);
    return m_videoFormatDescription;
}

std::vector<FormatDescriptionRef> QLNBaseFileWriter::audioFormatDescriptions() const
{
    std::lock_guard lk(m_propertyLock);
    // Returns a copy so that callers can loop over the formats without the lock. The mutex is not
    // recursive: a loop holding it could not call frameDuration() or any other locked getter.
    return m_audioFormatDescriptions;
}

MediaTime QLNBaseFileWriter::frameDuration() const
{
    std::lock_guard lk(m_propertyLock);
    return m_frameDuration;
}

QUrl QLNBaseFileWriter::currentSegmentURL() const
{
    std::lock_guard lk(m_propertyLock);
    return m_currentSegmentURL;
}

void QLNBaseFileWriter::setCurrentSegmentURL(const QUrl& url)
{
    std::lock_guard lk(m_propertyLock);
    m_currentSegmentURL = url;
}

QString QLNBaseFileWriter::currentSegmentPath() const
{
    // Empty when no segment URL is set or when the URL is not a local file.
    return currentSegmentURL().toLocalFile();
}

QDateTime QLNBaseFileWriter::firstSegmentDate() const
{
    std::lock_guard lk(m_propertyLock);
    return m_firstSegmentDate;
}

QDateTime QLNBaseFileWriter::currentSegmentStartDate() const
{
    std::lock_guard lk(m_propertyLock);
    return m_currentSegmentStartDate;
}

std::optional<QLNTimeValue> QLNBaseFileWriter::startTimecode() const
{
    std::lock_guard lk(m_propertyLock);
    return m_startTimecode;
}

QString QLNBaseFileWriter::timecodeString() const
{
    std::lock_guard lk(m_propertyLock);
    return m_timecodeString;
}

QDateTime QLNBaseFileWriter::fileCreationDate() const
{
    std::lock_guard lk(m_propertyLock);
    return m_fileCreationDate;
}

QString QLNBaseFileWriter::videoCodec() const
{
    const FormatDescriptionRef format = videoFormatDescription();
    if (!format)
        return QString();
    // The name comes from the format description's extensions. A missing entry or one that is not
    // a string gives an empty name, the same result as having no video format.
    const QVariant name = format->extension(kCMFormatDescriptionExtension_FormatName);
    return name.typeId() == QMetaType::QString ? name.toString() : QString();
}

AudioStreamBasicDescription QLNBaseFileWriter::firstTrackAudioStreamBasicDescription() const
{
    std::lock_guard lk(m_propertyLock);
    if (m_audioFormatDescriptions.empty() || !m_audioFormatDescriptions.front())
        return {};
    // The structure is copied out while the lock is held, so the result does not depend on the
    // format description staying in the list. No track, a null first entry and a format without a
    // stream description all give the same empty result.
    const AudioStreamBasicDescription* asbd = m_audioFormatDescriptions.front()->streamBasicDescription();
    return asbd ? *asbd : AudioStreamBasicDescription{};
}

void QLNBaseFileWriter::message(const QString& text, int64_t level, bool show)
{
    // The pointer is loaded once, so the null test and the call use the same value even if
    // setDelegate() runs in between.
    if (QLNFileWriterDelegate* d = delegate())
        d->fileWriterMessageLevelShow(this, text, level, show);
}

// --- setup and queueing ---

void QLNBaseFileWriter::setup()
{
    // The exchange lets exactly one caller through, even with two concurrent calls. A second pass
    // would replace queues that producers are already using.
    if (m_setupCalled.exchange(true)) {
        message(QStringLiteral("Error: The file writer was set up twice; the second setup is ignored"), 0,
                false);
        return;
    }
    // Read once, so the queue list and both counter arrays get the same length even if the setter
    // runs meanwhile.
    const int64_t tracks = numberOfAudioTracks();
    m_audioBufferQueueArray.clear();
    for (int64_t i = 0; i < tracks; ++i)
        m_audioBufferQueueArray.push_back(std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted));
    m_totalEnqueuedAudioSampleBuffers = std::make_unique<std::atomic<uint64_t>[]>(size_t(tracks));
    m_totalEnqueuedAudioSamples = std::make_unique<std::atomic<uint64_t>[]>(size_t(tracks));
    for (int64_t i = 0; i < tracks; ++i) {
        m_totalEnqueuedAudioSampleBuffers[size_t(i)].store(0);
        m_totalEnqueuedAudioSamples[size_t(i)].store(0);
    }
    m_videoBufferQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
    // The flag must be set before setup(). Turned on later, it creates no queue, and caption
    // samples are then discarded without a message.
    if (writeClosedCaptionTrack())
        m_closedCaptionBufferQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
    {
        std::lock_guard lk(m_timecodeLock);
        // Timecode values added before setup() are discarded here, though they stay in the total
        // count.
        m_timecodeArray.clear();
    }
    if (shouldEnqueueTimecodes())
        m_timecodeBufferQueue = std::make_unique<BufferQueue>(BufferQueue::Ordering::Unsorted);
    // The release store pairs with the acquire loads in addSampleBuffer() and queuedBytes(): a
    // thread that sees true also sees the finished queues and counters. Anything producers need
    // must therefore be built above this line.
    m_isSetUp.store(true, std::memory_order_release); // producers may queue from here on
    computeBitRate();
}

BufferQueue* QLNBaseFileWriter::audioBufferQueue(int64_t trackIndex) const
{
    // The list is empty before setup(), so every index gives null then, as do negative indexes and
    // those past the last track.
    return trackIndex >= 0 && size_t(trackIndex) < m_audioBufferQueueArray.size()
               ? m_audioBufferQueueArray[size_t(trackIndex)].get()
               : nullptr;
}

uint64_t QLNBaseFileWriter::totalEnqueuedAudioSampleBuffers(int64_t trackIndex) const
{
    // The queue lookup doubles as the bounds check for the counter array, which has the same
    // length and does not exist before setup().
    return audioBufferQueue(trackIndex) ? m_totalEnqueuedAudioSampleBuffers[size_t(trackIndex)].load() : 0;
}

uint64_t QLNBaseFileWriter::totalEnqueuedAudioSamples(int64_t trackIndex) const
{
    return audioBufferQueue(trackIndex) ? m_totalEnqueuedAudioSamples[size_t(trackIndex)].load() : 0;
}

uint64_t QLNBaseFileWriter::queuedBytes() const
{
    if (!m_isSetUp.load(std::memory_order_acquire))
        return 0;
    // The queues are summed one after another while producers and the writing thread go on, so the
    // total is a close figure and not a snapshot of one instant.
    uint64_t bytes = m_videoBufferQueue ? m_videoBufferQueue->totalSize() : 0;
    for (const auto& queue : m_audioBufferQueueArray)
        bytes += queue->totalSize();
    if (m_closedCaptionBufferQueue)
        bytes += m_closedCaptionBufferQueue->totalSize();
    return bytes;
}

bool QLNBaseFileWriter::belowQueuedBytesBound(const SampleBufferRef& sampleBuffer)
{
    // The flag is a latch that nothing in this class clears. Once it is set, samples are dropped
    // without summing the queues, even if the writing thread has made room since, so the recording
    // does not resume after a gap.
    if (!m_queueBoundReached.load(std::memory_order_acquire)) {
        const uint64_t held = queuedBytes();
        // The bound itself is still allowed. With the default of 536870912 bytes and 536870000
        // held, a sample of 912 bytes is accepted and one of 913 is refused.
        if (held + uint64_t(sampleBuffer->totalSampleSize()) <=
            m_maxQueuedBytes.load(std::memory_order_relaxed))
            return true;
        // Several tracks' producers can get here together; the exchange picks one to send the
        // warning and call the stop hook, and the others only drop their sample.
        if (!m_queueBoundReached.exchange(true)) {
            message(
                QStringLiteral("Warning: Write buffer is full (%1 MB waiting): frames are dropped and the "
                               "destination will stop.")
                    .arg(double(held) / 1048576.0, 0, 'f', 0),
                1, true);
            queuedBytesBoundWasReached();
        }
    }
    // Includes the frame that hit the bound. Audio and caption samples are dropped without being
    // counted.
    if (sampleBuffer->mediaType() == kCMMediaType_Video)
        m_droppedVideoFrames.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void QLNBaseFileWriter::addSampleBuffer(const SampleBufferRef& sampleBuffer, int64_t trackIndex)
{
    // A null sample or one without a valid presentation time is ignored without a message and does
    // not start the writing thread.
    if (!sampleBuffer || !sampleBuffer->presentationTimeStamp().isValid())
        return;
    if (!m_isSetUp.load(std::memory_order_acquire)) {
        // Queues do not exist yet; the owner called out of order. Say so once.
        if (!m_reportedDroppedSample.exchange(true))
            message(
                QStringLiteral("Error: Sample buffer received before the file writer was set up; dropped"), 0,
                false);
        return;
    }
    // Timecode samples skip the bound because queuedBytes() does not count their queue; they are
    // still accepted after the bound was reached.
    if (sampleBuffer->mediaType() != kCMMediaType_TimeCode && !belowQueuedBytesBound(sampleBuffer))
        return;
    switch (sampleBuffer->mediaType()) {
    case kCMMediaType_ClosedCaption:
        if (m_closedCaptionBufferQueue && shouldEnqueueClosedCaption())
            m_closedCaptionBufferQueue->enqueue(sampleBuffer);
        break;
    case kCMMediaType_Audio: {
        BufferQueue* queue = audioBufferQueue(trackIndex);
        if (!queue) {
            // Shares its flag with the message for samples that come before setup, so a writer
            // reports only the first of the two problems.
            if (!m_reportedDroppedSample.exchange(true))
                message(QStringLiteral(
                            "Error: Audio sample buffer for track %1 dropped: the writer has %2 audio tracks")
                            .arg(trackIndex)
                            .arg(qint64(m_audioBufferQueueArray.size())),
                        0, false);
            return;
        }
        queue->enqueue(sampleBuffer);
        m_totalEnqueuedAudioSampleBuffers[size_t(trackIndex)].fetch_add(1, std::memory_order_relaxed);
        // A negative sample count is taken as 0; cast to unsigned, it would add an enormous number
        // to the total.
        m_totalEnqueuedAudioSamples[size_t(trackIndex)].fetch_add(
            uint64_t(std::max<int64_t>(0, sampleBuffer->numSamples())), std::memory_order_relaxed);
        break;
    }
    case kCMMediaType_TimeCode:
        if (m_timecodeBufferQueue) {
            m_totalEnqueuedTimecodes.fetch_add(1, std::memory_order_relaxed);
            m_timecodeBufferQueue->enqueue(sampleBuffer);
        }
        break;
    case kCMMediaType_Video:
        // Must run before the last DTS is replaced below, since it compares the new frame with the
        // previous one.
        checkDTS(sampleBuffer);
        m_videoBufferQueue->enqueue(sampleBuffer);
        m_totalEnqueuedVideoSampleBuffers.fetch_add(1, std::memory_order_relaxed);
        // The caller's reference keeps the buffer alive here, even if the writing thread has
        // already taken it from the queue and finished with it.
        m_lastEnqueuedDTS = sampleBuffer->decodeTimeStamp();
        break;
    default:
        break;
    }
    int32_t idle = 0;
    // Comes after the enqueue, so a thread started here finds the sample waiting. Only the change
    // from 0 to 1 starts a thread: 1 means another producer did it, and 2, stopped for good, stays
    // as it is. On failure the exchange overwrites the local variable, which is why each call uses
    // a fresh one.
    if (m_writingThreadIsRunning.compare_exchange_strong(idle, 1, std::memory_order_acq_rel))
        startWritingThread();
}

// Only logs a gap or a jump; the frame is queued either way. With a last DTS of 2000/25000 and a
// frame duration of 1000/25000, 3000/25000 passes quietly and 4000/25000 is logged. The first
// frame has no predecessor and is not checked.
void QLNBaseFileWriter::checkDTS(const SampleBufferRef& sampleBuffer)
{
    if (!m_lastEnqueuedDTS.isValid())
        return;
    const MediaTime dts = sampleBuffer->decodeTimeStamp();
    if (add(m_lastEnqueuedDTS, frameDuration()) == dts)
        return;
    message(QStringLiteral("DTS from %1 to %2 delta %3")
                .arg(stringFromCMTime(m_lastEnqueuedDTS), stringFromCMTime(dts),
                     stringFromCMTime(subtract(dts, m_lastEnqueuedDTS))),
            3, false);
}

void QLNBaseFileWriter::addTimecodeValue(const QLNTimeValue& timecode)
{
    {
        std::lock_guard lk(m_timecodeLock);
        m_timecodeArray.push_back(timecode);
    }
    m_totalEnqueuedTimecodes.fetch_add(1, std::memory_order_relaxed);
}

std::optional<QLNTimeValue> QLNBaseFileWriter::firstTimecode() const
{
    // Looking and removing are separate calls. That works with a single consumer, because
    // producers only append at the back and the front value cannot change between the two.
    std::lock_guard lk(m_timecodeLock);
    if (m_timecodeArray.empty())
        return std::nullopt;
    return m_timecodeArray.front();
}

void QLNBaseFileWriter::removefirstTimecodeFromArray()
{
    std::lock_guard lk(m_timecodeLock);
    if (!m_timecodeArray.empty())
        m_timecodeArray.pop_front();
}

int64_t QLNBaseFileWriter::timecodeArrayCount() const
{
    std::lock_guard lk(m_timecodeLock);
    return int64_t(m_timecodeArray.size());
}

// --- figures ---

std::optional<uint32_t> QLNBaseFileWriter::averageBitRateFromESDSCookie(const QByteArray& cookie)
{
    // Read as unsigned bytes, since a signed char of 0x80 or more would be sign-extended and spoil
    // the shifts below. Example: in 03 19 00 01 00 04 11 40 15 00 18 00 00 01 F4 00 00 01 F4 00
    // the outer descriptor ends its header at offset 5, the inner one at 7, and nine more bytes
    // lead to offset 16, where 00 01 F4 00 gives 128000 bits per second.
    const auto* bytes = reinterpret_cast<const uint8_t*>(cookie.constData());
    const size_t length = size_t(cookie.size());
    size_t pos = 0;
    // Skips a descriptor's size bytes (each with its top bit set is followed by another).
    auto skipSize = [&] {
        // The size value itself is not used. Both 22 and 80 80 80 22 are stepped over, as one byte
        // and as four.
        while (pos < length && (bytes[pos] & 0x80))
            ++pos;
        ++pos;
    };
    while (pos < length && bytes[pos] == 3) {
        ++pos;
        skipSize();
        pos += 3; // stream identifier and flags
    }
    // The skips above can move past the end of a truncated cookie, so the position is compared
    // with the length before a byte is read.
    if (pos >= length || bytes[pos] != 4)
        return std::nullopt;
    ++pos;
    skipSize();
    pos += 1 + 1 + 3 + 4; // object type, stream type, buffer size, maximum bit rate
    if (pos + 4 > length)
        return std::nullopt;
    // The value is big-endian. Each byte is widened to 32 bits unsigned first, because shifting a
    // promoted int by 24 could reach its sign bit.
    return uint32_t(bytes[pos]) << 24 | uint32_t(bytes[pos + 1]) << 16 | uint32_t(bytes[pos + 2]) << 8 |
           uint32_t(bytes[pos + 3]);
}

void QLNBaseFileWriter::computeBitRate()
{
    // Collects bytes per second over all audio formats and the video. It stays local until the
    // end, so readers of bytesPerSecond() never see a partial sum.
    double rate = 0;
    for (const FormatDescriptionRef& format : audioFormatDescriptions()) {
        const AudioStreamBasicDescription* asbd = format ? format->streamBasicDescription() : nullptr;
        if (!asbd)
            continue;
        if (asbd->mFormatID == kAudioFormatMPEG4AAC) {
            // Shifting by 3 turns bits into bytes: 128000 becomes 16000. A cookie without a
            // readable rate adds nothing.
            if (const auto bitRate = averageBitRateFromESDSCookie(format->magicCookie()))
                rate += double(*bitRate >> 3);
        } else if (asbd->mFormatID == kAudioFormatLinearPCM) {
            // One packet per sample instant; a non-interleaved packet holds one channel only.
            const double channels =
                asbd->isNonInterleaved() ? std::max<uint32_t>(1, asbd->mChannelsPerFrame) : 1;
            // Interleaved 16-bit stereo at 48 kHz has 4-byte packets: 4 x 1 x 48000 = 192000.
            // Non-interleaved 32-bit stereo also has 4-byte packets, but one per channel: 4 x 2 x
            // 48000 = 384000.
            rate += double(asbd->mBytesPerPacket) * channels * asbd->mSampleRate;
        }
    }
    const double bitRate = videoBitRate();
    if (bitRate != 0) {
        rate += bitRate * 0.125;
    } else {
        const MediaTime fd = frameDuration();
        // Without a bit rate, the estimate is the largest frame times the whole frame rate. For
        // 1001/30000 the rate 29.97 rounds to 30, so frames of up to 1000000 bytes give 30000000.
        // The test above keeps a zero frame duration out of the division.
        if (fd.isNumeric() && fd.value > 0)
            rate += double(maxVideoFrameSize()) * std::round(double(fd.timescale) / double(fd.value));
    }
    setBytesPerSecond(rate);
}

void QLNBaseFileWriter::addWritingTime(double seconds, int64_t bytes)
{
    std::lock_guard lk(m_writingSpeedLock);
    m_totalWritingTime += seconds;
    m_totalBytesWritten += bytes;
}

// Gives the share of the demonstrated disk speed that the recording needs, where 1.0 means no
// headroom. Each call consumes the totals, so it covers the time since the previous call; with no
// writes since then, the last figure is repeated.
double QLNBaseFileWriter::writingSpeed()
{
    std::lock_guard lk(m_writingSpeedLock);
    if (m_totalWritingTime > 0) {
        const double demonstrated = double(m_totalBytesWritten) / m_totalWritingTime;
        // Example: 100000000 bytes in 0.5 seconds show 200000000 per second; a needed rate of
        // 50000000 gives 0.25. Time spent without writing a byte counts as full load.
        m_lastWritingSpeed = demonstrated > 0 ? std::min(1.0, bytesPerSecond() / demonstrated) : 1.0;
        m_totalWritingTime = 0;
        m_totalBytesWritten = 0;
    }
    return m_lastWritingSpeed;
}

double QLNBaseFileWriter::bufferUsage() const
{
    // The longer queue decides. 6 seconds of video and 9 of audio give 9 / 30 = 0.3. Audio is
    // judged by track 0 alone.
    const double seconds =
        std::max(queueSeconds(m_videoBufferQueue.get()), queueSeconds(audioBufferQueue(0)));
    return std::min(1.0, seconds / kFullBufferSeconds);
}

double QLNBaseFileWriter::videoBufferQueueDuration() const
{
    return queueSeconds(m_videoBufferQueue.get());
}

MediaTime
QLNBaseFileWriter::roundedDurationToAvoidFractionalAudioIssuesFromDuration(const MediaTime& duration) const
{
    const MediaTime fd = frameDuration();
    if (!duration.isNumeric() || !fd.isNumeric() || fd.value <= 0)
        return duration;
    // The number of frames the result must be a multiple of, starting from single frames.
    int64_t k = 1;
    if (fd.value == 1001 && fd.timescale % 30000 == 0) {
        // At 1001/30000 a frame lasts 1601.6 samples of 48 kHz audio; five frames last 8008, a
        // whole number.
        k = 5;
    } else if (fd.timescale % 25000 != 0) {
        // Timescales that are multiples of 25000 do not come here: at 1000/25000 a frame holds
        // 1764 samples at 44.1 kHz, already whole. At 1000/24000 it holds 1837.5, so groups are
        // needed.
        for (const FormatDescriptionRef& format : audioFormatDescriptions()) {
            const AudioStreamBasicDescription* asbd = format ? format->streamBasicDescription() : nullptr;
            if (asbd && asbd->mSampleRate == 44100.0) {
                k = 5;
                break;
            }
        }
    }
    // Widened to 64 bits before the multiplication below. A group of 15 pictures already contains
    // whole groups of five and stays 15; one of 12 becomes 60, the first length that fits both.
    const int64_t g = gopSize();
    if (g > 0)
        k = g % k == 0 ? g : g * k;
    MediaTime rounded = duration;
    // Rounding away from zero keeps a positive duration from being shortened by the conversion,
    // which the rounding up below could not make good.
    if (rounded.timescale != fd.timescale)
        rounded = rounded.convertScale(fd.timescale, MediaTimeRoundingMethod::RoundAwayFromZero);
    // If the conversion yields no usable number, the caller gets its own duration back unchanged.
    if (!rounded.isNumeric())
        return duration;
    // Example: 10 seconds at 1001/30000 is 300000 with a unit of 5 x 1001 = 5005. The remainder is
    // 4705, so 300 is added and the result is 300300, or 300 frames in 10.01 seconds. The unit
    // cannot be zero, since the frame duration was tested above and the factor is at least 1.
    const int64_t unit = fd.value * k;
    const int64_t remainder = rounded.value % unit;
    if (remainder > 0)
        rounded.value += unit - remainder;
    else if (remainder < 0)
        rounded.value -= remainder; // toward zero is up for a negative value
    return rounded;
}

// --- report ---

QString QLNBaseFileWriter::reportStringFromBufferQueue(const BufferQueue& queue)
{
    QString text = QStringLiteral("Duration: %1").arg(stringFromCMTime(queue.duration()));
    text += QStringLiteral(" (%1)").arg(queue.bufferCount());
    // Looks only at the sample at the head, so a segment start further back in the queue is not
    // mentioned.
    const QVariant startsSegment = QLNRecorderEngineCMSampleBufferUtilities::attachmentNumberForKey(
        QStringLiteral("StartNewSegment"), queue.head());
    if (startsSegment.isValid() && startsSegment.toBool())
        text += QStringLiteral(" next sample buffer is starting a new segment");
    return text;
}

bool QLNBaseFileWriter::containsAtLeastOneNonEmptyQueue() const
{
    // A queue that was never made counts as empty, so this also works before setup().
    auto holds = [](const BufferQueue* q) { return q && !q->isEmpty(); };
    if (holds(m_videoBufferQueue.get()) || holds(m_timecodeBufferQueue.get()) ||
        holds(m_closedCaptionBufferQueue.get()))
        return true;
    for (const auto& q : m_audioBufferQueueArray)
        if (holds(q.get()))
            return true;
    return false;
}

QString QLNBaseFileWriter::segmentReportString() const
{
    // Each getter takes and releases its own lock, so the lines can come from slightly different
    // moments if the writer is running.
    QString report;
    report +=
        reportLine(QStringLiteral("Start Date:"), DateUtilities::localDescription(currentSegmentStartDate()));
    // In the first segment both dates would describe the same segment, so the extra line appears
    // from the second one on.
    if (segmentNumber() > 1)
        report += reportLine(QStringLiteral("First Segment Date:"),
                             DateUtilities::localDescription(firstSegmentDate()));
    report += reportLine(QStringLiteral("Source Name:"), sourceName());
    report += reportLine(QStringLiteral("Destination Name:"), destinationName());
    report += reportLine(QStringLiteral("Segment Number:"), QString::number(segmentNumber()));
    if (const FormatDescriptionRef video = videoFormatDescription()) {
        const VideoDimensions d = video->dimensions();
        report +=
            reportLine(QStringLiteral("Frame Size:"), QStringLiteral("%1x%2").arg(d.width).arg(d.height));
        const MediaTime fd = frameDuration();
        // 1001/30000 prints as 29.970 FPS; a zero frame duration prints 0.000 instead of dividing
        // by zero.
        const double fps = fd.value != 0 ? double(fd.timescale) / double(fd.value) : 0;
        report += reportLine(QStringLiteral("Frame Rate:"), QStringLiteral("%1 FPS").arg(fps, 0, 'f', 3));
    }
    // One waiting sample in any queue brings in the whole section, empty queues included; with
    // nothing waiting, the section is left out.
    if (containsAtLeastOneNonEmptyQueue()) {
        if (m_videoBufferQueue)
            report += reportLine(QStringLiteral("Video Queue Remaining Samples:"),
                                 reportStringFromBufferQueue(*m_videoBufferQueue));
        const size_t formats = audioFormatDescriptions().size();
        // Format and queue counts are configured separately, so the loop stops at the shorter one.
        // A queue without a format is not listed.
        for (size_t i = 0; i < formats && i < m_audioBufferQueueArray.size(); ++i)
            report += reportLine(QStringLiteral("Audio Queue [%1] Remaining Samples:").arg(i),
                                 reportStringFromBufferQueue(*m_audioBufferQueueArray[i]));
        if (m_timecodeBufferQueue)
            report += reportLine(QStringLiteral("TC Queue Remaining Samples:"),
                                 reportStringFromBufferQueue(*m_timecodeBufferQueue));
        if (writeClosedCaptionTrack() && m_closedCaptionBufferQueue)
            report += reportLine(QStringLiteral("CC Queue Remaining Samples:"),
                                 reportStringFromBufferQueue(*m_closedCaptionBufferQueue));
    }
    return report;
}

// --- class helpers ---

QString QLNBaseFileWriter::stringForError(int error)
{
    // Expects positive errno values; a negated one falls through to the default text, which keeps
    // the number so that it can still be looked up.
    switch (error) {
    case EIO:
        return QStringLiteral("An unrecoverable output error occured on the destination volume");
    case ENXIO:
        return QStringLiteral("The destination volume is not available anymore");
    case ENOSPC:
        return QStringLiteral("There is no space left on the destination volume");
    case ETIMEDOUT:
        return QStringLiteral("The destination volume timed out");
    case ECANCELED:
        return QStringLiteral("Writing operation has been cancelled");
    default:
        return QStringLiteral("An unknown error (%1) occured").arg(error);
    }
}

bool QLNBaseFileWriter::isPathOnXsan(const QString& path)
{
    const QStorageInfo info(path);
    // A volume that cannot be determined gives false, the same answer as any other file system.
    // Only the start of the type name is compared, so longer variants of it match too.
    return info.isValid() && info.fileSystemType().startsWith("acfs");
}
