// Configuration, geometry and setup of the growing-file writer.
#include "recorder/writers/QLNQuickTimeFileWriter.h"

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <unistd.h>

#include "platform/captions/QLNCCUtilities.h"
#include "platform/media/PixelBuffer.h"
#include "recorder/metadata/QLNMetadataItem.h"

namespace
{

// Despite the name this counts bytes, 4 MiB. It sets how many frame slots make up one gathering
// step and is also the smallest size setup() gives the shared zero-filler buffer.
constexpr uint64_t kFramesPerWrite = 4194304; // bytes of frames gathered before a write starts
constexpr int kClosingWaitSeconds = 60;       // longest wait for an ended file's final header

// Rounds up to the number of slots of S bytes that reach kFramesPerWrite, held between 1 and 10. S
// = 1,000,000 gives 5194303 / 1000000 = 5; S = 100,000 would need 42 and is capped at 10; a slot
// of 4 MiB or more gives 1.
uint64_t framesPerBlockForSlot(uint64_t S)
{
    // S is 0 when there is no valid layout; answering 1 avoids the division by zero below.
    if (S == 0)
        return 1;
    return std::min<uint64_t>(10, (kFramesPerWrite + S - 1) / S);
}

} // namespace

QLNQuickTimeFileWriter::QLNQuickTimeFileWriter() : m_builder(this)
{
    setFileExtension(QStringLiteral("mov"));
    // Name and version are read once, here, so the application has to set them before it creates a
    // writer.
    m_software = QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                             QCoreApplication::applicationVersion());
    m_writingQueue = dispatch::createSerial(writingQueueLabelString, dispatch::Threading::Dedicated);
    m_callbackQueue = dispatch::createSerial(callbackQueueLabel);
}

QLNQuickTimeFileWriter::~QLNQuickTimeFileWriter()
{
    // Owners release the writer right after stopWriting(), while the final header of the file
    // that ended is still being built: without it the file would keep its planned-length header,
    // or none at all when even the first one had not arrived. So the files that ended are
    // finished first; the guard only keeps a wedged disk from holding the owner forever.
    waitForClosedFiles(std::chrono::seconds(kClosingWaitSeconds));
    // No build may report into a writer that is going; then let every queue that may still call
    // back into this object run dry.
    m_lifetime.reset();
    m_builder.setDelegate(nullptr);
    // An empty block run synchronously on a serial queue returns only after everything queued
    // before it has finished.
    m_writingQueue->sync([] {});
    std::vector<std::shared_ptr<QLNAsyncWriter>> writers;
    {
        // The writers are only collected under the lock. The barriers below are waited for without
        // it, because m_fileLock must not be held while calling into a writer.
        std::lock_guard lk(m_fileLock);
        if (m_writer)
            writers.push_back(m_writer);
        for (auto& [path, w] : m_closingWriters)
            writers.push_back(w);
    }
    for (const auto& w : writers) {
        dispatch::Semaphore done;
        // done is captured by reference, which holds only because this loop waits for the signal
        // before the semaphore leaves scope. The captured w keeps the writer alive until its
        // descriptor is closed.
        w->barrier([w, &done] {
            if (w->fd() >= 0) {
                ::close(w->fd());
                // Marks the descriptor as closed, so that the check above does not close the same
                // number again.
                w->setFd(-1);
            }
            done.signal();
        });
        done.wait();
    }
    // The callback queue is emptied before the writing queue, so work that a last write completion
    // hands to the writing queue has also run before the members go.
    m_callbackQueue->sync([] {});
    m_writingQueue->sync([] {});
}

// Returns true once no ended file is waiting for its final header, false if the timeout passes
// first. The timeout bounds only the wait on the map, not the sync before it.
bool QLNQuickTimeFileWriter::waitForClosedFiles(std::chrono::milliseconds timeout)
{
    m_writingQueue->sync([] {}); // an end of file under way has registered its closing
    std::unique_lock lk(m_fileLock);
    // The wait gives up m_fileLock while it sleeps, which is what lets a finishing file leave the
    // map. An already empty map returns true at once.
    return m_closingWritersChanged.wait_for(lk, timeout, [this] { return m_closingWriters.empty(); });
}

// Rounds up, never down, to a whole number of frame groups. For 10 seconds at 1001/30000 without
// I-frame-only, the value starts at 300000, a group is 15 * 1001 = 15015, the remainder is 14715,
// and adding 300 gives 300300, which is exactly 300 frames.
MediaTime QLNQuickTimeFileWriter::roundedDurationForSeconds(double seconds, const MediaTime& frameDuration,
                                                            bool iFrameOnly)
{
    if (!frameDuration.isNumeric() || frameDuration.value <= 0 || frameDuration.timescale <= 0)
        return MediaTime::invalid();
    seconds = std::min(seconds, QLNGrowingFileLayout::kMaximalSegmentSeconds);
    // Written as a negated comparison so that NaN, which passes through the std::min above, also
    // becomes 0 along with negative values. Zero is already a multiple of the group and stays a
    // zero duration.
    if (!(seconds > 0))
        seconds = 0;
    MediaTime d = MediaTime::makeWithSeconds(seconds, frameDuration.timescale);
    // For I-frame-only codecs a time scale of 30000 gives 30 frames, 25000 gives 25. Otherwise
    // 30000 and 60000 give 15, while 24000 and 25000 give 12.
    const int64_t frames = iFrameOnly                             ? frameDuration.timescale / 1000
                           : frameDuration.timescale % 30000 == 0 ? 15
                                                                  : 12;
    // A time scale below 1000 makes the I-frame-only count 0; the minimum of one frame keeps the
    // modulo below from dividing by zero.
    const int64_t group = frameDuration.value * std::max<int64_t>(1, frames);
    if (d.value % group != 0)
        d.value += group - d.value % group;
    return d;
}

MediaTime QLNQuickTimeFileWriter::roundedDurationForSeconds(double seconds) const
{
    return roundedDurationForSeconds(seconds, frameDuration(), iFrameOnly());
}

void QLNQuickTimeFileWriter::setFrameDuration(const MediaTime& frameDuration)
{
    QLNBaseFileWriter::setFrameDuration(frameDuration);
    // The rounded rate is derived here and kept, and setup() and videoChunksTable() read only this
    // stored value, so the frame duration must be set before either is used.
    m_roundedFrameRate.store(QLNGrowingFileLayout::roundedFrameRate(frameDuration));
}

void QLNQuickTimeFileWriter::setAppendFilePath(const QString& path)
{
    std::lock_guard lk(m_fileLock);
    m_appendFilePath = path;
}

QString QLNQuickTimeFileWriter::appendFilePath() const
{
    std::lock_guard lk(m_fileLock);
    return m_appendFilePath;
}

void QLNQuickTimeFileWriter::setFrameDimensions(const QSizeF& size)
{
    std::lock_guard lk(m_fileLock);
    m_frameDimensions = size;
}

QSizeF QLNQuickTimeFileWriter::frameDimensions() const
{
    std::lock_guard lk(m_fileLock);
    return m_frameDimensions;
}

MediaTime QLNQuickTimeFileWriter::segmentDuration() const
{
    std::lock_guard lk(m_fileLock);
    return m_segmentDurationAsCMTime;
}

// Hands out a copy, so callers can compute with it after the lock is released and are unaffected
// when the layout is replaced.
std::optional<QLNGrowingFileLayout> QLNQuickTimeFileWriter::layout() const
{
    std::lock_guard lk(m_fileLock);
    return m_layout;
}

double QLNQuickTimeFileWriter::bytesPerSecond() const
{
    // Until a layout exists the base's stored rate answers, which is the one computeBitRate()
    // sets.
    const auto l = layout();
    return l ? double(l->bytesPerSecond()) : QLNBaseFileWriter::bytesPerSecond();
}

uint64_t QLNQuickTimeFileWriter::audioBytesPerSecond() const
{
    const auto l = layout();
    return l ? l->audioBytesPerSecond() : 0;
}

uint64_t QLNQuickTimeFileWriter::ccBytesPerSecond() const
{
    const auto l = layout();
    return l ? l->ccBytesPerSecond() : 0;
}

uint64_t QLNQuickTimeFileWriter::maxClosedCaptionSize() const
{
    const auto l = layout();
    return l ? l->maxClosedCaptionSize() : 0;
}

// The exact rate, not the rounded one: 1001/30000 gives about 29.97. An unusable frame duration
// gives 0.
double QLNQuickTimeFileWriter::frameRate() const
{
    const MediaTime fd = frameDuration();
    return fd.isNumeric() && fd.value > 0 ? double(fd.timescale) / double(fd.value) : 0;
}

uint64_t QLNQuickTimeFileWriter::fileOffsetForFrameNumber(uint64_t frameNumber) const
{
    // Asked on the capture thread with every frame: read in place, as a copy of the layout
    // allocates.
    std::lock_guard lk(m_fileLock);
    return m_layout ? m_layout->fileOffsetForFrameNumber(frameNumber) : 0;
}

uint64_t QLNQuickTimeFileWriter::frameNumberAtFileOffset(uint64_t offset) const
{
    const auto l = layout();
    return l ? l->frameNumberAtFileOffset(offset) : 0;
}

uint64_t QLNQuickTimeFileWriter::fileOffsetForSampleNumber(uint64_t sampleNumber,
                                                           QLNGrowingFileLayout::TrackType type,
                                                           const QLNGrowingFileLayout::TrackInfo& info) const
{
    const auto l = layout();
    return l ? l->fileOffsetForSampleNumber(sampleNumber, type, info) : 0;
}

uint64_t QLNQuickTimeFileWriter::totalFramesWritten() const
{
    std::shared_ptr<QLNAsyncWriter> w;
    std::optional<QLNGrowingFileLayout> l;
    {
        // Writer and layout are taken under one lock so that they match each other; the byte count
        // is asked for afterwards, since the writer must not be called with m_fileLock held.
        std::lock_guard lk(m_fileLock);
        w = m_writer;
        l = m_layout;
    }
    return w && l ? l->totalFramesWritten(w->totalBytesWritten()) : 0;
}

uint64_t QLNQuickTimeFileWriter::totalFramesWrittenWithAudio() const
{
    std::shared_ptr<QLNAsyncWriter> w;
    std::optional<QLNGrowingFileLayout> l;
    {
        std::lock_guard lk(m_fileLock);
        w = m_writer;
        l = m_layout;
    }
    return w && l ? l->totalFramesWrittenWithAudio(w->totalBytesWritten()) : 0;
}

// A negative or too large index, or a track without a format, yields an all-zero description, so
// callers read 0 bytes per packet instead of having to handle an error.
AudioStreamBasicDescription QLNQuickTimeFileWriter::asbdForTrackIndex(int64_t index) const
{
    const std::vector<FormatDescriptionRef> formats = audioFormatDescriptions();
    if (index < 0 || size_t(index) >= formats.size() || !formats[size_t(index)])
        return {};
    const AudioStreamBasicDescription* asbd = formats[size_t(index)]->streamBasicDescription();
    return asbd ? *asbd : AudioStreamBasicDescription{};
}

std::optional<std::vector<quint32>> QLNQuickTimeFileWriter::videoChunksTable() const
{
    return QLNGrowingFileLayout::videoChunksTable(uint64_t(m_frameSize.load()), m_roundedFrameRate.load());
}

void QLNQuickTimeFileWriter::computeBitRate()
{
    // The layout (made here with W unknown) is the one definition of A, M, K, T and B.
    QLNGrowingFileLayout::Parameters p;
    p.frameDuration = frameDuration();
    p.maxVideoFrameSize = maxVideoFrameSize();
    p.iFrameOnly = iFrameOnly();
    for (const FormatDescriptionRef& f : audioFormatDescriptions()) {
        // A track without a format is still added, with zeros, so that positions in the list keep
        // matching the track indices.
        const AudioStreamBasicDescription* asbd = f ? f->streamBasicDescription() : nullptr;
        p.audioTracks.push_back({asbd ? asbd->mSampleRate : 0, asbd ? asbd->mBytesPerPacket : 0});
    }
    p.perFrameTimecode = !writeGlobalTimecodeSample();
    p.closedCaptions = writeClosedCaptionTrack();
    p.maxClosedCaptionSize =
        p.closedCaptions ? QLNCCUtilities::closedCaptionMaxSampleSizeForFrameDuration(p.frameDuration) : 0;
    m_layoutParameters = p;
    QString error;
    std::optional<QLNGrowingFileLayout> l = QLNGrowingFileLayout::make(p, &error);
    if (!l) {
        // Reported before m_fileLock is taken, as message calls must not run under it. The rate
        // becomes 0 and no new layout is stored.
        message(QStringLiteral("Error: Invalid recording format for a growing file (%1). As a result, the "
                               "destination will stop.")
                    .arg(error),
                0, true);
        setBytesPerSecond(0);
        return;
    }
    // A long-GOP stream counts 0.6 slot per frame in the nominal rate, but every frame still
    // fills a whole slot, so the rate actually written is the layout's.
    setBytesPerSecond(double(l->rawBytesPerSecond()));
    std::lock_guard lk(m_fileLock);
    m_layout = std::move(l);
}

void QLNQuickTimeFileWriter::setup()
{
    QLNBaseFileWriter::setup();
    m_headerSize.store(QLNGrowingFileLayout::kHeaderSize);
    const size_t tracks = size_t(numberOfAudioTracks());
    // All the per-track vectors get the same length and are indexed by track number, so a new
    // per-track member has to be sized here too.
    m_samplesLeftToWrite.assign(tracks, 0);
    m_audioSamplesWritten.assign(tracks, 0);
    m_currentAudioSampleBuffer.assign(tracks, nullptr);
    m_samplesLeftInCurrentAudioSampleBuffer.assign(tracks, 0);
    m_audioLeftOut.assign(tracks, 0);
    m_audioToLeaveOut.assign(tracks, 0);
    m_blockAudioWritten.assign(tracks, 0);
    m_nextBlockSkip.assign(tracks, 0);
    m_bytesPerPacket.assign(tracks, 0);
    for (size_t t = 0; t < tracks; ++t)
        m_bytesPerPacket[t] = asbdForTrackIndex(int64_t(t)).mBytesPerPacket;
    // One past the last index, so it names no track.
    m_currentAudioTrackIndex = tracks;

    const auto l = layout();
    // The writing queue works from its own copy and needs no lock to read the geometry during a
    // pass.
    m_passLayout = l;
    m_R = m_roundedFrameRate.load();
    m_C = l ? l->audioSamplesCountForRoundedFrameRate() : 0;
    const MediaTime planned = roundedDurationForSeconds(segmentDurationInSeconds());
    const MediaTime fd = frameDuration();
    {
        std::lock_guard lk(m_fileLock);
        m_segmentDurationAsCMTime = planned;
    }
    // The division is exact because the planned value is a multiple of the frame duration: 300300
    // / 1001 = 300 frames. The seconds are replaced by the rounded length, so a request for 10
    // becomes 10.01. With an unusable frame duration both keep their earlier values.
    if (planned.isNumeric() && fd.isNumeric() && fd.value > 0) {
        m_segmentDurationInFrames.store(uint64_t(planned.value / fd.value));
        m_segmentDurationInSeconds.store(planned.seconds());
    }
    // Without a valid layout S stays 0, which keeps every pass from writing.
    m_S = l ? maxVideoFrameSize() : 0;
    m_frameSize.store(int64_t(m_S));
    m_framesPerBlock.store(framesPerBlockForSlot(m_S));
    // Sized to the largest of a frame slot, the write block and one gathering step, so a single
    // reference into it can fill any one of them.
    m_paddingData =
        BlockBuffer::createWithMemoryBlock(size_t(std::max<uint64_t>({m_S, m_W, kFramesPerWrite})));
    m_shouldStartNewSegment = true;
}

QVariantMap QLNQuickTimeFileWriter::headerSettings()
{
    QLNQuickTimeHeaderBuilder::MetadataItemList items;
    for (const auto& item : metadata())
        items.push_back(item);
    QLNFileWriterDelegate* d = delegate();
    // Without a delegate every token list expands to an empty string, so headers can still be
    // built.
    auto expand = [this, d](const QVariantList& tokens) {
        return d ? d->stringValueWithTokens(tokens, timecodeString(), destinationName(), fileName(),
                                            fileCreationDate(), false, AVPresetName(), fileNumber())
                 : QString();
    };
    return QLNQuickTimeHeaderBuilder::headerSettings(items, embedMetadata(), m_headerSize.load(),
                                                     uint64_t(m_frameSize.load()), bytesPerSecond(), expand);
}

BlockBufferRef QLNQuickTimeFileWriter::newBlockDataWithSampleBuffer(const SampleBufferRef& sampleBuffer,
                                                                    size_t offset)
{
    if (!sampleBuffer)
        return BlockBuffer::createWithMemoryBlock(0);
    if (BlockBufferRef data = sampleBuffer->dataBuffer()) {
        const size_t length = data->dataLength();
        // An offset at or past the end gives an empty block rather than null, so callers can ask
        // for its length without a check.
        if (offset >= length)
            return BlockBuffer::createWithMemoryBlock(0);
        return BlockBuffer::createReferencing(data, offset, length - offset);
    }
    if (std::shared_ptr<PixelBuffer> image = sampleBuffer->imageBuffer()) {
        if (image->lockBaseAddress(kCVPixelBufferLock_ReadOnly) != 0)
            return BlockBuffer::createWithMemoryBlock(0);
        const size_t length = image->bytesPerRow() * size_t(image->height());
        uint8_t* base = image->baseAddress();
        if (!base || offset >= length) {
            // On this path no block takes over the lock, so it has to be released here.
            image->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
            return BlockBuffer::createWithMemoryBlock(0);
        }
        // The release callback holds the image, so the pixels stay locked and in memory for as
        // long as the block that points at them exists, and are unlocked when it is freed.
        return BlockBuffer::createWithMemory(base + offset, length - offset, [image](void*, size_t) {
            image->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
        });
    }
    return BlockBuffer::createWithMemoryBlock(0);
}

void QLNQuickTimeFileWriter::onMain(std::function<void(QLNQuickTimeFileWriter*)> block)
{
    // The queued block holds only a weak reference to the token and does not prolong the writer's
    // life. A block that starts after the destructor has reset the token does nothing.
    std::weak_ptr<int> alive = m_lifetime;
    dispatch::main()->async([this, alive, block = std::move(block)] {
        if (alive.lock())
            block(this);
    });
}
