/*
 * Records pulls in a ring of slots that a writer thread turns into hashed text lines. append fills
 * the slot at m_head and run empties the one at m_tail; both counters just grow, and their
 * difference is the number of waiting slots. m_lock covers the counters but not the slot contents,
 * which belong to one side at a time. That holds for a single appending thread: two at once would
 * fill the same slot.
 */
#include "QLNPullHashLog.h"

#include <QCryptographicHash>
#include <cstring>
#include <pthread.h>

#include "platform/devices/QLNTimeValue.h"

QLNPullHashLog::QLNPullHashLog(const QString& path) : m_file(path), m_slots(kSlots)
{
    // Reserved up front so that append's resize needs no allocation during a pull. 256 slots of
    // 128128 bytes come to about 33 MB.
    for (Slot& s : m_slots)
        s.audio.reserve(kMaximumAudioBytes);
    m_open = m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    if (m_open)
        m_thread = std::thread([this] { run(); });
}

QLNPullHashLog::~QLNPullHashLog()
{
    {
        // The writer finishes the queued slots before it obeys the flag. No append may be running
        // by now.
        std::lock_guard g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void QLNPullHashLog::append(uint64_t streamTime, bool preroll, const PixelBufferRef& picture,
                            const void* audio, size_t audioBytes, const SampleBufferRef& timecode)
{
    if (!m_open)
        return;
    Slot* slot = nullptr;
    {
        std::lock_guard g(m_lock);
        // With m_head at 300 and m_tail at 44, 256 slots wait and the pull is dropped; with m_head
        // at 299, slot 299 % 256 = 43 is free.
        if (m_head - m_tail >= kSlots) {
            ++m_overflowPending;
            m_overflows.fetch_add(1);
            return;
        }
        slot = &m_slots[m_head % kSlots];
    }
    // The slot is the pull's until m_head moves past it.
    slot->streamTime = streamTime;
    slot->preroll = preroll;
    slot->picture = picture;
    slot->timecode = timecode;
    slot->hasAudio = audio != nullptr;
    // Longer audio is cut, and its hash covers the kept part. Audio that is present but has zero
    // bytes is hashed as empty input, not logged as "-".
    slot->audioBytes = audio ? std::min(audioBytes, kMaximumAudioBytes) : 0;
    slot->audio.resize(slot->audioBytes);
    if (slot->audioBytes)
        std::memcpy(slot->audio.data(), audio, slot->audioBytes);
    {
        // Moving m_head under the lock hands the slot over and makes its fields visible to the
        // writer.
        std::lock_guard g(m_lock);
        ++m_head;
    }
    m_wake.notify_one();
}

void QLNPullHashLog::flush()
{
    std::unique_lock g(m_lock);
    // If the file could not be opened there is no writer thread, and the wait ends at once.
    m_drained.wait(g, [this] { return m_tail == m_head || !m_thread.joinable(); });
}

QByteArray QLNPullHashLog::pictureMD5(const PixelBufferRef& picture)
{
    if (!picture)
        return QByteArrayLiteral("-");
    QCryptographicHash md5(QCryptographicHash::Md5);
    picture->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    const int planes = std::max(1, picture->planeCount());
    for (int p = 0; p < planes; ++p) {
        const uint8_t* base = picture->isPlanar() ? picture->baseAddressOfPlane(p) : picture->baseAddress();
        const size_t rowBytes = picture->isPlanar() ? picture->bytesPerRowOfPlane(p) : picture->bytesPerRow();
        const int rows = planeHeight(picture->pixelFormatType(), p, picture->height());
        // The visible bytes of a row: what a packed copy of the picture holds.
        const size_t visible =
            std::min(rowBytes, minimumBytesPerRow(picture->pixelFormatType(), p, picture->width()));
        // Going row by row leaves out the padding: 1280 pixels of 2 bytes give 2560 visible bytes,
        // so with 2624 bytes per row the last 64 are not hashed. A plane without an address adds
        // nothing.
        for (int r = 0; base && r < rows; ++r)
            md5.addData(QByteArrayView(reinterpret_cast<const char*>(base + size_t(r) * rowBytes),
                                       qsizetype(visible)));
    }
    picture->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    return md5.result().toHex();
}

void QLNPullHashLog::run()
{
    pthread_setname_np(pthread_self(), "virtualout.md5");
    for (;;) {
        Slot* slot = nullptr;
        uint64_t overflow = 0;
        {
            std::unique_lock g(m_lock);
            m_wake.wait(g, [this] { return m_stop || m_tail != m_head; });
            // The stop flag is looked at only when the ring is empty, so what was queued before it
            // still gets written.
            if (m_tail == m_head) {
                m_file.flush();
                m_drained.notify_all();
                if (m_stop)
                    return;
                continue;
            }
            slot = &m_slots[m_tail % kSlots];
            // The count goes out with the next slot taken. "overflow 3" therefore follows that
            // slot's line and does not mark where in the stream the three pulls are missing.
            overflow = std::exchange(m_overflowPending, 0);
        }
        // Hashing and writing happen without the lock, so a pull is not held up by them.
        QByteArray line = QByteArray::number(qulonglong(slot->streamTime)) + ' ' +
                          (slot->preroll ? '1' : '0') + ' ' + pictureMD5(slot->picture) + ' ';
        if (slot->hasAudio)
            line += QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(slot->audio.data()),
                                                            qsizetype(slot->audioBytes)),
                                             QCryptographicHash::Md5)
                        .toHex();
        else
            line += '-';
        line += ' ';
        if (const auto tc = QLNTimeValue::timeValueWithTimecodeSampleBuffer(slot->timecode))
            line += QByteArray::number(tc->frameNumber());
        else
            line += '-';
        line += '\n';
        if (overflow)
            line += "overflow " + QByteArray::number(qulonglong(overflow)) + '\n';
        m_file.write(line);
        // The references must go before m_tail moves, because after that append may refill the
        // slot. It also frees the picture without waiting for the slot's next use.
        slot->picture.reset();
        slot->timecode.reset();
        bool drained = false;
        {
            std::lock_guard g(m_lock);
            ++m_tail;
            drained = m_tail == m_head;
        }
        if (drained) {
            m_file.flush();
            m_drained.notify_all();
        }
    }
}
