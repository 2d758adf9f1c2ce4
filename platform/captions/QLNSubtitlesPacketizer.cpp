/*
 * Supplies one caption sample per request, as CEA-608 pairs or OP-47 teletext packets. A request
 * picks the live record or the one timed for that moment and hands it to the encoder of the
 * current mode. In CEA-608 mode a change of record queues the caption's pairs, and each call sends
 * one, so requests must come once per frame and in order. In OP-47 mode each sample is built from
 * the full text. One lock guards the records, the mode and the sending state; methods ending in
 * Locked expect it to be held.
 */
#include "platform/captions/QLNSubtitlesPacketizer.h"

#include <algorithm>

#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNCEA608Encoder.h"
#include "platform/captions/QLNTeletextEncoder.h"

namespace
{

// Any value other than OP-47, unknown ones included, counts as CEA-608.
int validMode(int mode)
{
    return mode == QLNSubtitlesPacketizer::SubtitleModeOP47 ? mode
                                                            : int(QLNSubtitlesPacketizer::SubtitleModeCEA608);
}

} // namespace

QLNSubtitlesPacketizer::QLNSubtitlesPacketizer(int subtitleMode, bool isHD)
    : m_mode(validMode(subtitleMode)), m_isHD(isHD)
{
}

int QLNSubtitlesPacketizer::subtitleMode() const
{
    std::lock_guard lock(m_lock);
    return m_mode;
}

void QLNSubtitlesPacketizer::setSubtitleMode(int subtitleMode)
{
    std::lock_guard lock(m_lock);
    // Setting the mode already in use must not reset the state, or a caption partly sent would
    // start again.
    if (validMode(subtitleMode) == m_mode)
        return;
    m_mode = validMode(subtitleMode);
    // A new encoding starts from a clean screen.
    m_current.reset();
    // With this false, the next sample handles its record as new, so a caption still due is sent
    // again in the new encoding.
    m_started = false;
    m_shownOnScreen = false;
    m_pairs.clear();
}

bool QLNSubtitlesPacketizer::isHD() const
{
    std::lock_guard lock(m_lock);
    return m_isHD;
}

void QLNSubtitlesPacketizer::setIsHD(bool isHD)
{
    std::lock_guard lock(m_lock);
    m_isHD = isHD;
}

void QLNSubtitlesPacketizer::setSubtitleRecords(const QList<QLNSubtitleRecordRef>& records)
{
    {
        // The inner scope releases the lock before addSubtitleRecords() takes it itself.
        std::lock_guard lock(m_lock);
        m_records.clear();
    }
    addSubtitleRecords(records);
}

void QLNSubtitlesPacketizer::addSubtitleRecords(const QList<QLNSubtitleRecordRef>& records)
{
    std::lock_guard lock(m_lock);
    for (const QLNSubtitleRecordRef& r : records)
        if (r)
            m_records.append(r);
    // recordForTimeLocked() does a binary search by start time and needs this order. A stable sort
    // keeps records with equal starts in the order they were added.
    std::stable_sort(m_records.begin(), m_records.end(),
                     [](const QLNSubtitleRecordRef& a, const QLNSubtitleRecordRef& b) {
                         return a->startTimeInSeconds() < b->startTimeInSeconds();
                     });
}

void QLNSubtitlesPacketizer::deleteSubtitleRecords()
{
    std::lock_guard lock(m_lock);
    m_records.clear();
}

QList<QLNSubtitleRecordRef> QLNSubtitlesPacketizer::subtitleRecords() const
{
    std::lock_guard lock(m_lock);
    return m_records;
}

// Where records overlap, the one that started last wins. With A shown from 1 to 10 s and B from 3
// to 5 s, time 4 gives B; at 6 the search steps back over B, which has ended, and finds A. Of two
// with the same start, the one added later wins.
QLNSubtitleRecordRef QLNSubtitlesPacketizer::recordForTimeLocked(double seconds) const
{
    // Sorted by start: the records that started by then are before the first later start.
    auto end =
        std::upper_bound(m_records.begin(), m_records.end(), seconds,
                         [](double t, const QLNSubtitleRecordRef& r) { return t < r->startTimeInSeconds(); });
    for (auto it = end; it != m_records.begin();) {
        --it;
        if ((*it)->isShownAtTime(seconds))
            return *it;
    }
    return nullptr;
}

QLNSubtitleRecordRef QLNSubtitlesPacketizer::subtitleForTime(double seconds) const
{
    std::lock_guard lock(m_lock);
    return recordForTimeLocked(seconds);
}

void QLNSubtitlesPacketizer::setLiveSubtitleRecordToDisplay(const QLNSubtitleRecordRef& record)
{
    std::lock_guard lock(m_lock);
    // While this is set, samples take m_liveRecord in place of the timed list, and a null record
    // means that nothing is shown.
    m_live = true;
    m_liveRecord = record;
}

SampleBufferRef QLNSubtitlesPacketizer::copyNextSubtitleSampleBufferAtPTS(const MediaTime& pts,
                                                                          const MediaTime& frameDuration)
{
    std::lock_guard lock(m_lock);
    QLNSubtitleRecordRef record =
        m_live ? m_liveRecord : (pts.isNumeric() ? recordForTimeLocked(pts.seconds()) : nullptr);
    return m_mode == SubtitleModeOP47 ? nextOP47SampleLocked(record, pts, frameDuration)
                                      : nextCEA608SampleLocked(record, pts, frameDuration);
}

SampleBufferRef QLNSubtitlesPacketizer::nextCEA608SampleLocked(const QLNSubtitleRecordRef& record,
                                                               const MediaTime& pts,
                                                               const MediaTime& frameDuration)
{
    // Records are compared by pointer, not by text, so a different record object with the same
    // text is sent again. m_started makes the first sample count as a change even when its record
    // is null.
    if (!m_started || record != m_current) {
        m_started = true;
        m_current = record;
        // A new caption replaces what is still queued: pop-on swaps it in with its last pair.
        m_pairs = record ? QLNCEA608Encoder::popOnPairs(record->attributedString()) : QList<uint16_t>();
        // A caption stays on screen until it is erased, so the end of a record queues the erase
        // pairs. A record whose text gives no pairs does the same.
        if (m_pairs.isEmpty() && m_shownOnScreen)
            m_pairs = QLNCEA608Encoder::erasePairs();
        // Testing record keeps the erase pairs queued for a null record from counting as a
        // caption.
        m_shownOnScreen = !m_pairs.isEmpty() && record;
    }
    // Once the queue is empty, null pairs keep a sample going out for each frame.
    const uint16_t pair = m_pairs.isEmpty() ? QLNCEA608Encoder::kNullPair : m_pairs.takeFirst();
    QByteArray bytes;
    bytes.append(char(pair >> 8)).append(char(pair & 0xFF));
    if (!m_isHD)
        return QLNCCUtilities::createCaptionSampleBuffer(
            kCMClosedCaptionFormatType_CEA608,
            QLNCCUtilities::atom(QLNCCUtilities::kCEA608Field1AtomType, bytes), pts, frameDuration);
    // 0xFC is the five marker bits, cc_valid 1 and type 0, which marks a CEA-608 field 1 pair. The
    // triplet is these three bytes.
    const QByteArray triplets = QByteArray(1, char(0xFC)) + bytes;
    const QByteArray cdp = QLNCCUtilities::cdpWithTriplets(triplets, frameDuration, m_counter++);
    return QLNCCUtilities::createCaptionSampleBuffer(kCMClosedCaptionFormatType_CEA708,
                                                     QLNCCUtilities::atom(QLNCCUtilities::kCDPAtomType, cdp),
                                                     pts, frameDuration);
}

SampleBufferRef QLNSubtitlesPacketizer::nextOP47SampleLocked(const QLNSubtitleRecordRef& record,
                                                             const MediaTime& pts,
                                                             const MediaTime& frameDuration)
{
    // This must be worked out before m_current is overwritten below.
    const bool changed = !m_started || record != m_current;
    m_started = true;
    m_current = record;
    // A null record gives no lines, yet a packet is still built and sent for the frame.
    const QStringList lines =
        record ? QLNCEA608Encoder::layoutText(record->attributedString(), QLNTeletextEncoder::kColumns,
                                              QLNTeletextEncoder::kMaxRows)
               : QStringList();
    const QByteArray sdp = QLNTeletextEncoder::subtitlingDistributionPacket(
        QLNTeletextEncoder::pagePackets(lines, changed), m_counter++);
    // Created on the first call and shared by all later samples.
    static const FormatDescriptionRef format =
        FormatDescription::create(kCMMediaType_Subtitle, kOP47SubtitleFormatType);
    BlockBufferRef block = BlockBuffer::createWithData(sdp);
    if (!block)
        return nullptr;
    // The invalid decode time says that samples are decoded in presentation order.
    SampleTimingInfo timing{frameDuration, pts, MediaTime::invalid()};
    return SampleBuffer::createReady(block, format, 1, {timing}, {size_t(sdp.size())});
}
