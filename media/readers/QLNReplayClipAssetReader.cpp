/*
 * Reads a QuickTime movie laid out in one-second blocks, each made of equal frame slots followed
 * by the sound of those frames, and gives out video and audio samples in turn. loadInfo parses the
 * atoms, settles the layout sizes, opens the file and checks the in and out points; initReading
 * must follow, as it makes the block buffer and sets the first position.
 * nextSampleBufferForTrackIndex calls read() when the buffer does not cover the wanted frame, then
 * cuts the sample out of it. With sound present, equal video and audio frame counters mean that
 * video is next.
 */
#include "media/readers/QLNReplayClipAssetReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QMimeDatabase>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/engine/QLNIOLibEnginesSharedKeys.h"
#include "platform/quicktime/QLNQTAsset.h"
#include "platform/quicktime/QLNQTSoundSampleEntryAtom.h"
#include "platform/quicktime/QLNQTVideoSampleEntryAtom.h"
#include "platform/quicktime/QLNQTmdiaAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"
#include "platform/quicktime/QLNQTstsdAtom.h"
#include "platform/quicktime/QLNQTsttsAtom.h"
#include "recorder/writers/QLNGrowingFileLayout.h"

namespace
{

// Results of loadFileInfo, kept in m_validationError; 0 stands for success.
constexpr int32_t kClipErrorNotAMovie = 10;
constexpr int32_t kClipErrorNoFrameRate = 22;
constexpr int32_t kClipErrorPastEnd = 21;
constexpr int32_t kClipErrorMissingFile = 1;
constexpr int32_t kClipErrorOther = -1;

// FFmpeg's field orders, which the base's interlace test reads: 1 progressive, 2 top first, 3
// bottom first.
int32_t clipFieldOrder(const std::optional<QLNQTVideoSampleEntryAtom::FieldInfo>& info)
{
    if (!info || info->fieldCount != 2)
        return 1;
    // Details 6 and 14 are the QuickTime orders with the bottom field stored first; every other
    // two-field value, 0 included, counts as top first.
    return info->fieldDetail == 6 || info->fieldDetail == 14 ? 3 : 2;
}

// The track's sample description and timing, from "mdia/minf/stbl".
QLNQTAtom::Ptr clipSampleTable(const QLNQTAtom::Ptr& track)
{
    return track ? track->atomAtPath(u"mdia/minf/stbl") : nullptr;
}

} // namespace

QLNReplayClipAssetReader::QLNReplayClipAssetReader(const QUrl& mediaURL, double inPointInSeconds,
                                                   double outPointInSeconds, uint64_t headerSize,
                                                   uint64_t bytesPerSecond, uint64_t maxFrameSize,
                                                   const QString& sourceDescription,
                                                   std::shared_ptr<QLNDemuxingOptions> demuxingOptions)
    : QLNAssetReader(mediaURL, sourceDescription, std::move(demuxingOptions)), m_usedHeaderSize(headerSize),
      m_maxFrameSize(maxFrameSize), m_bytesPerSecond(bytesPerSecond), m_inPointsInSeconds(inPointInSeconds),
      m_outPointInSeconds(outPointInSeconds)
{
}

// On the load queue itself the wait is skipped, since a serial queue waiting for itself would not
// return.
QLNReplayClipAssetReader::~QLNReplayClipAssetReader()
{
    // A load still running uses the file: let it finish first.
    if (m_loadInfoQueue && !m_loadInfoQueue->isCurrent())
        m_loadInfoQueue->sync([] {});
    close();
    // Cleared along with the buffers because it points into one of them.
    m_currentMemoryBuffer = nullptr;
    m_memoryBuffers.clear();
    m_memoryPool.reset();
}

void QLNReplayClipAssetReader::loadInfoWithMetadata(bool, bool, CompletionHandler completionHandler)
{
    // Waits for an earlier load, so that two loads do not write the same fields at once.
    if (m_loadInfoQueue)
        m_loadInfoQueue->sync([] {});
    m_loadInfoQueue = dispatch::createSerial(QStringLiteral("com.quillonmedia.loadInfoQueue"));
    // The block captures a bare this, which the destructor's wait keeps valid. The handler runs on
    // this queue, after m_isValid has been set.
    m_loadInfoQueue->async([this, handler = std::move(completionHandler)] {
        loadInfo();
        if (handler)
            handler();
    });
}

void QLNReplayClipAssetReader::loadInfo()
{
    const int32_t error = loadFileInfo();
    m_validationError = error;
    m_isValid = error == 0;
}

// The order matters: loadLayoutSizes needs the frame rate from loadVideoInfo and the sample size
// from loadAudioInfo, and checkInAndOutPoints needs all of these and the open descriptor. The
// first non-zero code ends the load.
int32_t QLNReplayClipAssetReader::loadFileInfo()
{
    const QString path = fileURL().toLocalFile();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return kClipErrorMissingFile;
    // The test below uses inherits, so types derived from video/quicktime are accepted as well as
    // that type itself.
    static const QMimeDatabase database;
    if (!info.isFile() || !database.mimeTypeForFile(info).inherits(QStringLiteral("video/quicktime")))
        return kClipErrorNotAMovie;

    m_assetType = QLNAssetTypeQuickTimeMovie;
    QLNQTAsset asset;
    if (!asset.initWithFile(path))
        return kClipErrorNotAMovie;
    // Where the headers say the media data ends; it stays -1 when no "mdat" states a size. A
    // payload at 4,096 of 1,000,000 bytes gives 1,004,096, and with several such atoms the last
    // one counts.
    m_declaredDataEnd = -1;
    for (const QLNQTAtom::Ptr& atom : asset.atoms())
        if (atom->type() == QLNQTType("mdat") && !atom->extendsToEnd() && atom->hasExternalPayload())
            m_declaredDataEnd = atom->payloadSourceOffset() + atom->externalPayloadSize();
    const auto moov = asset.moovAtom();
    // Exactly one video track is accepted: index 0 must exist and index 1 must not.
    if (!moov || !moov->trackAtomForMediaType(QLNQTType("vide"), 0) ||
        moov->trackAtomForMediaType(QLNQTType("vide"), 1))
        return kClipErrorNotAMovie;

    if (const int32_t error = loadVideoInfo(*moov))
        return error;
    if (const int32_t error = loadAudioInfo(*moov))
        return error;
    if (const int32_t error = loadLayoutSizes(*moov))
        return error;
    if (const int32_t error = openFile())
        return error;
    return checkInAndOutPoints();
}

// Video: the first sample description, the minimum frame duration and the media's duration,
// all in the media's time scale.
int32_t QLNReplayClipAssetReader::loadVideoInfo(const QLNQTmoovAtom& moov)
{
    const QLNQTAtom::Ptr video = moov.trackAtomForMediaType(QLNQTType("vide"), 0);
    const auto mdia = video->childAs<QLNQTmdiaAtom>(QLNQTType("mdia"));
    const QLNQTAtom::Ptr stbl = clipSampleTable(video);
    const auto stsd = stbl ? stbl->childAs<QLNQTstsdAtom>(QLNQTType("stsd")) : nullptr;
    const auto entry =
        stsd ? std::dynamic_pointer_cast<QLNQTVideoSampleEntryAtom>(stsd->sampleEntry(0)) : nullptr;
    // A missing table or description has already turned entry into null, so this one test covers
    // them all, and stbl can be used below without another.
    if (!mdia || !mdia->mediaHeaderAtom() || !entry || entry->width() == 0 || entry->height() == 0)
        return kClipErrorNotAMovie;
    m_hasVideo = true;
    QVariantMap extensions{{kCMFormatDescriptionExtension_Depth, int(entry->depth())}};
    if (const auto fields = entry->fieldInfo()) {
        extensions.insert(kCMFormatDescriptionExtension_FieldCount, int(fields->fieldCount));
        if (fields->fieldDetail)
            extensions.insert(kCMFormatDescriptionExtension_FieldDetail, int(fields->fieldDetail));
    }
    m_videoFormatDescription =
        FormatDescription::createVideo(entry->dataFormat(), entry->width(), entry->height(), extensions);
    if (!m_videoFormatDescription)
        return kClipErrorNotAMovie;
    m_fieldOrder = clipFieldOrder(entry->fieldInfo());

    // The file's unsigned scale is capped to what a MediaTime scale can hold; a scale of 0 is
    // refused further down.
    const int32_t timeScale = int32_t(std::min<quint32>(mdia->timeScale(), 0x7fffffff));
    // The frame duration is the shortest among the runs that hold samples: with runs of 1001 and
    // 2002 it is 1001, so one long sample does not slow the rate.
    uint32_t minDuration = 0;
    if (const auto stts = stbl->childAs<QLNQTsttsAtom>(QLNQTType("stts")))
        for (const QLNQTTimeToSampleEntry& e : stts->sampleDurations())
            if (e.sampleCount() > 0 && (minDuration == 0 || e.sampleDuration() < minDuration))
                minDuration = e.sampleDuration();
    if (timeScale <= 0 || minDuration == 0)
        return kClipErrorNoFrameRate;
    m_videoFrameDuration = MediaTime::make(minDuration, timeScale);
    m_playbackTime = MediaTime::make(0, timeScale);
    // The writer's own rounding of the rate, so that blocks hold what it put there.
    m_roundedFramesPerSecond = int32_t(QLNGrowingFileLayout::roundedFrameRate(m_videoFrameDuration));
    // Capped because the header's unsigned 64-bit duration may exceed the signed time value.
    const uint64_t durationValue = std::min<uint64_t>(mdia->mediaHeaderAtom()->duration(),
                                                      uint64_t(std::numeric_limits<int64_t>::max()));
    setDuration(MediaTime::make(CMTimeValue(durationValue), timeScale));
    // Whole frames only: 250,500 units of 1001 per frame make 250 frames.
    m_fileDurationInFrames = int64_t(durationValue / minDuration);
    // read() takes a remainder by the rounded rate, so a rate below 1 must not get past this
    // point.
    if (m_roundedFramesPerSecond < 1 || m_fileDurationInFrames <= 0)
        return kClipErrorNoFrameRate;
    return 0;
}

// Sound tracks: one description each; the block's audio is the first track's.
int32_t QLNReplayClipAssetReader::loadAudioInfo(const QLNQTmoovAtom& moov)
{
    m_audioFormatDescriptionArray.clear();
    m_audioBytesPerSample = 0;
    // Runs until an index has no track; a single track without a usable format refuses the whole
    // file.
    for (int t = 0;; ++t) {
        const QLNQTAtom::Ptr track = moov.trackAtomForMediaType(QLNQTType("soun"), t);
        if (!track)
            break;
        const QLNQTAtom::Ptr table = clipSampleTable(track);
        const auto sd = table ? table->childAs<QLNQTstsdAtom>(QLNQTType("stsd")) : nullptr;
        const auto sound =
            sd ? std::dynamic_pointer_cast<QLNQTSoundSampleEntryAtom>(sd->sampleEntry(0)) : nullptr;
        FormatDescriptionRef format =
            sound ? FormatDescription::createAudio(sound->streamDescription()) : nullptr;
        if (!format)
            return kClipErrorNotAMovie;
        // For interleaved sound this counts all channels together, for example 6 bytes for two
        // channels of 24 bits. Every audio offset in a block is a multiple of it.
        if (t == 0)
            m_audioBytesPerSample = format->streamBasicDescription()->mBytesPerFrame;
        m_audioFormatDescriptionArray.push_back(std::move(format));
    }
    m_numberOfAudioTracks = int64_t(m_audioFormatDescriptionArray.size());
    m_hasAudio = m_numberOfAudioTracks > 0;
    // Compressed sound has no fixed size per frame and reports 0, from which no audio position
    // could be worked out.
    if (m_hasAudio && m_audioBytesPerSample == 0)
        return kClipErrorNotAMovie;
    return 0;
}

// The layout sizes the writer stored.
int32_t QLNReplayClipAssetReader::loadLayoutSizes(const QLNQTmoovAtom& moov)
{
    // Sizes found here replace those given to the constructor; an absent or unusable item leaves
    // the constructor's value in place.
    if (const auto meta = moov.childAs<QLNQTmetaAtom>(QLNQTType("meta"))) {
        for (const QLNQTmetaAtom::Item& item : meta->items()) {
            if (!item.data)
                continue;
            const QVariant value = item.data->variantValue();
            bool number = false;
            const qint64 v = value.toLongLong(&number);
            // toLongLong also converts digits held as text or raw bytes, so those types are turned
            // away by name.
            if (!number || value.metaType().id() == QMetaType::QByteArray ||
                value.metaType().id() == QMetaType::QString)
                continue;
            // A size of 0 is no size: the caller's stands.
            if (v <= 0)
                continue;
            const uint64_t size = uint64_t(v);
            const QString key = QString::fromUtf8(item.key);
            if (key == QLNIOLibEnginesSharedKeys::classicHeaderSizeMetataKey())
                m_usedHeaderSize = size;
            else if (key == QLNIOLibEnginesSharedKeys::classicMaxFrameSizeMetadataKey())
                m_maxFrameSize = size;
            else if (key == QLNIOLibEnginesSharedKeys::classicBytesPerSecondMetadataKey())
                m_bytesPerSecond = size;
        }
    }
    if (m_usedHeaderSize == 0 || m_maxFrameSize == 0 || m_bytesPerSecond == 0) {
        logMessage(descriptionPrefix() +
                       QStringLiteral("Error: HeaderSize, MaxFrameSize or BytePerSecond are missing"),
                   1, false);
        return kClipErrorOther;
    }
    // The sizes drive the one allocation and every copy: a block must hold its slots and audio and
    // stay within what one buffer may take.
    const unsigned __int128 parts =
        (unsigned __int128)(m_roundedFramesPerSecond)*m_maxFrameSize +
        (unsigned __int128)(audioSamplesBeforeIndex(m_roundedFramesPerSecond)) * m_audioBytesPerSample;
    // With 25 slots of 1,000,000 bytes and, say, 48,000 samples of 6 bytes, the parts come to
    // 25,288,000, the least m_bytesPerSecond that passes. They are summed in 128 bits so that huge
    // sizes from the file cannot wrap to a small total. The header limit leaves room for adding
    // block offsets in signed 64-bit arithmetic.
    if (m_bytesPerSecond > kMaxBytesPerSecond || parts > m_bytesPerSecond ||
        m_usedHeaderSize > uint64_t(std::numeric_limits<int64_t>::max() / 2)) {
        logMessage(descriptionPrefix() +
                       QStringLiteral("Error: invalid layout sizes (HeaderSize %1, MaxFrameSize %2, "
                                      "BytePerSecond %3)")
                           .arg(m_usedHeaderSize)
                           .arg(m_maxFrameSize)
                           .arg(m_bytesPerSecond),
                   1, false);
        return kClipErrorOther;
    }
    return 0;
}

// The in and out points lie in what the file holds.
int32_t QLNReplayClipAssetReader::checkInAndOutPoints()
{
    // Exactly -1 means that no point was given and passes; other negative values, NaN and
    // infinities fail. The file's size is taken anew for each point, since the file may still be
    // growing.
    const auto checkPoint = [&](double seconds, bool isOut) {
        if (seconds == -1)
            return true;
        const off_t end = ::lseek(m_fileDescriptor, 0, SEEK_END);
        m_currentFileOffset = -1; // the position moved: the next read places it again
        if (end < 0 || !std::isfinite(seconds) || seconds < 0)
            return false;
        // At 25 frames per second an out point of 10 seconds is frame 250, so frame 249 is tested.
        // Wrapping then maps a point past the clip's length back into it: in a clip of 250 frames,
        // frame 260 is tested as frame 10.
        int64_t frame = frameForTime(MediaTime::makeWithSeconds(seconds, m_videoFrameDuration.timescale));
        // The out point is the end of its frame range: the frame before it must be there.
        if (isOut)
            frame = std::max<int64_t>(frame - 1, 0);
        return fileHoldsFrame(wrappedFrame(frame), int64_t(end));
    };
    if (!checkPoint(m_inPointsInSeconds, false)) {
        logMessage(descriptionPrefix() + QStringLiteral("Error: could not seek to inPoint"), 1, false);
        return kClipErrorPastEnd;
    }
    if (!checkPoint(m_outPointInSeconds, true)) {
        logMessage(descriptionPrefix() + QStringLiteral("Error: could not seek to outPoint"), 1, false);
        return kClipErrorPastEnd;
    }
    return 0;
}

int32_t QLNReplayClipAssetReader::openFile()
{
    if (m_fileDescriptor >= 0)
        return 0;
    const QByteArray path = QFile::encodeName(fileURL().toLocalFile());
    // O_CLOEXEC keeps the descriptor from passing to programs this process starts.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? kClipErrorMissingFile : kClipErrorOther;
    m_fileDescriptor = fd;
    m_isOpen = true;
    m_currentFileOffset = 0;
    // Blocks are read once: each read drops its pages again (see read()); this drops what an
    // earlier reader left.
    if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        logMessage(descriptionPrefix() + QStringLiteral("Error: could not disable file cache"), 1, false);
    return 0;
}

// May be called repeatedly; a descriptor of -1 marks the closed state, in which read() ends the
// reading.
void QLNReplayClipAssetReader::close()
{
    if (m_fileDescriptor < 0)
        return;
    ::close(m_fileDescriptor);
    m_fileDescriptor = -1;
    m_isOpen = false;
}

int64_t QLNReplayClipAssetReader::wrappedFrame(int64_t n) const
{
    const int64_t D = m_fileDurationInFrames;
    if (D <= 0)
        return n < 0 ? 0 : n;
    // The remainder keeps the sign of n, hence the correction: with 250 frames, 260 gives 10 and
    // -1 gives 249.
    const int64_t w = n % D;
    return w < 0 ? w + D : w;
}

int64_t QLNReplayClipAssetReader::audioSamplesBeforeIndex(int64_t i) const
{
    const MediaTime& v = m_videoFrameDuration;
    if (v.timescale <= 0)
        return 0;
    // Counts from the block's start and cuts down once, so rounding does not pile up. At
    // 1001/30000 and a sample rate of 48,000, indexes 1 and 2 give 1601 and 3203, so the first
    // frame has 1601 samples and the second 1602. The 128-bit product avoids overflow.
    return int64_t((__int128(v.value) * i * kAudioSampleRate) / v.timescale);
}

// Bytes a read starting at slot "from" must return for frame "last" to be complete. Sound lies
// behind all the slots, so with sound the whole slot area counts: 25 slots of 100 bytes and 40
// audio bytes per frame, from 5 to 9, need 2500 + 400 - 500 = 2400. Without sound the same frames
// need 500.
uint64_t QLNReplayClipAssetReader::bytesNeeded(int64_t from, int64_t last) const
{
    const uint64_t S = m_maxFrameSize;
    if (m_numberOfAudioTracks == 0)
        return uint64_t(last + 1 - from) * S;
    return uint64_t(m_roundedFramesPerSecond) * S +
           uint64_t(audioSamplesBeforeIndex(last + 1)) * m_audioBytesPerSample - uint64_t(from) * S;
}

// Tells whether a file of this size holds the frame's picture and sound. While the file is shorter
// than its headers declare, the whole block must be there, because a partial one may contain parts
// not yet written; otherwise the file need reach only the end of this frame's sound.
bool QLNReplayClipAssetReader::fileHoldsFrame(int64_t frameNumber, int64_t fileSize) const
{
    const int64_t i = indexInBlock(frameNumber);
    const int64_t blockStart = fileOffsetForFrameNumber(frameNumber) - i * int64_t(m_maxFrameSize);
    if (!fileHoldsDeclaredData(fileSize))
        return blockStart + int64_t(m_bytesPerSecond) <= fileSize;
    return blockStart + int64_t(bytesNeeded(0, i)) <= fileSize;
}

// Wraps first, so a frame past the clip's end is read from its beginning. fileHoldsFrame and
// read() rely on the result lying as many slots past the block's start as the frame's index in the
// block.
int64_t QLNReplayClipAssetReader::fileOffsetForFrameNumber(int64_t frameNumber) const
{
    const uint64_t R = uint64_t(std::max(m_roundedFramesPerSecond, 1));
    return int64_t(QLNGrowingFileLayout::fileOffsetForFrameNumber(
        uint64_t(wrappedFrame(frameNumber)), m_usedHeaderSize, R, m_bytesPerSecond, m_maxFrameSize));
}

int64_t QLNReplayClipAssetReader::frameForTime(const MediaTime& t) const
{
    // A time that is not numeric, such as an out point that was not set, becomes the largest frame
    // number and so acts as no limit. Otherwise the division cuts down: 1500 units at 1001 per
    // frame is frame 1.
    if (!t.isNumeric() || m_videoFrameDuration.value <= 0)
        return std::numeric_limits<int64_t>::max();
    const MediaTime inScale = t.convertScale(m_videoFrameDuration.timescale);
    return inScale.value / m_videoFrameDuration.value;
}

void QLNReplayClipAssetReader::setOutPoint(const MediaTime& t)
{
    MediaTime out = t;
    const MediaTime in = inPoint();
    // An out point before the in point means a range running over the clip's end: in at 8, out at
    // 2 and a duration of 10 seconds give an out point of 12, whose frames wrappedFrame maps back.
    // The in point must therefore be set beforehand.
    if (out.isNumeric() && in.isNumeric() && out < in)
        out = out + duration();
    QLNAssetReader::setOutPoint(out);
}

void QLNReplayClipAssetReader::initReading()
{
    m_memoryBuffers.clear();
    // An invalid reader asks for 0 bytes and gets a buffer without memory, on which read() ends
    // the reading.
    m_memoryBuffers.push_back(std::make_unique<QLNMemoryBuffer>(m_isValid ? m_bytesPerSecond : 0));
    m_currentMemoryBuffer = nullptr;
    m_memoryPool = std::make_unique<MemoryPool>(size_t(64) << 20);
    MediaTime start = inPoint();
    if (!start.isNumeric())
        start = MediaTime::make(0, m_videoFrameDuration.timescale);
    // The start position counts from the in point, so the two are added; zero, negative or
    // non-numeric offsets are ignored.
    const MediaTime offset = startPosition();
    if (offset.isNumeric() && offset.value > 0)
        start = start + offset;
    seekToPosition(start);
}

void QLNReplayClipAssetReader::seekToTime(double seconds, bool, bool)
{
    seekToPosition(MediaTime::makeWithSeconds(seconds, m_videoFrameDuration.timescale));
}

void QLNReplayClipAssetReader::seekToPosition(const MediaTime& position)
{
    const MediaTime& V = m_videoFrameDuration;
    int64_t frame = 0;
    if (position.isNumeric() && V.value > 0) {
        const MediaTime p = position.convertScale(V.timescale);
        // Goes to the nearest frame, whereas frameForTime cuts down: 1600 units at 1001 per frame
        // seeks to frame 2, but frameForTime answers 1.
        frame = std::llround(double(p.value) / double(V.value));
    }
    // A scrub back after the clip was read to its end plays again from the new position.
    m_finishedReading = false;
    // Equal counters make video the next sample. The buffer is kept, so a seek to a frame it
    // already covers needs no new read.
    m_currentVideoFrame = frame;
    m_currentAudioFrame = frame;
    // Derived from the frame rather than the asked position, so sample times stay on the frame
    // grid.
    m_playbackTime = MediaTime::make(frame * V.value, V.timescale);
    m_audioTime =
        m_playbackTime.convertScale(kAudioSampleRate, MediaTimeRoundingMethod::RoundHalfAwayFromZero);
}

// Fills the buffer from the current frame's slot to the end of its block and records which frames
// it covers. On failure it sets m_finishedReading and answers false.
bool QLNReplayClipAssetReader::read()
{
    if (m_memoryBuffers.empty() || !m_memoryBuffers.front()->buffer() || m_fileDescriptor < 0) {
        m_finishedReading = true;
        return false;
    }
    QLNMemoryBuffer* buffer = m_memoryBuffers.front().get();
    const int64_t R = m_roundedFramesPerSecond;
    const int64_t S = int64_t(m_maxFrameSize);
    const int64_t n = m_currentVideoFrame;
    const int64_t w = wrappedFrame(n);
    const int64_t i = w % R;
    const int64_t offset = fileOffsetForFrameNumber(n);
    // Reading starts at the frame's own slot, not at the block's start: with slots of 100 bytes in
    // a block of 2,900, index 5 leaves 2,400 bytes to read.
    const int64_t length = int64_t(m_bytesPerSecond) - i * S;

    // The block's frames that the file holds (a loop's last block ends at the loop's length), and
    // of those the ones the clip still needs: the read must reach the parts of the last of them.
    const int64_t blockEnd = std::min<int64_t>(R - 1, m_fileDurationInFrames - 1 - (w - i));
    // In a loop of 260 frames at 25 per second, frame 255 has index 5 in the block that starts at
    // 250, so blockEnd is 259 - 250 = 9 instead of 24.
    int64_t lastNeeded = blockEnd;
    // The out frame is exclusive: from index 5, an out point three frames ahead needs the block up
    // to index 7.
    const int64_t outFrame = frameForTime(outPoint());
    if (outFrame > n && outFrame - 1 - n < blockEnd - i)
        lastNeeded = i + (outFrame - 1 - n);
    int64_t required = int64_t(bytesNeeded(i, lastNeeded));

    int64_t got = 0;
    // pread may return less than asked, so it is repeated until the block is full or the file
    // ends; an interrupted call is simply made again.
    while (got < length) {
        const ssize_t r =
            ::pread(m_fileDescriptor, buffer->buffer() + got, size_t(length - got), off_t(offset + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            logMessage(descriptionPrefix() + QStringLiteral("Failed to read errno %1").arg(error), 0, false);
            m_finishedReading = true;
            m_currentFileOffset = offset + got;
            return false;
        }
        if (r == 0)
            break;
        got += r;
    }
    m_readCount.fetch_add(1);
    m_currentFileOffset = offset + got;
    ::posix_fadvise(m_fileDescriptor, off_t(offset), off_t(got), POSIX_FADV_DONTNEED);
    // Past the data written so far, a partial block holds unwritten slots and audio (holes read as
    // zeros, and the writer's later parts make the file longer than them): a file short of the
    // data its header declares gives only whole blocks.
    if (got < length && !fileHoldsDeclaredData(offset + got))
        required = length;
    // Fewer bytes than the block's length are fine as long as the needed frames are complete.
    if (got < required) {
        logMessage(descriptionPrefix() +
                       QStringLiteral("Read request got %1/%2 requested").arg(got).arg(length),
                   0, false);
        m_finishedReading = true;
        return false;
    }
    // A file still being written, or cut after its last frame, holds part of its last block: the
    // buffer covers the frames whose slot and audio were read.
    int64_t last = lastNeeded;
    // Frames beyond the out point that arrived complete are counted too, so they need no new read
    // if the out point moves later.
    while (last < blockEnd && int64_t(bytesNeeded(i, last + 1)) <= got)
        ++last;
    // Kept as running frame numbers, like m_currentVideoFrame, not wrapped ones. On the second
    // pass through a clip of 250 frames the buffer starts at 250, although its bytes are those of
    // frame 0.
    buffer->setFirstFrame(n);
    buffer->setLastFrame(n + (last - i));
    buffer->setDataLength(uint64_t(got));
    m_currentMemoryBuffer = buffer;
    return true;
}

SampleBufferRef QLNReplayClipAssetReader::nextSampleBufferForTrackIndex(int32_t* trackIndex)
{
    if (trackIndex)
        *trackIndex = 0;
    if (m_finishedReading || !m_isValid)
        return nullptr;
    // Each frame gives its video first, which puts the video counter one ahead; the audio sample
    // then brings the counters level. Without sound every call takes this branch.
    if (m_currentVideoFrame == m_currentAudioFrame || m_numberOfAudioTracks == 0) {
        // The end is tested before a video sample and not before audio, so the last frame's sound
        // still goes out.
        if (m_currentVideoFrame >= frameForTime(outPoint())) {
            m_finishedReading = true;
            return nullptr;
        }
        const QLNMemoryBuffer* b = m_currentMemoryBuffer;
        if (!b || m_currentVideoFrame < b->firstFrame() || m_currentVideoFrame > b->lastFrame())
            if (!read())
                return nullptr;
        return makeVideoBuffer();
    }
    return makeAudioBuffer();
}

SampleBufferRef QLNReplayClipAssetReader::makeVideoBuffer()
{
    const QLNMemoryBuffer* b = m_currentMemoryBuffer;
    const uint64_t S = m_maxFrameSize;
    // The buffer begins at the slot of its first frame, so the slot is counted from there. The
    // caller has made sure that the frame is covered.
    const uint64_t at = uint64_t(m_currentVideoFrame - b->firstFrame()) * S;
    if (at + S > b->dataLength())
        return nullptr;
    OSStatus status = 0;
    BlockBufferRef block = m_memoryPool->createBlockBuffer(size_t(S), &status);
    if (!block) {
        logMessage(descriptionPrefix() +
                       QStringLiteral("Failed to create video blockBuffer. Error: %1").arg(status),
                   1, false);
        return nullptr;
    }
    // The bytes are copied, so a later read() can refill the buffer while samples already given
    // out are still in use.
    status = block->replaceDataBytes(b->buffer() + at, 0, size_t(S));
    if (status != 0) {
        logMessage(descriptionPrefix() +
                       QStringLiteral("Failed to copy data into video blockBuffer. Error: %1").arg(status),
                   1, false);
        return nullptr;
    }
    // Presentation and decode time are the same, as frames are given out in the order they are
    // stored.
    const SampleTimingInfo timing{m_videoFrameDuration, m_playbackTime, m_playbackTime};
    // The sample spans the full slot, whatever part of it the coded frame fills.
    SampleBufferRef sample = SampleBuffer::createReadyWithOneSample(
        std::move(block), m_videoFormatDescription, timing, size_t(S), &status);
    if (!sample) {
        logMessage(descriptionPrefix() +
                       QStringLiteral("Failed to create video sampleBuffer. Error: %1").arg(status),
                   1, false);
        return nullptr;
    }
    // Time and counter move on only after the sample exists, so a failure leaves the position
    // where it was.
    m_playbackTime = m_playbackTime + m_videoFrameDuration;
    ++m_currentVideoFrame;
    return sample;
}

SampleBufferRef QLNReplayClipAssetReader::makeAudioBuffer()
{
    const QLNMemoryBuffer* b = m_currentMemoryBuffer;
    const int64_t a = m_currentAudioFrame;
    // Audio is not a reason to read: its frame has to be in the buffer that served the video just
    // before.
    if (!b || a < b->firstFrame() || a > b->lastFrame() || m_audioFormatDescriptionArray.empty())
        return nullptr;
    const int64_t i = indexInBlock(a);
    const int64_t first = audioSamplesBeforeIndex(i);
    const int64_t count = audioSamplesBeforeIndex(i + 1) - first;
    const uint64_t bytes = uint64_t(count) * m_audioBytesPerSample;
    // Slots before the buffer's first frame were not read, so the sound starts earlier by that
    // much. With 25 slots of 100 bytes and a first index of 5 it starts at 2000; at 40 audio bytes
    // per frame, index 7 is found at 2280.
    const uint64_t audioStart =
        uint64_t(m_roundedFramesPerSecond - indexInBlock(b->firstFrame())) * m_maxFrameSize;
    const uint64_t at = audioStart + uint64_t(first) * m_audioBytesPerSample;
    if (count <= 0 || at + bytes > b->dataLength())
        return nullptr;
    OSStatus status = 0;
    BlockBufferRef block = m_memoryPool->createBlockBuffer(size_t(bytes), &status);
    if (!block) {
        logMessage(descriptionPrefix() +
                       QStringLiteral("Failed to create audio blockBuffer. Error: %1").arg(status),
                   1, false);
        return nullptr;
    }
    if (block->replaceDataBytes(b->buffer() + at, 0, size_t(bytes)) != 0)
        return nullptr;
    // The timing is that of a single audio sample, one tick of the sample rate, and applies to all
    // of them; no decode time is given.
    const SampleTimingInfo timing{MediaTime::make(1, kAudioSampleRate), m_audioTime, kCMTimeInvalid};
    SampleBufferRef sample =
        SampleBuffer::createReady(std::move(block), m_audioFormatDescriptionArray.front(), count, {timing},
                                  {size_t(m_audioBytesPerSample)}, &status);
    if (!sample) {
        logMessage(descriptionPrefix() +
                       QStringLiteral("Failed to create audio sampleBuffer. Error: %1").arg(status),
                   1, false);
        return nullptr;
    }
    // Adding the count directly works because seekToPosition put m_audioTime in the sample rate's
    // scale.
    m_audioTime.value += count;
    ++m_currentAudioFrame;
    return sample;
}

double QLNReplayClipAssetReader::framerate() const
{
    return m_videoFrameDuration.value > 0
               ? double(m_videoFrameDuration.timescale) / double(m_videoFrameDuration.value)
               : 0;
}

MediaTime QLNReplayClipAssetReader::frameRateAsCMTime() const
{
    // The frame duration turned upside down, exact where framerate() has to round: 1001/30000
    // becomes 30000/1001.
    return MediaTime::make(m_videoFrameDuration.timescale, int32_t(m_videoFrameDuration.value));
}

int64_t QLNReplayClipAssetReader::numberOfAudioChannels() const
{
    // Counts the channels of the first sound track, the one whose samples are given out; a clip
    // without sound answers 0.
    if (m_audioFormatDescriptionArray.empty())
        return 0;
    return m_audioFormatDescriptionArray.front()->streamBasicDescription()->mChannelsPerFrame;
}
