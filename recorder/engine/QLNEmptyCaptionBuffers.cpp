/*
 * Makes empty caption samples from a cached template instead of building a packet for each frame.
 * A change of caption type or frame duration rebuilds the template and checks its layout; after
 * that each call copies the bytes, writes the counter and corrects the checksum. If the layout is
 * not recognised or the pool gives no memory, the caption utilities build the sample.
 */
#include "recorder/engine/QLNEmptyCaptionBuffers.h"

#include <cstring>

#include "platform/captions/QLNCCUtilities.h"

namespace
{

SampleBufferRef makeWithUtilities(bool cea608, const MediaTime& pts, const MediaTime& frameDuration,
                                  uint16_t counter)
{
    return cea608 ? QLNCCUtilities::createEmptyCEA608SampleBufferWithPTS(pts, frameDuration, counter)
                  : QLNCCUtilities::createEmptyCEA708SampleBufferWithPTS(pts, frameDuration, counter);
}

// Caption distribution packet: 0x96 0x69, length, rate, flags, counter (2), sections, then the
// footer 0x74, counter (2), checksum.
constexpr int kAtomHeader = 8;
constexpr int kHeaderCounter = 5;
constexpr int kFooterLength = 4;

} // namespace

void QLNEmptyCaptionBuffers::rebuild(bool cea608, const MediaTime& frameDuration)
{
    m_cea608 = cea608;
    m_frameDuration = frameDuration;
    // Set first, so that each early return below leaves the template marked as unusable.
    m_packetOffset = -2;
    const SampleBufferRef sample = makeWithUtilities(cea608, kCMTimeZero, frameDuration, 0);
    m_bytes = QLNCCUtilities::sampleBytes(sample);
    m_format = sample ? sample->formatDescription() : nullptr;
    if (!sample || m_bytes.isEmpty())
        return;
    if (cea608) {
        m_packetOffset = -1;
        return;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(m_bytes.constData());
    const int n = int(m_bytes.size()) - kAtomHeader;
    // 11 is the smallest packet: seven bytes up to the end of the header's counter and four of
    // footer.
    if (n < 11 || std::memcmp(b + 4, "ccdp", 4) != 0)
        return;
    const uint8_t* p = b + kAtomHeader;
    // The template was made with counter 0, so both copies must read zero. This confirms the
    // offsets before make() writes to them.
    if (p[0] != 0x96 || p[1] != 0x69 || p[2] != n || p[n - kFooterLength] != 0x74 || p[kHeaderCounter] != 0 ||
        p[kHeaderCounter + 1] != 0 || p[n - 3] != 0 || p[n - 2] != 0)
        return;
    m_packetOffset = kAtomHeader;
}

SampleBufferRef QLNEmptyCaptionBuffers::make(bool cea608, const MediaTime& pts,
                                             const MediaTime& frameDuration, uint16_t sequenceCounter)
{
    if (m_packetOffset == -2 || cea608 != m_cea608 || compare(frameDuration, m_frameDuration) != 0)
        rebuild(cea608, frameDuration);
    if (m_packetOffset == -2)
        return makeWithUtilities(cea608, pts, frameDuration, sequenceCounter);
    const size_t length = size_t(m_bytes.size());
    BlockBufferRef block = m_memory.createBlockBuffer(length);
    uint8_t* data = block ? block->contiguousData() : nullptr;
    if (!data)
        return makeWithUtilities(cea608, pts, frameDuration, sequenceCounter);
    std::memcpy(data, m_bytes.constData(), length);
    if (m_packetOffset >= 0) {
        uint8_t* p = data + m_packetOffset;
        const size_t n = length - size_t(m_packetOffset);
        const auto hi = uint8_t(sequenceCounter >> 8), lo = uint8_t(sequenceCounter & 0xFF);
        // The counter is big-endian and stands in header and footer, which must agree: 0x0102 is
        // written as 1, 2 in both.
        p[kHeaderCounter] = hi;
        p[kHeaderCounter + 1] = lo;
        p[n - 3] = hi;
        p[n - 2] = lo;
        uint8_t sum = 0;
        // Sums all but the last byte, after the counters are in place. The checksum then brings
        // the packet's total to 0 modulo 256: a sum of 0xF4 gives 0x0C.
        for (size_t i = 0; i + 1 < n; ++i)
            sum = uint8_t(sum + p[i]);
        p[n - 1] = uint8_t(-sum);
    }
    const SampleTimingInfo timing{frameDuration, pts, MediaTime::invalid()};
    return SampleBuffer::createReady(block, m_format, 1, {timing}, {length});
}
