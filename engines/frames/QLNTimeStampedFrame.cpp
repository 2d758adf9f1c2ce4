/*
 * Builds frames from buffers, dictionaries, binary records or text lines, and writes them out as
 * dictionaries, records and lines. Two lifetimes run side by side: the shared pointer keeps the
 * frame itself, while a separate counter decides when its media buffers are let go. The buffers
 * sit in a Media block made on first need and guarded by m_mediaLock once the frame is shared; the
 * numbers and the link to the next frame are used without that lock. Single frames come from
 * recycling allocators, bulk loads from an Arena that packs many frames into one block.
 */
#include "engines/frames/QLNTimeStampedFrame.h"

#include <QStringList>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

#include "engines/frames/QLNEnginesLog.h"
#include "platform/foundation/VariantNumbers.h"
#include "platform/media/RecyclingAllocator.h"

namespace engines
{

namespace
{

const QString kSMPTETimeCode = QStringLiteral("SMPTETimeCode");
const QString kTimeStamp = QStringLiteral("TimeStamp");
const QString kTSFrameNumber = QStringLiteral("TSFrameNumber");
const QString kFileRecordingFrameNumber = QStringLiteral("FileRecordingFrameNumber");
const QString kFileFrameNumber = QStringLiteral("FileFrameNumber");
const QString kFileOffset = QStringLiteral("FileOffset");
const QString kNextFrame = QStringLiteral("NextFrameWithSameTSFrameNumber");

// The fields named here add up to 8 + 4 + 4 + 4 + 8 + 8 = 36 bytes. The other 10 of the 46 are the
// closed caption's offset and size, which writeDataRepresentation puts after them. A change to the
// record layout has to be made here, in the writer and in readRecord together.
constexpr char kHeaderText[] =
    "version 2.0.2 recordSize 46 headerSize 256 timeStamp double * timeCode uint32 * "
    "fileFrameNumber uint32 * fileRecordingFrameNumber uint32 * fileOffset uint64 * "
    "tsFrameNumber uint64 *";
static_assert(sizeof(kHeaderText) - 1 == 181);

// Asks for booleans to be refused, so that a true in a dictionary is not read as frame number 1.
bool isNumber(const QVariant& v)
{
    return isNumberVariant(v, VariantBooleans::AreNotNumbers, VariantCharacters::AreNumbers);
}

// Works byte by byte, so the result does not depend on the host's byte order and out needs no
// alignment. 0x0102 as a uint16_t is written as 02 01. A negative value is sign-extended by the
// cast, and its low bytes are the two's complement form: -1 as int64_t gives eight FF bytes.
template <typename T> void putLE(char* out, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        out[i] = char((uint64_t(value) >> (8 * i)) & 0xFF);
}

template <typename T> T getLE(const char* in)
{
    uint64_t v = 0;
    // The step through uint8_t matters where char is signed: a byte of 0xFF would otherwise widen
    // to all ones and overwrite the higher bytes of the result.
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= uint64_t(uint8_t(in[i])) << (8 * i);
    return T(v);
}

} // namespace

namespace
{
// Only declared, as a type argument: it gives createForRendering an allocator type different from
// the one create uses.
struct RenderingBlocks;
}

// Kept apart from the frame, so one read from an index, which has no buffers, carries just a null
// pointer. Once the frame is shared, m_media and what it points to are touched under m_mediaLock,
// except in the destructor.
struct QLNTimeStampedFrame::Media {
    SampleBufferRef video, audio, closedCaption;
    PixelBufferRef even, odd;
    mediapool::Pool pool = mediapool::Pool::Shared; // the one its block goes back to
};

QLNTimeStampedFrame::Media* QLNTimeStampedFrame::makeMedia()
{
    mediapool::RecyclingAllocator<Media> allocator;
    Media* media = new (allocator.allocate(1)) Media();
    // The block must go back to the pool it came from, so the choice is stored with it for
    // freeMedia, which may run much later and on another thread.
    media->pool = allocator.pool;
    return media;
}

void QLNTimeStampedFrame::freeMedia(Media* media) noexcept
{
    if (!media)
        return;
    // Read before the destructor runs, since the field is gone with the object afterwards.
    const mediapool::Pool pool = media->pool;
    media->~Media();
    mediapool::RecyclingAllocator<Media>(pool).deallocate(media, 1);
}

// Returns a copy taken under the lock, so a dropMedia on another thread cannot free the Media
// while it is being read. A frame without media answers an empty reference.
template <typename Ref> Ref QLNTimeStampedFrame::mediaSlot(Ref Media::*slot) const
{
    std::lock_guard guard(m_mediaLock);
    return m_media ? m_media->*slot : Ref();
}

// Setting the same buffer again does nothing; another one replaces (and so releases, once the
// lock is given back) the old.
template <typename Ref> void QLNTimeStampedFrame::setMediaSlot(Ref Media::*slot, Ref buffer)
{
    // Declared before the guard on purpose: locals are destroyed in reverse order, so the lock is
    // released first and the old buffer's cleanup runs outside it.
    Ref old;
    std::lock_guard guard(m_mediaLock);
    if (!m_media) {
        // Clearing a slot of a frame that has no media must not allocate a block just to hold
        // nothing.
        if (!buffer)
            return;
        m_media = makeMedia();
    }
    if (m_media->*slot == buffer)
        return;
    old = std::exchange(m_media->*slot, std::move(buffer));
}

QLNTimeStampedFrameRef QLNTimeStampedFrame::create()
{
    return std::allocate_shared<QLNTimeStampedFrame>(mediapool::RecyclingAllocator<QLNTimeStampedFrame>(),
                                                     PrivateTag{});
}

QLNTimeStampedFrameRef QLNTimeStampedFrame::createForRendering()
{
    return std::allocate_shared<QLNTimeStampedFrame>(
        mediapool::RecyclingAllocator<QLNTimeStampedFrame, RenderingBlocks>(), PrivateTag{});
}

QLNTimeStampedFrameRef
QLNTimeStampedFrame::create(SampleBufferRef videoSampleBuffer, SampleBufferRef audioSampleBuffer,
                            SampleBufferRef closedCaptionSampleBuffer,
                            std::optional<QLNTimeValue> smpteTimecode, uint64_t tsFrameNumber,
                            double timeStamp, uint64_t fileRecordingFrameNumber, uint64_t fileFrameNumber,
                            int64_t fileOffset, int64_t closedCaptionFileOffset)
{
    QLNTimeStampedFrameRef f = create();
    f->initialise(std::move(videoSampleBuffer), std::move(audioSampleBuffer),
                  std::move(closedCaptionSampleBuffer), std::move(smpteTimecode), tsFrameNumber, timeStamp,
                  fileRecordingFrameNumber, fileFrameNumber, fileOffset, closedCaptionFileOffset);
    return f;
}

QLNTimeStampedFrameRef QLNTimeStampedFrame::createForRendering(
    SampleBufferRef videoSampleBuffer, SampleBufferRef audioSampleBuffer,
    SampleBufferRef closedCaptionSampleBuffer, std::optional<QLNTimeValue> smpteTimecode,
    uint64_t tsFrameNumber, double timeStamp, uint64_t fileRecordingFrameNumber, uint64_t fileFrameNumber,
    int64_t fileOffset, int64_t closedCaptionFileOffset)
{
    QLNTimeStampedFrameRef f = createForRendering();
    f->initialise(std::move(videoSampleBuffer), std::move(audioSampleBuffer),
                  std::move(closedCaptionSampleBuffer), std::move(smpteTimecode), tsFrameNumber, timeStamp,
                  fileRecordingFrameNumber, fileFrameNumber, fileOffset, closedCaptionFileOffset);
    return f;
}

// Runs once, on a frame just made and not yet shared, which is why it sets m_media without the
// lock. On a frame that already had media the old block would be lost.
void QLNTimeStampedFrame::initialise(SampleBufferRef videoSampleBuffer, SampleBufferRef audioSampleBuffer,
                                     SampleBufferRef closedCaptionSampleBuffer,
                                     std::optional<QLNTimeValue> smpteTimecode, uint64_t tsFrameNumber,
                                     double timeStamp, uint64_t fileRecordingFrameNumber,
                                     uint64_t fileFrameNumber, int64_t fileOffset,
                                     int64_t closedCaptionFileOffset)
{
    // The size has to be read before the reference is moved into the media below. Without a
    // caption buffer the caption offset passed in is ignored.
    if (closedCaptionSampleBuffer) {
        m_closedCaptionSize = uint16_t(closedCaptionSampleBuffer->totalSampleSize());
        m_closedCaptionFileOffset = closedCaptionFileOffset;
    }
    if (videoSampleBuffer || audioSampleBuffer || closedCaptionSampleBuffer) {
        m_media = makeMedia();
        m_media->video = std::move(videoSampleBuffer);
        m_media->audio = std::move(audioSampleBuffer);
        m_media->closedCaption = std::move(closedCaptionSampleBuffer);
    }
    m_smpteTimecode = std::move(smpteTimecode);
    m_tsFrameNumber = tsFrameNumber;
    m_timeStamp = timeStamp;
    m_fileRecordingFrameNumber = fileRecordingFrameNumber;
    m_fileFrameNumber = fileFrameNumber;
    m_fileOffset = fileOffset;
    // The counter starts at 1 for the creator: a single decrement with no increment before it
    // takes it to 0 and drops the media.
    m_refCounter.store(1, std::memory_order_release);
}

QLNTimeStampedFrame::~QLNTimeStampedFrame()
{
    // Logged only when the video buffer is still held at this point; a frame whose media was
    // dropped by the counter goes quietly. No lock is needed, as no other reference to the frame
    // is left.
    if (m_media && m_media->video)
        consoleLine(QString::asprintf("releasing sampleBuffer %p from %p",
                                      static_cast<void*>(m_media->video.get()), static_cast<void*>(this)));
    freeMedia(m_media);
    // A long chain would otherwise be torn down by recursion, one stack frame a link.
    QLNTimeStampedFrameRef next = std::move(m_next);
    // With A -> B -> C and A going away, next is B; the move empties B's link before B is
    // released, so B's destructor has no chain to follow, and then C goes the same way. A use
    // count above 1 means another owner still needs the rest, and the walk stops there.
    while (next && next.use_count() == 1)
        next = std::move(next->m_next);
}

QLNTimeStampedFrameRef QLNTimeStampedFrame::fromDictionary(const QVariantMap& dictionary)
{
    return fromDictionary(dictionary, 0);
}

// Reads leniently: a key that is missing or of the wrong type leaves its field at the default, and
// the call still gives a frame. Media and caption fields have no keys, so they do not pass through
// a dictionary.
QLNTimeStampedFrameRef QLNTimeStampedFrame::fromDictionary(const QVariantMap& d, int depth)
{
    QLNTimeStampedFrameRef f = create();
    const QVariant tc = d.value(kSMPTETimeCode);
    if (tc.typeId() == QMetaType::QVariantMap)
        f->m_smpteTimecode = QLNTimeValue::fromDictionary(tc.toMap());
    if (const QVariant v = d.value(kTimeStamp); isNumber(v))
        f->m_timeStamp = v.toDouble();
    if (const QVariant v = d.value(kTSFrameNumber); isNumber(v))
        f->m_tsFrameNumber = v.toULongLong();
    if (const QVariant v = d.value(kFileRecordingFrameNumber); isNumber(v))
        f->m_fileRecordingFrameNumber = v.toULongLong();
    if (const QVariant v = d.value(kFileFrameNumber); isNumber(v))
        f->m_fileFrameNumber = v.toULongLong();
    if (const QVariant v = d.value(kFileOffset); isNumber(v))
        f->m_fileOffset = v.toLongLong();
    const QVariant next = d.value(kNextFrame);
    // The first frame has depth 0, so a chain holds at most kMaximumChainDepth frames and deeper
    // dictionaries are ignored. This bounds the recursion whatever the input nests.
    if (next.typeId() == QMetaType::QVariantMap && depth + 1 < kMaximumChainDepth)
        f->m_next = fromDictionary(next.toMap(), depth + 1);
    return f;
}

QVariantMap QLNTimeStampedFrame::dictionaryRepresentation() const
{
    return dictionaryRepresentation(0);
}

QVariantMap QLNTimeStampedFrame::dictionaryRepresentation(int depth) const
{
    QVariantMap d;
    if (m_smpteTimecode)
        d.insert(kSMPTETimeCode, m_smpteTimecode->dictionaryRepresentation());
    d.insert(kTimeStamp, m_timeStamp);
    // uint64_t is a different built-in type from platform to platform; the casts fix the type the
    // variant holds.
    d.insert(kTSFrameNumber, qulonglong(m_tsFrameNumber));
    d.insert(kFileRecordingFrameNumber, qulonglong(m_fileRecordingFrameNumber));
    d.insert(kFileFrameNumber, qulonglong(m_fileFrameNumber));
    d.insert(kFileOffset, qlonglong(m_fileOffset));
    // The same limit as in fromDictionary, so a chain written here is not cut when it is read
    // back.
    if (m_next && depth + 1 < kMaximumChainDepth)
        d.insert(kNextFrame, m_next->dictionaryRepresentation(depth + 1));
    return d;
}

QByteArray QLNTimeStampedFrame::dataDescription()
{
    return QByteArray(kHeaderText, int(sizeof(kHeaderText) - 1));
}

QByteArray QLNTimeStampedFrame::headerData()
{
    QByteArray header = dataDescription();
    // Zero bytes fill the header up to kHeaderSize, where the first record starts. The description
    // must not be longer than that.
    header.append(QByteArray(int(kHeaderSize) - header.size(), '\0'));
    return header;
}

// Needs kRecordSize writable bytes at out. The fields are packed with no padding, so the 64-bit
// offset at 20 is not 8-byte aligned and a struct could not simply be copied. The two file frame
// numbers keep their low 32 bits. A missing or invalid timecode is written as kNoTimecodeWord.
void QLNTimeStampedFrame::writeDataRepresentation(char* out) const
{
    putLE<uint64_t>(out + 0, std::bit_cast<uint64_t>(m_timeStamp));
    putLE<uint32_t>(out + 8, m_smpteTimecode && m_smpteTimecode->isValid() ? m_smpteTimecode->dataValue()
                                                                           : kNoTimecodeWord);
    putLE<uint32_t>(out + 12, uint32_t(m_fileFrameNumber));
    putLE<uint32_t>(out + 16, uint32_t(m_fileRecordingFrameNumber));
    putLE<int64_t>(out + 20, m_fileOffset);
    putLE<uint64_t>(out + 28, m_tsFrameNumber);
    putLE<int64_t>(out + 36, m_closedCaptionFileOffset);
    putLE<uint16_t>(out + 44, m_closedCaptionSize);
}

QByteArray QLNTimeStampedFrame::dataRepresentation() const
{
    QByteArray data(int(kRecordSize), '\0');
    writeDataRepresentation(data.data());
    return data;
}

QLNTimeStampedFrameRef QLNTimeStampedFrame::fromData(const char* data, size_t size)
{
    if (!data || size < kMinimumRecordSize)
        return nullptr;
    QLNTimeStampedFrameRef f = create();
    f->readRecord(data, size);
    return f;
}

// Same result as the overload above, but the frame's memory comes from the arena. A record that is
// too short is refused before any arena space is used.
QLNTimeStampedFrameRef QLNTimeStampedFrame::fromData(const char* data, size_t size, Arena& arena)
{
    if (!data || size < kMinimumRecordSize)
        return nullptr;
    QLNTimeStampedFrameRef f = arena.create();
    f->readRecord(data, size);
    return f;
}

// The caller has checked that size covers the fields up to byte 36.
void QLNTimeStampedFrame::readRecord(const char* data, size_t size)
{
    m_timeStamp = std::bit_cast<double>(getLE<uint64_t>(data + 0));
    m_smpteTimecode = QLNTimeValue::fromDataValue(getLE<uint32_t>(data + 8));
    // The record stores the time once, for the frame; the timecode gets its own copy of it.
    if (m_smpteTimecode)
        m_smpteTimecode->setTimestamp(m_timeStamp);
    m_fileFrameNumber = getLE<uint32_t>(data + 12);
    m_fileRecordingFrameNumber = getLE<uint32_t>(data + 16);
    m_fileOffset = getLE<int64_t>(data + 20);
    m_tsFrameNumber = getLE<uint64_t>(data + 28);
    // Shorter records, from 36 to 45 bytes, have no complete caption part and leave those fields
    // at their defaults. Of a longer one just the first 46 bytes are used, and the index reader
    // steps over the rest.
    if (size >= kRecordSize) {
        m_closedCaptionFileOffset = getLE<int64_t>(data + 36);
        m_closedCaptionSize = getLE<uint16_t>(data + 44);
    }
}

// --- arena ---

namespace
{
std::atomic<size_t> g_arenaBlocks{0};
}

// Bytes handed out front to back; counted while any of them is held, plus one while the arena
// still fills it. Below the C library's threshold for mapping each allocation on its own.
struct QLNTimeStampedFrame::Arena::Block {
    static constexpr size_t kBytes = 64 * 1024 - 64;
    // With three frames made and the arena still filling the block this is 4. It falls to 3 when
    // the arena moves on, and the last of the frames to go deletes the block.
    std::atomic<size_t> live{1};
    // Not atomic: only the arena's own thread advances it, while frames may be released on any
    // thread through live.
    size_t used = 0;
    alignas(std::max_align_t) unsigned char storage[kBytes];

    unsigned char* bytes() { return storage; }

    static Block* make()
    {
        // No parentheses after Block, so the storage is not cleared; the frames are constructed in
        // it later.
        Block* b = new Block;
        g_arenaBlocks.fetch_add(1, std::memory_order_relaxed);
        return b;
    }
    static void release(Block* block) noexcept
    {
        // The release half makes each thread's last writes to its frame visible, and the acquire
        // half lets the deleting thread see them before the memory goes.
        if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete block;
            g_arenaBlocks.fetch_sub(1, std::memory_order_relaxed);
        }
    }
};

size_t QLNTimeStampedFrame::Arena::blocksAlive()
{
    return g_arenaBlocks.load(std::memory_order_relaxed);
}

#ifndef VANTREL_NO_POOLS
namespace
{

using ArenaBlock = QLNTimeStampedFrame::Arena::Block;

// The frame and its shared pointer's control block, in one piece of the arena's current block;
// the piece goes back to its block (which the copy in the control block remembers) when the last
// reference goes.
template <class T> struct ArenaAllocator {
    using value_type = T;
    // The storage is aligned for max_align_t, so rounding an offset up gives an aligned address
    // only for types that need no more than that.
    static_assert(alignof(T) <= alignof(std::max_align_t));

    explicit ArenaAllocator(ArenaBlock* b) noexcept : block(b) {}
    // allocate_shared converts the allocator to one for its own combined type; the copy must keep
    // pointing at the same block.
    template <class U> ArenaAllocator(const ArenaAllocator<U>& other) noexcept : block(other.block) {}

    T* allocate(size_t n)
    {
        const size_t bytes = (n * sizeof(T) + alignof(T) - 1) & ~(alignof(T) - 1);
        // Rounds up to the next multiple of the alignment: with used at 100 and an alignment of
        // 16, (100 + 15) & ~15 = 112. A size of 150 rounds to 160 in the same way, which puts used
        // at 272.
        size_t at = (block->used + alignof(T) - 1) & ~(alignof(T) - 1);
        if (n != 1 || at + bytes > ArenaBlock::kBytes)
            throw std::bad_alloc(); // the arena makes room for one frame before asking
        block->used = at + bytes;
        block->live.fetch_add(1, std::memory_order_relaxed);
        return reinterpret_cast<T*>(block->bytes() + at);
    }
    // The piece itself is not reused; its block is freed as a whole. One long-lived frame
    // therefore keeps its entire block in memory.
    void deallocate(T*, size_t) noexcept { ArenaBlock::release(block); }

    template <class U> bool operator==(const ArenaAllocator<U>& other) const noexcept
    {
        return block == other.block;
    }

    ArenaBlock* block;
};

// Room for one frame and any control block around it.
constexpr size_t kArenaPiece = sizeof(QLNTimeStampedFrame) + 64;

} // namespace
#endif

QLNTimeStampedFrame::Arena::~Arena()
{
    // Gives up just the arena's own hold, so frames made from it stay valid after the arena is
    // gone.
    if (m_block)
        Block::release(m_block);
}

QLNTimeStampedFrameRef QLNTimeStampedFrame::Arena::create()
{
#ifdef VANTREL_NO_POOLS
    // In this build each frame is allocated on its own and no block is made, so blocksAlive stays
    // 0.
    return QLNTimeStampedFrame::create();
#else
    // kArenaPiece has to cover the frame, its control block and the rounding in allocate; if it
    // were too small, allocate would throw near the end of a block. An arena serves one thread at
    // a time, since neither m_block nor used is protected.
    if (!m_block || m_block->used + kArenaPiece > Block::kBytes) {
        if (m_block)
            Block::release(m_block);
        m_block = Block::make();
    }
    return std::allocate_shared<QLNTimeStampedFrame>(ArenaAllocator<QLNTimeStampedFrame>(m_block),
                                                     PrivateTag{});
#endif
}

// Without a timecode its field is empty, with the tabs on both sides kept, and the type is 0, so
// later fields keep their places. A time of 1.5 is written as 1.500000.
QString QLNTimeStampedFrame::stringRepresentation() const
{
    const QString tc = m_smpteTimecode ? m_smpteTimecode->string() : QString();
    const int type = m_smpteTimecode ? int(m_smpteTimecode->smpteTimeType()) : 0;
    QString line =
        QString::asprintf("%05f\t", m_timeStamp) + tc +
        QString::asprintf("\t%i\t%llu\t%llu\t%llu\t%lld\t%lld\t%u", type, (unsigned long long)m_tsFrameNumber,
                          (unsigned long long)m_fileRecordingFrameNumber,
                          (unsigned long long)m_fileFrameNumber, (long long)m_fileOffset,
                          (long long)m_closedCaptionFileOffset, unsigned(m_closedCaptionSize));
    const int width = int(kStringRepresentationSize) - 1;
    // Pads with spaces or cuts, so with the newline each line has exactly
    // kStringRepresentationSize characters.
    line = line.leftJustified(width, QLatin1Char(' '), true);
    line.append(QLatin1Char('\n'));
    return line;
}

QLNTimeStampedFrameRef QLNTimeStampedFrame::fromStringRepresentation(const QString& line)
{
    QString text = line;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QStringList fields = text.split(QLatin1Char('\t'));
    if (fields.size() != 7)
        return nullptr;
    bool ok[6] = {};
    const double timeStamp = fields[0].trimmed().toDouble(&ok[0]);
    const uint type = fields[2].trimmed().toUInt(&ok[1]);
    const qulonglong tsFrame = fields[3].trimmed().toULongLong(&ok[2]);
    const qulonglong recording = fields[4].trimmed().toULongLong(&ok[3]);
    const qulonglong fileFrame = fields[5].trimmed().toULongLong(&ok[4]);
    const qlonglong offset = fields[6].trimmed().toLongLong(&ok[5]);
    // One unreadable number rejects the whole line. The timecode in field 1 is not among these
    // checks: without a usable one the frame is still made.
    for (bool b : ok)
        if (!b)
            return nullptr;
    QLNTimeStampedFrameRef f = create();
    f->m_timeStamp = timeStamp;
    f->m_smpteTimecode = QLNTimeValue::fromStringWithSMPTETimeType(fields[1].trimmed(), type);
    if (f->m_smpteTimecode)
        f->m_smpteTimecode->setTimestamp(timeStamp);
    f->m_tsFrameNumber = tsFrame;
    f->m_fileRecordingFrameNumber = recording;
    f->m_fileFrameNumber = fileFrame;
    f->m_fileOffset = offset;
    return f;
}

SampleBufferRef QLNTimeStampedFrame::videoSampleBuffer() const
{
    return mediaSlot(&Media::video);
}
// As with the other four setters, an empty buffer clears the slot but leaves the Media block in
// place for later use.
void QLNTimeStampedFrame::setVideoSampleBuffer(SampleBufferRef buffer)
{
    setMediaSlot(&Media::video, std::move(buffer));
}
SampleBufferRef QLNTimeStampedFrame::audioSampleBuffer() const
{
    return mediaSlot(&Media::audio);
}
void QLNTimeStampedFrame::setAudioSampleBuffer(SampleBufferRef buffer)
{
    setMediaSlot(&Media::audio, std::move(buffer));
}
SampleBufferRef QLNTimeStampedFrame::closedCaptionSampleBuffer() const
{
    return mediaSlot(&Media::closedCaption);
}
// Replaces the buffer only; the caption size and file offset that go into the record stay as they
// were.
void QLNTimeStampedFrame::setClosedCaptionSampleBuffer(SampleBufferRef buffer)
{
    setMediaSlot(&Media::closedCaption, std::move(buffer));
}
PixelBufferRef QLNTimeStampedFrame::evenPixelBuffer() const
{
    return mediaSlot(&Media::even);
}
void QLNTimeStampedFrame::setEvenPixelBuffer(PixelBufferRef buffer)
{
    setMediaSlot(&Media::even, std::move(buffer));
}
PixelBufferRef QLNTimeStampedFrame::oddPixelBuffer() const
{
    return mediaSlot(&Media::odd);
}
void QLNTimeStampedFrame::setOddPixelBuffer(PixelBufferRef buffer)
{
    setMediaSlot(&Media::odd, std::move(buffer));
}

// This count is separate from the shared pointer's: it keeps the media, not the frame. Raising it
// after the media was dropped does not bring the buffers back. The reason only labels the console
// line, and an empty one logs nothing.
void QLNTimeStampedFrame::incrementRefCounterWithReason(const QString& reason)
{
    const int32_t count = m_refCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (!reason.isEmpty())
        consoleLine(QString::asprintf("%p RefC ++ (%i) ", static_cast<void*>(this), count) + reason);
}

void QLNTimeStampedFrame::decrementRefCounterWithReason(const QString& reason)
{
    const int32_t count = m_refCounter.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (!reason.isEmpty())
        consoleLine(QString::asprintf("%p RefC -- (%i) ", static_cast<void*>(this), count) + reason);
    // An extra decrement takes 0 to -1, finds no media to drop and is set back to 0, so the next
    // increment gives 1 again.
    if (count <= 0) {
        dropMedia();
        m_refCounter.store(0, std::memory_order_release);
    }
}

void QLNTimeStampedFrame::dropMedia()
{
    Media* media = nullptr;
    {
        std::lock_guard guard(m_mediaLock);
        // Taking the pointer out under the lock means that of two simultaneous calls one gets the
        // block and the other null, so it is freed once. A setter called later makes a new block.
        media = std::exchange(m_media, nullptr);
    }
    freeMedia(media); // the buffers go outside the lock
}

// Lists the frames linked after this one, in chain order and without this one. Each entry holds
// its own reference. The links are read without a lock, so the chain must not change meanwhile.
std::vector<QLNTimeStampedFrameRef> QLNTimeStampedFrame::nextTimeStampedFramesWithSameFrameNumbers() const
{
    std::vector<QLNTimeStampedFrameRef> chain;
    for (QLNTimeStampedFrameRef f = m_next; f; f = f->m_next)
        chain.push_back(f);
    return chain;
}

} // namespace engines
