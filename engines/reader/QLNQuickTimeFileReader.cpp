/*
 * Opens a recording, turns frame numbers into byte offsets and keeps whole seconds of it in a
 * cache of blocks. A read takes an entry from blockStartingAt, fills it through loadBlock and
 * preadFully, and marks the loaded frames in it; only marked frames count as present. Reads run on
 * one serial queue and decodes on several lanes, so shutting down or clearing the cache first
 * drains these queues. The layout and frame rate have to be set before frames can be read, since
 * layoutIsReadable checks both. The block list, the performance counters and the last requested
 * frame each have their own lock.
 */
#include "engines/reader/QLNQuickTimeFileReader.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/reader/QLNFileReaderDelegate.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/media/DecompressionSession.h"
#include "platform/media/MemoryPool.h"
#include "recorder/writers/QLNGrowingFileLayout.h"

namespace engines
{

// The read queue is serial, so reads queued on it run one after another and never fill blocks side
// by side. The audio pool is given 16 << 20 = 16777216 bytes.
QLNQuickTimeFileReader::QLNQuickTimeFileReader()
    : m_audioMemory(std::make_unique<MemoryPool>(size_t(16) << 20)),
      m_readQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.quickTimeFileReader.readQueue"),
                                         dispatch::Threading::Dedicated))
{
    // Each lane has its own serial queue: decodes on one lane keep their order while different
    // lanes can run at the same time.
    for (size_t i = 0; i < kDecodeLanes; ++i)
        m_decodeLanes[i].queue = dispatch::createSerial(
            QStringLiteral("com.quillonmedia.quickTimeFileReader.decodeQueue.%1").arg(i),
            dispatch::Threading::Dedicated);
    m_blocks.reserve(kBlockLimit + 1);
    m_freeRequests.reserve(kReservedRequests);
    m_requests.reserve(kReservedRequests);
    m_queuedDecodes.reserve(64);
}

// An empty task on a serial queue returns only after everything queued before it has run, so this
// waits for decodes already queued, not for later ones.
void QLNQuickTimeFileReader::syncDecodeLanes()
{
    for (DecodeLane& lane : m_decodeLanes)
        lane.queue->sync([] {});
}

// The order matters: the stop flag makes queued reads end early, the read queue is drained next,
// and the lanes are drained again because a read that was still running may have queued a decode.
// Only then can blocks, sessions and descriptors go.
QLNQuickTimeFileReader::~QLNQuickTimeFileReader()
{
    stopReadingAndDecoding();
    m_readQueue->sync([] {});
    syncDecodeLanes();
    {
        std::lock_guard lock(m_blocksLock);
        // Blocks still used by sample buffers live on by themselves; none goes back to the pool.
        for (const QLNBlockBufferRef& b : m_blocks)
            b->setPool(nullptr);
        m_blocks.clear();
    }
    for (DecodeLane& lane : m_decodeLanes)
        lane.session.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_directFd >= 0)
        ::close(m_directFd);
}

QString QLNQuickTimeFileReader::displayName() const
{
    return m_delegate ? m_delegate->displayName() : QString();
}

// exchange hands back the old value, so when several threads arrive together just one of them
// logs. The flag is not cleared here.
void QLNQuickTimeFileReader::logOnce(std::atomic<bool>& flag, const QString& text) const
{
    if (!flag.exchange(true))
        logMessage(text, 0, true);
}

void QLNQuickTimeFileReader::setFramesPerSecond(double fps)
{
    m_framesPerSecond = fps;
    // Rounds to the nearest whole number: 29.97 becomes 30.47 and is cut to 30. The constant is
    // the largest double below 0.5; adding 0.5 itself would lift a value just under one half to 1.
    const double rounded = std::trunc(fps + std::copysign(0.49999999999999994, fps));
    // Zero, negative and NaN rates all give 0 frames per block, which layoutIsReadable refuses.
    m_R = rounded > 0 ? uint64_t(rounded) : 0;
    m_frameDuration = QLNDisplayMode::frameDurationCMTimeForFrameRate(fps);
}

// Replaces the m_R that setFramesPerSecond derived, but leaves the exact rate and the frame
// duration alone, so both setters are needed and the later one decides m_R.
void QLNQuickTimeFileReader::setLayout(const QLNGrowingFileLayout& layout)
{
    m_usedHeaderSize = layout.headerSize();
    m_bytesPerSecond = layout.bytesPerSecond();
    m_maxFrameSize = layout.frameSize();
    m_audioBytesPerSecond = layout.audioBytesPerSecond();
    m_ccBytesPerSecond = layout.ccBytesPerSecond();
    // Clamped before the conversion: a negative count would otherwise turn into a huge unsigned
    // one.
    m_R = uint64_t(std::max<int64_t>(0, layout.roundedFramePerSeconds()));
}

bool QLNQuickTimeFileReader::layoutIsReadable() const
{
    const uint64_t S = m_maxFrameSize, R = m_R, B = m_bytesPerSecond, A = m_audioBytesPerSecond;
    // The order of the tests protects the arithmetic: R is at least 1 before it divides, the
    // division bounds S so that R * S cannot overflow, and R * S <= B is known before it is
    // subtracted from B.
    bool ok = S > 0 && R >= 1 && m_framesPerSecond > 0 && B <= kMaximumBytesPerSecond &&
              S <= kMaximumBytesPerSecond / R && R * S <= B && A <= B - R * S;
    // The first track's samples of the last frame of a block end inside the audio area.
    if (ok && m_asbd.mBytesPerFrame > 0 && m_asbd.mSampleRate > 0) {
        // A block holds R frames, which is not exactly one second at fractional rates: 48000 Hz
        // with 30 frames at 29.97 gives 48048 samples, or 192192 bytes at 4 bytes per sample
        // frame, and these must fit in A.
        const double samples = std::floor(m_asbd.mSampleRate * double(R) / m_framesPerSecond);
        ok = samples * double(m_asbd.mBytesPerFrame) <= double(A);
    }
    if (!ok)
        logOnce(
            m_loggedBadLayout,
            QStringLiteral("%1 Error: the recording's layout cannot be read (header %2, block %3, slot %4, "
                           "audio %5, %6 frames per block): no frame is read")
                .arg(displayName())
                .arg(m_usedHeaderSize)
                .arg(B)
                .arg(S)
                .arg(A)
                .arg(R));
    return ok;
}

// The lock covers only the URL. The descriptors are replaced outside it and cached blocks stay, so
// reads must be idle when the file changes. Setting the same URL again does nothing, even if the
// earlier open failed; an empty URL just closes the file.
void QLNQuickTimeFileReader::setFileURL(const QUrl& url)
{
    {
        std::lock_guard lock(m_fileURLLock);
        if (url == m_fileURL)
            return;
        m_fileURL = url;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_directFd >= 0) {
        ::close(m_directFd);
        m_directFd = -1;
    }
    if (url.isEmpty())
        return;
    // A URL without the file scheme is used as a path as it stands.
    const QByteArray path = QFile::encodeName(url.isLocalFile() ? url.toLocalFile() : url.toString());
    m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        consoleLine(QStringLiteral("'%1' Could not open file: %2").arg(displayName()).arg(errno));
        return;
    }
    // What is read is read once: keep it out of the page cache. Whole seconds go through a
    // descriptor without the cache where the file system offers one; single slots (not aligned)
    // are dropped from the cache after each read.
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_NOREUSE);
    // Failure here is not an error: the descriptor stays negative and preadFully uses the ordinary
    // one.
    m_directFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    // A header size given by setLayout wins; the file is probed only when none is known yet.
    if (m_usedHeaderSize == 0)
        probeHeaderSize();
}

// A ProRes frame begins with a 4-byte size followed by the tag "icpf", so the first picture, and
// with it the end of the header, lies 4 bytes before the tag. The first candidate that matches
// wins; with no match the size stays 0.
void QLNQuickTimeFileReader::probeHeaderSize()
{
    for (uint64_t candidate : kProbeOffsets) {
        char tag[4] = {};
        uint64_t got = 0;
        if (preadFully(reinterpret_cast<uint8_t*>(tag), 4, candidate, &got) &&
            std::memcmp(tag, "icpf", 4) == 0) {
            m_usedHeaderSize = candidate - 4;
            return;
        }
    }
}

// Returns true only when the full length was read, but got also reports a partial read, which
// loadBlock can accept at the end of a file.
bool QLNQuickTimeFileReader::preadFully(uint8_t* into, uint64_t length, uint64_t offset, uint64_t* got,
                                        bool direct) const
{
    *got = 0;
    if (m_fd < 0)
        return false;
    constexpr uint64_t a = QLNBlockBuffer::kAlignment;
    // O_DIRECT needs the memory address, file offset and length aligned. If one of them is not,
    // the read quietly goes through the ordinary descriptor.
    int fd = direct && m_directFd >= 0 && reinterpret_cast<uintptr_t>(into) % a == 0 && offset % a == 0 &&
                     length % a == 0
                 ? m_directFd
                 : m_fd;
    while (*got < length) {
        const ssize_t n = ::pread(fd, into + *got, size_t(length - *got), off_t(offset + *got));
        // Interrupted by a signal before any byte arrived: the same read is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && fd == m_directFd && *got == 0) {
            fd = m_fd; // the file system refused this direct read: read it through the cache
            continue;
        }
        if (n <= 0)
            break;
        *got += uint64_t(n);
        // The end of the file comes in a partial page, which a direct read cannot continue from.
        if (fd == m_directFd && (*got % a) != 0)
            break;
    }
    if (*got && fd == m_fd)
        ::posix_fadvise(m_fd, off_t(offset), off_t(*got), POSIX_FADV_DONTNEED);
    return *got == length;
}

// Returns 0 when the recording does not loop or a duration is unusable; callers take 0 as "no
// loop".
uint64_t QLNQuickTimeFileReader::framesPerLoop() const
{
    if (!m_loopDuration.isNumeric() || !m_frameDuration.isNumeric() || m_frameDuration.value <= 0 ||
        m_loopDuration.value <= 0)
        return 0;
    if (m_loopDuration.timescale == m_frameDuration.timescale)
        return uint64_t(m_loopDuration.value / m_frameDuration.value);
    // With different timescales the quotient is rarely whole: 10 s at 1001/30000 s per frame gives
    // 299.7, rounded to 300.
    const double frames = (double(m_loopDuration.value) / m_loopDuration.timescale) /
                          (double(m_frameDuration.value) / m_frameDuration.timescale);
    return uint64_t(std::llround(frames));
}

uint64_t QLNQuickTimeFileReader::fileOffsetForFrameNumber(uint64_t n) const
{
    // A looping file reuses its slots: with a loop of 300 frames, frame 310 lies where frame 10
    // does.
    if (const uint64_t loop = framesPerLoop())
        n %= loop;
    if (m_R == 0)
        return m_usedHeaderSize;
    return QLNGrowingFileLayout::fileOffsetForFrameNumber(n, m_usedHeaderSize, m_R, m_bytesPerSecond,
                                                          m_maxFrameSize);
}

// Lists slot offsets and timecodes from the given frame on, second by second, and stops at the
// first second that is cut short, unreadable or has an empty last slot. Looping recordings and
// unusable layouts give an empty list.
std::vector<QLNQuickTimeFileReader::FrameOnDisk>
QLNQuickTimeFileReader::wholeSecondsOnDiskFrom(uint64_t from) const
{
    std::vector<FrameOnDisk> out;
    const uint64_t R = m_R, S = m_maxFrameSize, B = m_bytesPerSecond, A = m_audioBytesPerSecond;
    struct stat st {
    };
    // S is bounded by division before R * S is formed, and a block must have room for pictures,
    // audio and one 4-byte timecode per frame.
    if (m_fd < 0 || framesPerLoop() != 0 || R == 0 || S == 0 || S > kMaximumBytesPerSecond / R ||
        B < R * S + A + 4 * R || ::fstat(m_fd, &st) != 0 || st.st_size <= 0)
        return out;
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t H = m_usedHeaderSize ? m_usedHeaderSize : QLNGrowingFileLayout::kHeaderSize;
    const uint64_t timecodes = R * S + A;
    std::vector<uint8_t> samples(size_t(4 * R));
    for (uint64_t k = from / R; H + k * B + timecodes + 4 * R <= size; ++k) {
        const uint64_t start = H + k * B;
        uint8_t head[8] = {};
        uint64_t got = 0;
        // Every codec's picture starts with its size: an empty slot holds zeros.
        if (!preadFully(head, sizeof head, start + (R - 1) * S, &got) ||
            std::all_of(std::begin(head), std::end(head), [](uint8_t b) { return b == 0; }) ||
            !preadFully(samples.data(), samples.size(), start + timecodes, &got))
            break;
        // Only the first second starts partway: from = 65 with R = 30 starts at second 2, slot 5.
        // QuickTime integers are big-endian, hence the conversion.
        for (uint64_t j = k == from / R ? from % R : 0; j < R; ++j)
            out.push_back({start + j * S, qFromBigEndian<int32_t>(samples.data() + 4 * j)});
    }
    return out;
}

// With R = 30, S = 1000 and A = 500, a 12-frame block needs 30000 + 500 + 48 = 30548 bytes, and a
// full one 30620, if the block is that large.
uint64_t QLNQuickTimeFileReader::bytesNeededPerBlock(uint64_t frames) const
{
    // Pictures, audio and the per-frame timecodes; captions and filler are not read here, and
    // the last block of a file may end before them. Every area keeps its place in a last,
    // partial block: only its timecodes end early.
    return std::min(m_bytesPerSecond,
                    m_R * m_maxFrameSize + m_audioBytesPerSecond + 4 * std::min(frames, m_R));
}

// An offset at or past the end, or a failed fstat, gives 0, so the subtraction cannot wrap.
uint64_t QLNQuickTimeFileReader::fileBytesFrom(uint64_t offset) const
{
    struct stat st {
    };
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) <= offset)
        return 0;
    return uint64_t(st.st_size) - offset;
}

// The slot k comes from the file's frame number, the start from the recording's. With R = 30, file
// frame 65 and recording frame 67 give k = 5 and start 62, so a start need not be a multiple of R.
// A recording number below k is refused, as the start would fall below zero.
bool QLNQuickTimeFileReader::blockStartForFrame(const QLNTimeStampedFrame& frame, uint64_t* start,
                                                uint64_t* k) const
{
    if (m_R == 0)
        return false;
    *k = frame.fileFrameNumber() % m_R;
    if (frame.fileRecordingFrameNumber() < *k)
        return false;
    *start = frame.fileRecordingFrameNumber() - *k;
    return true;
}

// Frames are marked by recording number, while fileFirst tells where the loop ends: for a loop of
// 100 frames, R = 30 and fileFirst = 90, only the first 10 slots are marked.
void QLNQuickTimeFileReader::markLoaded(const QLNBlockBufferRef& block, uint64_t first, uint64_t fileFirst,
                                        uint64_t frames)
{
    const uint64_t loop = framesPerLoop();
    for (uint64_t j = 0; j < std::min(frames, m_R); ++j) {
        // A loop that is not whole seconds ends inside its last block: the slots after it hold
        // nothing of this loop.
        if (loop && (fileFirst % loop) + j >= loop)
            break;
        block->addFrameIndex(first + j);
    }
}

// The caller must hold the block's count while its memory is filled. Frames are marked only after
// enough bytes have arrived, so a failed read adds none.
bool QLNQuickTimeFileReader::loadBlock(const QLNBlockBufferRef& block, uint64_t first, uint64_t fileFirst,
                                       uint64_t frames, uint64_t* got)
{
    *got = 0;
    const uint64_t offset = fileOffsetForFrameNumber(fileFirst);
    // A partial last block asks for no more than the file still has; a full one asks for the whole
    // block.
    const uint64_t length =
        frames < m_R ? std::min(m_bytesPerSecond, fileBytesFrom(offset)) : m_bytesPerSecond;
    if (length > 0)
        preadFully(block->buffer(), length, offset, got, true);
    // Judged by the bytes needed rather than by preadFully's result, so a file that ends after the
    // needed timecodes still loads.
    if (*got < bytesNeededPerBlock(frames)) {
        logMessage(QStringLiteral("%1 Error: failed to read 1 second").arg(displayName()), 0, true);
        return false;
    }
    markLoaded(block, first, fileFirst, frames);
    return true;
}

// Zero frames would answer true; v2readFrame turns that case away before asking.
bool QLNQuickTimeFileReader::blockHoldsFrames(const QLNBlockBufferRef& block, uint64_t first,
                                              uint64_t frames) const
{
    if (frames >= m_R)
        return block->isFull();
    for (uint64_t j = 0; j < frames; ++j)
        if (!block->containsFrameIndex(first + j))
            return false;
    return true;
}

// Matches on a block's range, not on its loaded frames, so the block returned may still have to be
// read.
QLNBlockBufferRef QLNQuickTimeFileReader::blockBufferForFrameNumber(uint64_t n, bool createIfNotExisting)
{
    std::lock_guard lock(m_blocksLock);
    for (const QLNBlockBufferRef& b : m_blocks)
        if (b->range().contains(n))
            return b;
    if (!createIfNotExisting || m_R == 0)
        return nullptr;
    // blockStartingAt takes m_blocksLock again while it is held here, so that mutex has to be
    // recursive.
    return blockStartingAt(n - n % m_R, true);
}

// Unlike a range lookup, this is false for a block that is reserved but does not have this frame
// marked yet.
bool QLNQuickTimeFileReader::blockLoaded(uint64_t n)
{
    std::lock_guard lock(m_blocksLock);
    for (const QLNBlockBufferRef& b : m_blocks)
        if (b->containsFrameIndex(n))
            return true;
    return false;
}

// Finds a block by its exact start or makes one, evicting others if needed. A new block has a
// range but still has to be loaded. Null means that creation was not wanted or the pool gave no
// block.
QLNBlockBufferRef QLNQuickTimeFileReader::blockStartingAt(uint64_t start, bool createIfNotExisting)
{
    std::lock_guard lock(m_blocksLock);
    for (const QLNBlockBufferRef& b : m_blocks)
        if (b->range().location == start)
            return b;
    if (!createIfNotExisting)
        return nullptr;
    // Room for the new block: the recyclable blocks farthest from it go first.
    while (m_blocks.size() >= kBlockLimit - 1) {
        size_t farthest = m_blocks.size();
        uint64_t farthestDistance = 0;
        for (size_t i = 0; i < m_blocks.size(); ++i) {
            const QLNBlockBufferRef& b = m_blocks[i];
            if (!b->recyclable())
                continue;
            const QLNFrameRange r = b->range();
            // A block without loaded frames is measured by its whole range, such as 60 to 89 for
            // location 60 and length 30.
            const uint64_t first = b->firstFrameIndex().value_or(r.location);
            const uint64_t last = b->lastFrameIndex().value_or(r.location + (r.length ? r.length - 1 : 0));
            // For start 300, a block holding 60 to 89 is 211 away and one holding 420 to 449 is
            // 120 away, so the former goes first. A start inside the block counts as 0.
            const uint64_t distance = start < first ? first - start : start > last ? start - last : 0;
            if (farthest == m_blocks.size() || distance > farthestDistance) {
                farthest = i;
                farthestDistance = distance;
            }
        }
        // With every block in use nothing is evicted, and the cache grows past its limit instead
        // of refusing the read.
        if (farthest == m_blocks.size())
            break;
        QLNBlockBufferRef evicted = std::move(m_blocks[farthest]);
        m_blocks.erase(m_blocks.begin() + ptrdiff_t(farthest));
        evicted->recycle();
    }
    QLNBlockBufferRef block = m_pool.createOrReuseBlockBufferOfSize(size_t(m_bytesPerSecond));
    if (!block)
        return nullptr;
    block->setRange({start, m_R});
    // Inserting before the first later start keeps the list sorted by location.
    auto at = std::find_if(m_blocks.begin(), m_blocks.end(),
                           [start](const QLNBlockBufferRef& b) { return b->range().location > start; });
    m_blocks.insert(at, block);
    return block;
}

size_t QLNQuickTimeFileReader::cachedBlockCount() const
{
    std::lock_guard lock(m_blocksLock);
    return m_blocks.size();
}

// Above the whole-second speed a single frame is enough, and prepareReadingBasedOnFrame then
// queues no read-ahead.
uint64_t QLNQuickTimeFileReader::readAheadFramesRequiredForPlaybackRate(double rate) const
{
    return std::fabs(rate) <= kWholeSecondsUpToSpeed ? m_R : 1;
}

// Counts the frame itself and its unbroken loaded neighbours: with 60 to 119 loaded, frame 100
// gives 20 forwards and 41 backwards. The lock is held throughout, so no block leaves the cache
// during the count.
uint64_t QLNQuickTimeFileReader::contigusFramesAvailableForFrame(const QLNTimeStampedFrameRef& frame,
                                                                 bool backwards)
{
    if (!frame)
        return 0;
    std::lock_guard lock(m_blocksLock);
    uint64_t n = frame->fileRecordingFrameNumber();
    if (!blockLoaded(n))
        return 0;
    uint64_t count = 1;
    // Bounded by what the cache can hold.
    const uint64_t limit = kBlockLimit * std::max<uint64_t>(m_R, 1);
    while (count < limit) {
        // Stops at either end of the number range, where the next step would wrap around.
        if (backwards ? n == 0 : n == UINT64_MAX)
            break;
        n = backwards ? n - 1 : n + 1;
        if (!blockLoaded(n))
            break;
        ++count;
    }
    return count;
}

// Raising the generation also ends a running read-ahead at its next pass. This waits for the lanes
// but not for the read queue, so a read may still be running on return.
void QLNQuickTimeFileReader::stopReadingAndDecoding()
{
    m_stopped.store(true);
    m_readGeneration.fetch_add(1);
    syncDecodeLanes();
}

void QLNQuickTimeFileReader::waitForReadsAndDecodes()
{
    // The reads queue their decodes: those are on the lanes once the read queue is through.
    m_readQueue->sync([] {});
    syncDecodeLanes();
}

void QLNQuickTimeFileReader::clearCache()
{
    m_readQueue->sync([] {});
    syncDecodeLanes();
    // Taken only after the queues are drained: a queued read needs this lock too, and waiting for
    // it with the lock held would deadlock.
    std::lock_guard lock(m_blocksLock);
    // A block still under a sample buffer is not handed out again while its memory is in use: it
    // leaves the cache and frees itself when its last user is done.
    for (const QLNBlockBufferRef& b : m_blocks) {
        if (b->recyclable())
            b->recycle();
        else
            b->setPool(nullptr);
    }
    m_blocks.clear();
}

QLNTimeStampedFrameRef QLNQuickTimeFileReader::lastRequestedFrame() const
{
    std::lock_guard lock(m_requestLock);
    return m_lastRequestedFrame;
}

void QLNQuickTimeFileReader::setLastRequestedFrame(const QLNTimeStampedFrameRef& frame)
{
    std::lock_guard lock(m_requestLock);
    m_lastRequestedFrame = frame;
}

// The counter has no lock of its own; the reader's methods call it with m_performanceLock held.
void QLNQuickTimeFileReader::PerformanceCounter::add(uint64_t amount, double spent)
{
    units += amount;
    seconds += spent;
}

// With 200 MB per second of recording, 400 MB read in 1 s gives 0.5; above 1 the work is slower
// than real time. The sums restart after each update while the ratio stays.
void QLNQuickTimeFileReader::PerformanceCounter::update(double unitsPerSecondOfRecording)
{
    // The share of real time that handling one second of recording takes, never below 0.001.
    ratio = units > 0 && seconds > 0 ? std::max(0.001, unitsPerSecondOfRecording / (double(units) / seconds))
                                     : 0.001;
    units = 0;
    seconds = 0;
}

void QLNQuickTimeFileReader::PerformanceCounter::reset()
{
    units = 0;
    seconds = 0;
    // A negative ratio means not measured since the reset, as update never yields one.
    ratio = -1;
}

// v2readFrame reports the bytes of failed reads as well, so their time counts too.
void QLNQuickTimeFileReader::didRead(uint64_t bytes, double seconds)
{
    std::lock_guard lock(m_performanceLock);
    m_reading.add(bytes, seconds);
}

void QLNQuickTimeFileReader::updateReadPerformanceRatio()
{
    std::lock_guard lock(m_performanceLock);
    m_reading.update(double(m_bytesPerSecond));
}

void QLNQuickTimeFileReader::resetReadRatio()
{
    std::lock_guard lock(m_performanceLock);
    m_reading.reset();
}

void QLNQuickTimeFileReader::didDecode(uint64_t frames, double seconds)
{
    std::lock_guard lock(m_performanceLock);
    m_decoding.add(frames, seconds);
}

void QLNQuickTimeFileReader::updateDecompressionPerformanceRatio()
{
    std::lock_guard lock(m_performanceLock);
    // Decoding is counted in frames, not bytes: 120 frames decoded in 1 s at m_R = 30 give 0.25.
    m_decoding.update(double(m_R));
}

void QLNQuickTimeFileReader::resetDecompressionRatio()
{
    std::lock_guard lock(m_performanceLock);
    m_decoding.reset();
}

double QLNQuickTimeFileReader::readPerformanceRatio() const
{
    std::lock_guard lock(m_performanceLock);
    return m_reading.ratio;
}

double QLNQuickTimeFileReader::decompressionPerformanceRatio() const
{
    std::lock_guard lock(m_performanceLock);
    return m_decoding.ratio;
}

} // namespace engines
