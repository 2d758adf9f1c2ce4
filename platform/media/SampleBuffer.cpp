/*
 * Builds, copies, cuts and describes buffers that tie media data or an image to a format, timing,
 * sizes and attachments. A factory takes an empty buffer from make(), fills it and hands it out as
 * a shared pointer. When the last reference goes, the deleter empties the buffer and returns it to
 * its pool's free list for the next make(). Timing and size lists share one convention: no entry
 * means unknown, one entry stands for every sample, otherwise there is one per sample. Those
 * lists, the format and the image are set only while a buffer is being built and are read without
 * locking; m_lock guards the data block, the attachments and the output time, which can change
 * later.
 */
#include "platform/media/SampleBuffer.h"

#include <cmath>
#include <limits>
#include <new>

#include "platform/media/RecyclingAllocator.h"

namespace
{

// t + d × i; invalid stays invalid.
MediaTime stepped(const MediaTime& t, const MediaTime& d, int64_t i)
{
    // Zero steps return t itself, so an invalid d does no harm to the first sample's time.
    if (!t.isValid() || i == 0)
        return t;
    // multiply() is given a 32-bit factor, so a larger i is split into i / 65536 and i % 65536.
    // For i = 3,000,000,000 that is 45,776 and 24,064: d is multiplied by 45,776, then by 65,536,
    // and d × 24,064 is added.
    constexpr int64_t kStep = 1 << 16;
    if (i <= std::numeric_limits<int32_t>::max())
        return add(t, multiply(d, int32_t(i)));
    return add(
        t, add(multiply(multiply(d, int32_t(i / kStep)), int32_t(kStep)), multiply(d, int32_t(i % kStep))));
}

// Text for an attachment value, descending into nested maps. A map that reads as a valid time is
// shown as that time instead of its raw keys, which is why this is tried before the key list.
QString variantText(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        const MediaTime t = MediaTime::makeFromDictionary(m);
        if (t.isValid())
            return t.description();
        QStringList parts;
        for (auto it = m.constBegin(); it != m.constEnd(); ++it)
            parts << QStringLiteral("%1 = %2").arg(it.key(), variantText(it.value()));
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    // Raw bytes are shown by their count only, so a large attachment does not flood the text.
    if (v.typeId() == QMetaType::QByteArray)
        return QStringLiteral("<%1 bytes>").arg(v.toByteArray().size());
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Types that Qt cannot turn into a string come out as empty text.
    return v.toString();
}

QString mapText(const QVariantMap& m)
{
    return variantText(QVariant(m));
}

// Only the entry storage of ordinary buffers (a few timing entries, sizes and packet descriptions)
// is kept; a longer list given to move is taken over instead of copied.
constexpr size_t kMaxKeptEntries = 16;

// Takes the given entries into the storage a recycled buffer kept when they fit in it, so that
// the next use of the buffer finds that storage still there.
template <class T> void adoptEntries(std::vector<T>& kept, std::vector<T>&& given)
{
    // Assigning within the capacity does not reallocate. With room for 1 entry, a list of 1 is
    // copied in and the room stays; a list of 300 replaces the storage instead.
    if (given.size() <= kept.capacity())
        kept.assign(given.begin(), given.end());
    else
        kept = std::move(given);
}

#ifndef VANTREL_NO_POOLS
// Bounds what the free lists keep: enough for the frames in flight between capture and the
// writers, and for the play head's pictures and sound in its engines' caches and queues.
constexpr size_t kMaxFreeBuffers = 1024;

// Released buffers (their shared pointers' control blocks are recycled by RecyclingAllocator).
// Never destroyed: buffers can still be released by threads that outlive static destruction.
struct FreeLists {
    std::mutex lock;
    // Buffers already emptied by the recycler, with no shared pointer left to them; the list owns
    // them until make() takes one.
    std::vector<SampleBuffer*> buffers;

    // Reserved to the full limit, so that push_back in the noexcept recycler never has to
    // allocate.
    FreeLists() { buffers.reserve(kMaxFreeBuffers); }
};

// One list a pool (mediapool::Pool): a buffer goes back to the pool it was made in.
FreeLists& freeLists(mediapool::Pool pool)
{
    // One list for each Pool value. A further pool needs kPoolCount and this initialiser extended
    // together, since an entry left out would be null. The lists are made on first use, which the
    // language makes thread-safe.
    static FreeLists* lists[mediapool::kPoolCount] = {new FreeLists, new FreeLists};
    return *lists[static_cast<size_t>(pool)];
}

#endif

} // namespace

#ifndef VANTREL_NO_POOLS
// The deleter of pooled buffers: the buffer is destroyed and built anew in place, so it lets go of
// its description, data, image and attachments on the releasing thread and no state of the old
// samples survives; only the storage of the timing and size entries is kept.
struct SampleBufferRecycler {
    // The pool the buffer was taken from, fixed in make(); the releasing thread's own choice of
    // pool plays no part.
    mediapool::Pool pool;

    void operator()(SampleBuffer* b) const noexcept
    {
        // The vectors are moved out before the destructor runs, as it would free their storage
        // along with everything else.
        std::vector<SampleTimingInfo> timing = std::move(b->m_timing);
        std::vector<size_t> sizes = std::move(b->m_sizes);
        std::vector<AudioStreamPacketDescription> packets = std::move(b->m_packets);
        b->~SampleBuffer();
        // Construction happens in the same memory, so the pointer stays good for the free list as
        // well as for a plain delete.
        new (b) SampleBuffer(SampleBuffer::PrivateTag{});
        const auto keep = [](auto& from, auto& to) {
            // Judged by capacity, not size: a vector that once grew to 300 entries is dropped even
            // if it now holds one, so idle buffers do not pin large storage.
            if (from.capacity() <= kMaxKeptEntries) {
                from.clear();
                to = std::move(from);
            }
        };
        keep(timing, b->m_timing);
        keep(sizes, b->m_sizes);
        keep(packets, b->m_packets);
        {
            // The lock covers only the list. The old contents were released above, outside it, so
            // a costly release does not hold up other threads in make().
            FreeLists& f = freeLists(pool);
            std::lock_guard guard(f.lock);
            if (f.buffers.size() < kMaxFreeBuffers) {
                f.buffers.push_back(b);
                return;
            }
        }
        // Reached only when the list is full, and with the lock already released.
        delete b;
    }
};
#endif

// Hands out an empty buffer, recycled if the thread's pool has one and new otherwise. Every
// factory and copy starts here, and the buffer is not visible to any other thread until they
// return it.
SampleBufferRef SampleBuffer::make()
{
#ifdef VANTREL_NO_POOLS
    return std::make_shared<SampleBuffer>(PrivateTag{});
#else
    // Read once, so that the free list, the deleter and the control block's allocator all agree on
    // the pool.
    const mediapool::Pool pool = mediapool::threadPool();
    SampleBuffer* b = nullptr;
    // While a reserve is being made the free list is passed over; taking from it would only move
    // buffers around instead of adding to their number.
    if (!mediapool::makingReserve()) {
        FreeLists& f = freeLists(pool);
        std::lock_guard guard(f.lock);
        if (!f.buffers.empty()) {
            b = f.buffers.back();
            f.buffers.pop_back();
        }
    }
    if (!b) {
        b = new SampleBuffer(PrivateTag{});
        // Room for the one timing and size entry most buffers have: kept through every later use,
        // whichever kind of buffer the first one was (a picture has no sizes).
        b->m_timing.reserve(1);
        b->m_sizes.reserve(1);
    }
    // Should the control block fail to allocate, the recycler takes the buffer back.
    return SampleBufferRef(b, SampleBufferRecycler{pool}, mediapool::RecyclingAllocator<SampleBuffer>{pool});
#endif
}

// Checks that each list has no entry, one entry for all samples, or exactly one per sample. With
// 10 samples the counts 0, 1 and 10 pass and 5 fails. Code that indexes the lists by sample relies
// on this.
OSStatus SampleBuffer::checkEntryCounts(int64_t numSamples, size_t timing, size_t sizes)
{
    if (numSamples < 0)
        return kCMSampleBufferError_InvalidEntryCount;
    auto ok = [numSamples](size_t n) { return n == 0 || n == 1 || int64_t(n) == numSamples; };
    return ok(timing) && ok(sizes) ? 0 : kCMSampleBufferError_InvalidEntryCount;
}

// The general factory: data, format, timing and sizes may each be absent. The counts are checked
// before make(), so a bad call takes no buffer from the pool.
SampleBufferRef SampleBuffer::create(BlockBufferRef dataBuffer, bool dataReady,
                                     FormatDescriptionRef formatDescription, int64_t numSamples,
                                     std::vector<SampleTimingInfo> timing, std::vector<size_t> sampleSizes,
                                     OSStatus* status)
{
    const OSStatus counts = checkEntryCounts(numSamples, timing.size(), sampleSizes.size());
    if (counts != 0) {
        setStatus(status, counts);
        return nullptr;
    }
    auto b = make();
    adoptEntries(b->m_timing, std::move(timing));
    adoptEntries(b->m_sizes, std::move(sampleSizes));
    return finishCreate(std::move(b), std::move(dataBuffer), dataReady, std::move(formatDescription),
                        numSamples, status);
}

SampleBufferRef SampleBuffer::createReadyWithOneSample(BlockBufferRef dataBuffer,
                                                       FormatDescriptionRef formatDescription,
                                                       const SampleTimingInfo& timing, size_t sampleSize,
                                                       OSStatus* status)
{
    auto b = make();
    // make() reserves room for one entry in new buffers, so this and the size below normally
    // allocate nothing.
    b->m_timing.assign(1, timing);
    b->m_sizes.assign(1, sampleSize);
    return finishCreate(std::move(b), std::move(dataBuffer), true, std::move(formatDescription), 1, status);
}

// The common end of the factories that take data. It expects the timing and size entries already
// in b, checks them against the sample count and the data, and only then fills in the rest. On
// failure b is released here and goes back to its pool.
SampleBufferRef SampleBuffer::finishCreate(SampleBufferRef b, BlockBufferRef dataBuffer, bool dataReady,
                                           FormatDescriptionRef formatDescription, int64_t numSamples,
                                           OSStatus* status)
{
    const OSStatus counts = checkEntryCounts(numSamples, b->m_timing.size(), b->m_sizes.size());
    if (counts != 0) {
        setStatus(status, counts);
        return nullptr;
    }
    const std::vector<size_t>& sampleSizes = b->m_sizes;
    // The sizes can be held against the data only when both are there and the data is ready;
    // otherwise the check is skipped.
    if (dataBuffer && dataReady && !sampleSizes.empty()) {
        // 128 bits, because a size times a sample count can exceed 64 and a wrapped total could
        // pass as small. One entry of 4 bytes with 1,024 samples needs 4,096 bytes; more data than
        // needed is accepted.
        unsigned __int128 total = 0;
        if (sampleSizes.size() == 1)
            total = (unsigned __int128)sampleSizes.front() * uint64_t(numSamples);
        else
            for (size_t s : sampleSizes)
                total += s;
        if (total > dataBuffer->dataLength()) {
            setStatus(status, kCMSampleBufferError_InvalidSampleData);
            return nullptr;
        }
    }
    b->m_numSamples = numSamples;
    b->m_format = std::move(formatDescription);
    b->m_data = std::move(dataBuffer);
    // Relaxed order is enough, as no other thread can see the buffer yet.
    b->m_ready.store(dataReady, std::memory_order_relaxed);
    setStatus(status, 0);
    return b;
}

// Wraps one picture as a single ready sample. It has no data block and no size entries, so
// sampleSize() and totalSampleSize() give 0 for it.
SampleBufferRef SampleBuffer::createReadyWithImageBuffer(std::shared_ptr<PixelBuffer> imageBuffer,
                                                         FormatDescriptionRef formatDescription,
                                                         const SampleTimingInfo& timing, OSStatus* status)
{
    if (!imageBuffer || !formatDescription) {
        setStatus(status, kCMSampleBufferError_RequiredParameterMissing);
        return nullptr;
    }
    if (formatDescription->mediaType() != kCMMediaType_Video) {
        setStatus(status, kCMSampleBufferError_InvalidMediaTypeForOperation);
        return nullptr;
    }
    auto b = make();
    b->m_numSamples = 1;
    b->m_format = std::move(formatDescription);
    b->m_image = std::move(imageBuffer);
    b->m_timing.assign(1, timing);
    b->m_ready.store(true, std::memory_order_relaxed);
    setStatus(status, 0);
    return b;
}

SampleBufferRef SampleBuffer::createAudioReadyWithPacketDescriptions(
    BlockBufferRef dataBuffer, FormatDescriptionRef formatDescription, int64_t numSamples,
    const MediaTime& pts, std::vector<AudioStreamPacketDescription> packets, OSStatus* status)
{
    // The caller's vector is passed both as a plain range to read and as a pointer, which lets
    // createAudio take over its storage when the list is long.
    return createAudio(std::move(dataBuffer), std::move(formatDescription), numSamples, pts, packets.data(),
                       packets.size(), &packets, status);
}

SampleBufferRef SampleBuffer::createAudioReadyWithPacketDescriptions(
    BlockBufferRef dataBuffer, FormatDescriptionRef formatDescription, int64_t numSamples,
    const MediaTime& pts, const AudioStreamPacketDescription* packets, size_t packetCount, OSStatus* status)
{
    // A null list counts as empty. That is fine for formats with a constant packet size; the
    // others then fail the packet count check.
    if (!packets)
        packetCount = 0;
    return createAudio(std::move(dataBuffer), std::move(formatDescription), numSamples, pts, packets,
                       packetCount, nullptr, status);
}

// Derives sizes and timing from the audio format. A positive mBytesPerPacket gives one size and
// one timing entry for all samples and ignores the packet descriptions; otherwise each sample is
// one described packet.
SampleBufferRef SampleBuffer::createAudio(BlockBufferRef dataBuffer, FormatDescriptionRef formatDescription,
                                          int64_t numSamples, const MediaTime& pts,
                                          const AudioStreamPacketDescription* packets, size_t packetCount,
                                          std::vector<AudioStreamPacketDescription>* movablePackets,
                                          OSStatus* status)
{
    if (!formatDescription || !dataBuffer || numSamples <= 0) {
        setStatus(status, kCMSampleBufferError_RequiredParameterMissing);
        return nullptr;
    }
    const AudioStreamBasicDescription* asbd = formatDescription->streamBasicDescription();
    if (!asbd) {
        setStatus(status, kCMSampleBufferError_InvalidMediaTypeForOperation);
        return nullptr;
    }
    // The rate becomes the timescale, so one tick is one frame: 44,100 Hz gives durations in
    // 1/44,100 s. Writing the test as !(rate >= 1) also turns away NaN, for which every comparison
    // is false.
    const double rate = std::round(asbd->mSampleRate);
    if (!(rate >= 1) || rate > std::numeric_limits<int32_t>::max()) {
        setStatus(status, kCMSampleBufferError_InvalidMediaFormat);
        return nullptr;
    }
    const auto timescale = CMTimeScale(rate);
    // With no constant size, the packet descriptions are the only source of sizes, so there must
    // be exactly one per sample.
    if (asbd->mBytesPerPacket <= 0 && int64_t(packetCount) != numSamples) {
        setStatus(status, kCMSampleBufferError_RequiredParameterMissing);
        return nullptr;
    }
    // Built in the recycled buffer's own entry storage, so that a warm buffer allocates nothing.
    auto b = make();
    if (asbd->mBytesPerPacket > 0) {
        // Constant packet size: PCM frames (planar PCM keeps one frame of every channel per sample).
        const size_t size = size_t(asbd->mBytesPerPacket) *
                            (asbd->isNonInterleaved() ? std::max<uint32_t>(asbd->mChannelsPerFrame, 1) : 1);
        // A format that gives 0 frames per packet is treated as one frame per packet. For the size
        // above, planar stereo with 4 bytes per packet makes 8 bytes per sample, 4 from each
        // plane.
        const uint32_t frames = std::max<uint32_t>(asbd->mFramesPerPacket, 1);
        b->m_timing.assign(1, SampleTimingInfo{MediaTime::make(frames, timescale), pts, kCMTimeInvalid});
        b->m_sizes.assign(1, size);
    } else {
        const size_t length = dataBuffer->dataLength();
        for (size_t i = 0; i < packetCount; ++i) {
            const AudioStreamPacketDescription& p = packets[i];
            // The size is compared with what remains after the offset, so no sum can overflow.
            // With 100 bytes of data, a packet at 90 of size 20 fails because 20 > 10. The offset
            // is tested first, which keeps the subtraction from going below zero.
            if (p.mStartOffset < 0 || uint64_t(p.mStartOffset) > length ||
                p.mDataByteSize > length - size_t(p.mStartOffset)) {
                setStatus(status, kCMSampleBufferError_InvalidSampleData);
                return nullptr;
            }
            b->m_sizes.push_back(p.mDataByteSize);
        }
        // A fixed frame count per packet needs only one timing entry, from which later stamps are
        // stepped.
        if (asbd->mFramesPerPacket > 0) {
            b->m_timing.assign(
                1, SampleTimingInfo{MediaTime::make(asbd->mFramesPerPacket, timescale), pts, kCMTimeInvalid});
        } else {
            // Packets of varying length get an entry each, every one starting where the previous
            // ended: 960 and then 480 frames from time 0 start at 0 and 960, and a third would
            // start at 1,440.
            MediaTime t = pts;
            for (size_t i = 0; i < packetCount; ++i) {
                const MediaTime d = MediaTime::make(packets[i].mVariableFramesInPacket, timescale);
                b->m_timing.push_back(SampleTimingInfo{d, t, kCMTimeInvalid});
                t = add(t, d);
            }
        }
        // A list above kMaxKeptEntries would not be kept on recycling anyway, so it is taken over
        // rather than copied. A shorter one is copied into the buffer's own storage.
        if (movablePackets && packetCount > kMaxKeptEntries)
            b->m_packets = std::move(*movablePackets);
        else
            b->m_packets.assign(packets, packets + packetCount);
    }
    return finishCreate(std::move(b), std::move(dataBuffer), true, std::move(formatDescription), numSamples,
                        status);
}

// Returns a reference taken under the lock, since setDataBuffer() may attach the block on another
// thread.
BlockBufferRef SampleBuffer::dataBuffer() const
{
    std::lock_guard lock(m_lock);
    return m_data;
}

// Attaches data to a buffer that has none; a block once set cannot be replaced. Neither the ready
// state nor the match with the sample sizes is dealt with here.
OSStatus SampleBuffer::setDataBuffer(BlockBufferRef dataBuffer)
{
    std::lock_guard lock(m_lock);
    if (m_data)
        return kCMSampleBufferError_AlreadyHasDataBuffer;
    m_data = std::move(dataBuffer);
    return 0;
}

// The base of the whole-buffer copies: the same format, image and data block with the given
// timing. Attachments pass only if their mode says so, while those of single samples all pass. The
// caller must have checked the timing count, and an output time that was set is left behind for
// the caller to handle.
SampleBufferRef SampleBuffer::copySharing(std::vector<SampleTimingInfo> timing) const
{
    auto b = make();
    b->m_numSamples = m_numSamples;
    b->m_format = m_format;
    b->m_image = m_image;
    adoptEntries(b->m_timing, std::move(timing));
    b->m_sizes = m_sizes;
    b->m_packets = m_packets;
    b->m_ready.store(dataIsReady(), std::memory_order_relaxed);
    // Only this buffer's lock is needed; b is still private to this call.
    std::lock_guard lock(m_lock);
    b->m_data = m_data;
    b->m_sampleAttachments = m_sampleAttachments;
    for (auto it = m_attachments.constBegin(); it != m_attachments.constEnd(); ++it)
        if (it.value().mode == kCMAttachmentMode_ShouldPropagate)
            b->m_attachments.insert(it.key(), it.value());
    return b;
}

SampleBufferRef SampleBuffer::copy() const
{
    // copySharing() has let go of the lock by the time it returns, so it is taken again for the
    // output time.
    SampleBufferRef b = copySharing(m_timing);
    std::lock_guard lock(m_lock);
    b->m_outputPTS = m_outputPTS;
    return b;
}

SampleBufferRef SampleBuffer::copyWithNewTiming(std::vector<SampleTimingInfo> timing, OSStatus* status) const
{
    // The sizes are copied unchanged from this buffer, so only the new timing count needs
    // checking. An output time that was set is not carried over: it belonged to the old timing.
    const OSStatus counts = checkEntryCounts(m_numSamples, timing.size(), 0);
    if (counts != 0) {
        setStatus(status, counts);
        return nullptr;
    }
    setStatus(status, 0);
    return copySharing(std::move(timing));
}

// Moves presentation and decode stamps by the same amount and leaves durations alone. Invalid
// stamps stay as they are, and an output time that was set moves along.
SampleBufferRef SampleBuffer::copyByShiftingTiming(const MediaTime& shift, OSStatus* status) const
{
    std::vector<SampleTimingInfo> timing = m_timing;
    for (SampleTimingInfo& t : timing) {
        if (t.presentationTimeStamp.isValid())
            t.presentationTimeStamp = add(t.presentationTimeStamp, shift);
        if (t.decodeTimeStamp.isValid())
            t.decodeTimeStamp = add(t.decodeTimeStamp, shift);
    }
    SampleBufferRef b = copyWithNewTiming(std::move(timing), status);
    if (b) {
        std::lock_guard lock(m_lock);
        if (m_outputPTS.isValid())
            b->m_outputPTS = add(m_outputPTS, shift);
    }
    return b;
}

// Byte offset of a sample in the data: from its packet description if there is one, else size ×
// index, else the sum of the sizes before it. Sizes 10, 20 and 30 put sample 2 at 30. The index is
// not checked, and the last case needs size entries; copyForRange() sees to both first.
size_t SampleBuffer::sampleOffset(int64_t index) const
{
    if (!m_packets.empty())
        return size_t(m_packets[size_t(index)].mStartOffset);
    if (m_sizes.size() == 1)
        return m_sizes.front() * size_t(index);
    size_t offset = 0;
    for (int64_t i = 0; i < index; ++i)
        offset += m_sizes[size_t(i)];
    return offset;
}

// Cuts out samples first to first + count - 1 as a new ready buffer. Timing, sizes and packets are
// cut first, then the bytes are brought together in one of three ways depending on their layout.
SampleBufferRef SampleBuffer::copyForRange(int64_t first, int64_t count, OSStatus* status) const
{
    // Written as a subtraction so that first + count cannot overflow. With 10 samples, first = 8
    // and count = 3 fails because 8 > 7; a count above the total makes the right side negative and
    // fails too.
    if (first < 0 || count <= 0 || first > m_numSamples - count) {
        setStatus(status, kCMSampleBufferError_SampleIndexOutOfRange);
        return nullptr;
    }
    // Picture buffers are made with one sample, so the only range that gets this far is the whole
    // buffer.
    if (m_image) {
        setStatus(status, 0);
        return copy();
    }
    // This one reference is used throughout, so the lock need not be held while bytes are copied.
    const BlockBufferRef data = dataBuffer();
    if (!data || !dataIsReady()) {
        setStatus(status, kCMSampleBufferError_BufferNotReady);
        return nullptr;
    }
    // Without sizes there is no telling where a sample's bytes begin.
    if (m_sizes.empty()) {
        setStatus(status, kCMSampleBufferError_CannotSubdivide);
        return nullptr;
    }

    std::vector<SampleTimingInfo> timing;
    // A single entry describes sample 0, so its stamps are moved on by first durations: with
    // 1/48,000 s each and first = 480 the new buffer starts 480/48,000 s later. A full list is
    // simply sliced.
    if (m_timing.size() == 1) {
        const SampleTimingInfo& t = m_timing.front();
        timing = {SampleTimingInfo{t.duration, stepped(t.presentationTimeStamp, t.duration, first),
                                   stepped(t.decodeTimeStamp, t.duration, first)}};
    } else if (!m_timing.empty()) {
        timing.assign(m_timing.begin() + first, m_timing.begin() + first + count);
    }
    std::vector<size_t> sizes;
    if (m_sizes.size() == 1)
        sizes = m_sizes;
    else
        sizes.assign(m_sizes.begin() + first, m_sizes.begin() + first + count);

    OSStatus s = 0;
    BlockBufferRef block;
    std::vector<AudioStreamPacketDescription> packets;
    // Asked for before the other layouts, because a planar sample's bytes are not adjacent: its
    // size entry sums parts lying in separate planes, so sampleOffset() would point to the wrong
    // bytes.
    const AudioStreamBasicDescription* asbd = m_format ? m_format->streamBasicDescription() : nullptr;
    if (asbd && asbd->isNonInterleaved() && asbd->mBytesPerFrame > 0) {
        // Planar PCM: each channel's plane holds numSamples frames; gather the range of each.
        const size_t frame = asbd->mBytesPerFrame;
        const size_t channels = std::max<uint32_t>(asbd->mChannelsPerFrame, 1);
        block = BlockBuffer::createWithMemoryBlock(frame * size_t(count) * channels, &s);
        for (size_t c = 0; block && s == 0 && c < channels; ++c) {
            // For 2 channels of 4-byte frames, 1,000 samples, first = 100 and count = 50, channel
            // 1 is read at (1,000 + 100) × 4 = 4,400 and written at 50 × 4 = 200, for 200 bytes.
            const size_t from = (c * size_t(m_numSamples) + size_t(first)) * frame;
            const size_t to = c * size_t(count) * frame;
            s = data->copyDataBytes(from, frame * size_t(count), block->contiguousData() + to);
        }
    } else if (!m_packets.empty()) {
        block = BlockBuffer::createWithMemoryBlock(0, &s);
        // Packets may have gaps between them in the old data but are packed in the new block, so
        // their offsets are counted afresh. Packets of 120 and 90 bytes taken from offsets 100 and
        // 220 get offsets 0 and 120.
        size_t offset = 0;
        for (int64_t i = first; s == 0 && i < first + count; ++i) {
            AudioStreamPacketDescription p = m_packets[size_t(i)];
            s = block->appendBufferReference(data, size_t(p.mStartOffset), p.mDataByteSize);
            p.mStartOffset = int64_t(offset);
            offset += p.mDataByteSize;
            packets.push_back(p);
        }
    } else {
        // Here the samples lie back to back, so the range is one run up to the end of its last
        // sample. With sizes 10, 20 and 30, first = 1 and count = 2 start at 10 and span 30 + 30 -
        // 10 = 50 bytes.
        const size_t from = sampleOffset(first);
        const size_t length = sampleOffset(first + count - 1) + sampleSize(first + count - 1) - from;
        block = BlockBuffer::createReferencing(data, from, length, &s);
    }
    if (!block || s != 0) {
        // A missing block without an error code still has to be reported as a failure.
        setStatus(status, s != 0 ? s : kCMSampleBufferError_AllocationFailed);
        return nullptr;
    }

    auto b = make();
    b->m_numSamples = count;
    b->m_format = m_format;
    b->m_data = std::move(block);
    b->m_timing = std::move(timing);
    b->m_sizes = std::move(sizes);
    b->m_packets = std::move(packets);
    b->m_ready.store(true, std::memory_order_relaxed);
    {
        std::lock_guard lock(m_lock);
        // The per-sample list is either empty or as long as the buffer, so it can be cut with the
        // same range. Trims are left out below because they belong to the ends of the whole
        // buffer, and an output time that was set is not passed on either.
        if (!m_sampleAttachments.isEmpty())
            b->m_sampleAttachments = m_sampleAttachments.mid(qsizetype(first), qsizetype(count));
        for (auto it = m_attachments.constBegin(); it != m_attachments.constEnd(); ++it)
            if (it.value().mode == kCMAttachmentMode_ShouldPropagate &&
                it.key() != kCMSampleBufferAttachmentKey_TrimDurationAtStart &&
                it.key() != kCMSampleBufferAttachmentKey_TrimDurationAtEnd)
                b->m_attachments.insert(it.key(), it.value());
    }
    setStatus(status, 0);
    return b;
}

// The earliest stamp of all entries, not the first: samples stored in decode order can be shown in
// another one. Stamps 2, 0, 1 give 0.
MediaTime SampleBuffer::presentationTimeStamp() const
{
    if (m_timing.empty())
        return kCMTimeInvalid;
    MediaTime earliest = m_timing.front().presentationTimeStamp;
    for (size_t i = 1; i < m_timing.size(); ++i)
        earliest = minimum(earliest, m_timing[i].presentationTimeStamp);
    return earliest;
}

// Chosen like the presentation stamp, with no fallback to it when decode stamps are missing.
MediaTime SampleBuffer::decodeTimeStamp() const
{
    if (m_timing.empty())
        return kCMTimeInvalid;
    MediaTime earliest = m_timing.front().decodeTimeStamp;
    for (size_t i = 1; i < m_timing.size(); ++i)
        earliest = minimum(earliest, m_timing[i].decodeTimeStamp);
    return earliest;
}

MediaTime SampleBuffer::duration() const
{
    if (m_timing.empty())
        return kCMTimeInvalid;
    if (m_timing.size() == 1) {
        const MediaTime& d = m_timing.front().duration;
        // A lone sample's duration is returned exactly as given. Otherwise it is multiplied: 1,024
        // samples of 1/48,000 s make 1,024/48,000 s, and no samples make zero.
        return m_numSamples == 1 ? d : stepped(kCMTimeZero, d, m_numSamples);
    }
    MediaTime total = kCMTimeZero;
    for (const SampleTimingInfo& t : m_timing)
        total = add(total, t.duration);
    return total;
}

// A time that was set wins; without one it is the presentation time moved past the start trim.
MediaTime SampleBuffer::outputPresentationTimeStamp() const
{
    {
        // The scope ends before the trim is read, because trimDurationAtStart() takes the same
        // lock through attachment().
        std::lock_guard lock(m_lock);
        if (m_outputPTS.isValid())
            return m_outputPTS;
    }
    const MediaTime pts = presentationTimeStamp();
    const MediaTime trim = trimDurationAtStart();
    return trim.isValid() ? add(pts, trim) : pts;
}

// Setting an invalid time brings back the computed one.
void SampleBuffer::setOutputPresentationTimeStamp(const MediaTime& t)
{
    std::lock_guard lock(m_lock);
    m_outputPTS = t;
}

// Duration less both trims: 1,024 frames with 100 trimmed at the start and 24 at the end leave
// 900. An output time that was set has no influence.
MediaTime SampleBuffer::outputDuration() const
{
    MediaTime d = duration();
    const MediaTime start = trimDurationAtStart();
    const MediaTime end = trimDurationAtEnd();
    if (start.isValid())
        d = subtract(d, start);
    if (end.isValid())
        d = subtract(d, end);
    return d;
}

// Timing of one sample, worked out from the single entry when all share it: sample 3 starts 3
// durations after sample 0. On an error *out is left untouched, and out may be null when only the
// status matters.
OSStatus SampleBuffer::sampleTimingInfo(int64_t index, SampleTimingInfo* out) const
{
    if (m_timing.empty())
        return kCMSampleBufferError_BufferHasNoSampleTimingInfo;
    if (index < 0 || index >= m_numSamples)
        return kCMSampleBufferError_SampleIndexOutOfRange;
    SampleTimingInfo t;
    if (m_timing.size() == 1) {
        const SampleTimingInfo& e = m_timing.front();
        t = SampleTimingInfo{e.duration, stepped(e.presentationTimeStamp, e.duration, index),
                             stepped(e.decodeTimeStamp, e.duration, index)};
    } else {
        t = m_timing[size_t(index)];
    }
    if (out)
        *out = t;
    return 0;
}

// 0 means an index out of range or unknown sizes, as well as a sample that is really empty.
size_t SampleBuffer::sampleSize(int64_t index) const
{
    if (index < 0 || index >= m_numSamples || m_sizes.empty())
        return 0;
    return m_sizes.size() == 1 ? m_sizes.front() : m_sizes[size_t(index)];
}

// Counts the bytes the samples claim, which may be fewer than the data block holds; without size
// entries it is 0.
size_t SampleBuffer::totalSampleSize() const
{
    if (m_sizes.size() == 1)
        return m_sizes.front() * size_t(m_numSamples);
    size_t total = 0;
    for (size_t s : m_sizes)
        total += s;
    return total;
}

// Stays true once an attachment has been set on some sample, even if every key is removed again,
// as the list keeps its length.
bool SampleBuffer::hasSampleAttachments() const
{
    std::lock_guard lock(m_lock);
    return !m_sampleAttachments.isEmpty();
}

QVariantMap SampleBuffer::sampleAttachments(int64_t index) const
{
    std::lock_guard lock(m_lock);
    // Bounded by the list and not by the sample count: the list stays empty until the first
    // attachment is set.
    if (index < 0 || index >= m_sampleAttachments.size())
        return {};
    return m_sampleAttachments.at(qsizetype(index));
}

QList<QVariantMap> SampleBuffer::sampleAttachmentsArray() const
{
    std::lock_guard lock(m_lock);
    return m_sampleAttachments;
}

bool SampleBuffer::setSampleAttachment(int64_t index, const QString& key, const QVariant& value)
{
    if (index < 0 || index >= m_numSamples)
        return false;
    std::lock_guard lock(m_lock);
    // The first attachment makes a map for every sample, so that from then on the list can be
    // indexed and cut like the samples.
    if (m_sampleAttachments.isEmpty())
        m_sampleAttachments.resize(qsizetype(m_numSamples));
    m_sampleAttachments[qsizetype(index)].insert(key, value);
    return true;
}

// Returns true only if the sample had the key.
bool SampleBuffer::removeSampleAttachment(int64_t index, const QString& key)
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= m_sampleAttachments.size())
        return false;
    return m_sampleAttachments[qsizetype(index)].remove(key) > 0;
}

// Gives an invalid QVariant when the key is absent and then leaves *mode as it was, so callers
// should set it beforehand or check the value first.
QVariant SampleBuffer::attachment(const QString& key, CMAttachmentMode* mode) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_attachments.constFind(key);
    if (it == m_attachments.constEnd())
        return {};
    if (mode)
        *mode = it.value().mode;
    return it.value().value;
}

void SampleBuffer::setAttachment(const QString& key, const QVariant& value, CMAttachmentMode mode)
{
    std::lock_guard lock(m_lock);
    // An existing entry under the key is replaced, its mode included.
    m_attachments.insert(key, Attachment{value, mode});
}

void SampleBuffer::removeAttachment(const QString& key)
{
    std::lock_guard lock(m_lock);
    m_attachments.remove(key);
}

// The trims go too, being attachments themselves, which changes the output time and duration.
// Attachments of single samples and an output time that was set remain.
void SampleBuffer::removeAllAttachments()
{
    std::lock_guard lock(m_lock);
    m_attachments.clear();
}

QVariantMap SampleBuffer::attachments(CMAttachmentMode mode) const
{
    std::lock_guard lock(m_lock);
    QVariantMap out;
    for (auto it = m_attachments.constBegin(); it != m_attachments.constEnd(); ++it)
        if (it.value().mode == mode)
            out.insert(it.key(), it.value().value);
    return out;
}

// Adds this buffer's propagating attachments to the destination, overwriting equal keys and
// keeping its others.
void SampleBuffer::propagateAttachments(SampleBuffer& destination) const
{
    if (&destination == this)
        return;
    // A snapshot is taken first, so the locks of the two buffers are never held together and two
    // threads propagating in opposite directions cannot deadlock.
    const QVariantMap values = attachments(kCMAttachmentMode_ShouldPropagate);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        destination.setAttachment(it.key(), it.value(), kCMAttachmentMode_ShouldPropagate);
}

// The trim is stored as an ordinary attachment in dictionary form. Without one an empty map is
// read, so callers test isValid() before using the result.
MediaTime SampleBuffer::trimDurationAtStart() const
{
    return MediaTime::makeFromDictionary(
        attachment(kCMSampleBufferAttachmentKey_TrimDurationAtStart).toMap());
}

MediaTime SampleBuffer::trimDurationAtEnd() const
{
    return MediaTime::makeFromDictionary(attachment(kCMSampleBufferAttachmentKey_TrimDurationAtEnd).toMap());
}

void SampleBuffer::setTrimDurationAtStart(const MediaTime& t)
{
    setAttachment(kCMSampleBufferAttachmentKey_TrimDurationAtStart, t.asDictionary());
}

void SampleBuffer::setTrimDurationAtEnd(const MediaTime& t)
{
    setAttachment(kCMSampleBufferAttachmentKey_TrimDurationAtEnd, t.asDictionary());
}

// Text for logs, with the timing and size lists cut off after kShown entries so that a long audio
// buffer stays readable.
QString SampleBuffer::description() const
{
    QString text =
        QStringLiteral("SampleBuffer numSamples = %1, dataReady = %2, outputPTS = %3, outputDuration = %4")
            .arg(m_numSamples)
            .arg(dataIsReady() ? QStringLiteral("YES") : QStringLiteral("NO"))
            .arg(outputPresentationTimeStamp().description(), outputDuration().description());
    text += QStringLiteral("\n\tformatDescription = %1")
                .arg(m_format ? m_format->description() : QStringLiteral("(null)"));
    constexpr size_t kShown = 8;
    text += QStringLiteral("\n\tsampleTimingArray[%1] = {").arg(m_timing.size());
    for (size_t i = 0; i < m_timing.size() && i < kShown; ++i)
        text += QStringLiteral("\n\t\t{PTS = %1, DTS = %2, duration = %3}")
                    .arg(m_timing[i].presentationTimeStamp.description(),
                         m_timing[i].decodeTimeStamp.description(), m_timing[i].duration.description());
    if (m_timing.size() > kShown)
        text += QStringLiteral("\n\t\t...");
    text += QStringLiteral("\n\t}\n\tsampleSizeArray[%1] = {").arg(m_sizes.size());
    for (size_t i = 0; i < m_sizes.size() && i < kShown; ++i)
        text += QStringLiteral(" %1").arg(m_sizes[i]);
    if (m_sizes.size() > kShown)
        text += QStringLiteral(" ...");
    text += QStringLiteral(" }");
    // Taken only now, because the output time and duration above take the lock themselves.
    std::lock_guard lock(m_lock);
    if (m_data)
        text += QStringLiteral("\n\tdataBuffer = %1 bytes").arg(m_data->dataLength());
    if (m_image)
        text += QStringLiteral("\n\timageBuffer = present");
    if (!m_attachments.isEmpty()) {
        QVariantMap values;
        for (auto it = m_attachments.constBegin(); it != m_attachments.constEnd(); ++it)
            values.insert(it.key(), it.value().value);
        text += QStringLiteral("\n\tattachments = %1").arg(mapText(values));
    }
    // Only the first sample's attachments are shown, to stand for the rest.
    if (!m_sampleAttachments.isEmpty())
        text += QStringLiteral("\n\tsampleAttachments[0] = %1").arg(mapText(m_sampleAttachments.front()));
    return text;
}
