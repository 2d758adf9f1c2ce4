/*
 * Converts ancillary packets between SMPTE 436M bytes, QuickTime atoms, media samples and packet
 * objects. VANCPacketsWithCMSampleBuffer is the entry for samples: metadata goes to the 436M
 * parser, while caption samples are walked atom by atom and handed to
 * VANCPacketWithQuickTimeAtomBuffer. MXFDataPacketWithVANCPackets writes the same layout that
 * VANCPacketsWithMXFBuffer reads. Packets own a copy of their words and are shared as const, so
 * they outlive the buffer they were parsed from.
 */
#include "platform/captions/QLNVANCPacket.h"

#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNCaptionsError.h"

namespace
{

uint16_t readBE16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t readBE32(const uint8_t* p)
{
    // The casts come first because a byte promotes to a signed int, where 0x80 shifted left by 24
    // would not fit. The bounds are the caller's to check.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void appendBE16(QByteArray& out, uint16_t v)
{
    out.append(char(v >> 8)).append(char(v & 0xFF));
}
void appendBE32(QByteArray& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xFF));
}

bool is8BitCoding(uint8_t coding)
{
    return (coding >= 4 && coding <= 6) || (coding >= 10 && coding <= 12);
}

} // namespace

QLNVANCPacket::QLNVANCPacket(uint16_t lineNumber, uint8_t did, uint8_t sdid, QByteArray userData,
                             uint8_t wrappingType)
    : m_line(lineNumber), m_did(did), m_sdid(sdid), m_wrapping(wrappingType), m_data(std::move(userData))
{
    // The data count is a single byte when written, so 256 words would go out as a count of 0.
    // Longer data is cut silently here, whereas the atom and metadata functions refuse it
    // beforehand.
    if (m_data.size() > 255)
        m_data.truncate(255);
}

int QLNVANCPacket::packetType() const
{
    if (m_did == 0x61 && m_sdid == 0x02)
        return PacketTypeCEA608;
    if (m_did == 0x61 && m_sdid == 0x01)
        return PacketTypeCEA708;
    if (m_did == 0x43 && (m_sdid == 0x02 || m_sdid == 0x03))
        return PacketTypeOP47;
    if (m_did == 0x41 && m_sdid == 0x07)
        return PacketTypeSCTE104;
    return PacketTypeOther;
}

uint8_t QLNVANCPacket::checksum() const
{
    // The data count is part of the sum, and only the low 8 bits are kept: DID 0x61, SDID 0x01 and
    // the words 0x90 0x20 give 0x61 + 0x01 + 2 + 0xB0 = 0x114, so 0x14.
    uint32_t sum = m_did + m_sdid + uint32_t(m_data.size());
    for (char c : m_data)
        sum += uint8_t(c);
    return uint8_t(sum);
}

QList<QLNVANCPacketRef> QLNVANCPacket::VANCPacketsWithMXFBuffer(const uint8_t* buffer, size_t size,
                                                                FourCharCode bufferFormat, Error* error)
{
    Q_UNUSED(bufferFormat); // packets carry 8-bit words whatever the frame's pixel format
    QList<QLNVANCPacketRef> packets;
    auto truncated = [&](const QString& reason) {
        setError(error, Error::make(QLNCaptionsErrorDomain, QLNCaptionsErrorMalformedData,
                                    QStringLiteral("Invalid SMPTE 436M ancillary data"), reason));
        return packets;
    };
    if (!buffer || size < 2)
        return truncated(QStringLiteral("The data is shorter than its packet count."));
    const uint16_t count = readBE16(buffer);
    size_t at = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (size - at < 14)
            return truncated(QStringLiteral("Packet %1 of %2 is cut short.").arg(i + 1).arg(count));
        const uint16_t line = readBE16(buffer + at);
        const uint8_t wrapping = buffer[at + 2];
        const uint8_t coding = buffer[at + 3];
        const uint16_t sampleCount = readBE16(buffer + at + 4);
        const uint32_t arrayCount = readBE32(buffer + at + 6);
        const uint32_t elementSize = readBE32(buffer + at + 10);
        at += 14;
        // Multiplied in 64 bits, because two 32-bit fields of 0x10000 would wrap to 0 in 32 bits
        // and slip past the next check.
        const uint64_t arrayBytes = uint64_t(arrayCount) * elementSize;
        if (arrayBytes > size - at)
            return truncated(
                QStringLiteral("The payload of packet %1 of %2 runs past the data.").arg(i + 1).arg(count));
        const uint8_t* payload = buffer + at;
        // Moves on before the packet is judged, so that skipping it still leaves at on the next
        // entry.
        at += size_t(arrayBytes);
        // sampleCount counts the real words and arrayBytes includes the padding, hence the upper
        // limit. At least three words are needed for payload[2], the data count, to exist.
        if (elementSize != 1 || !is8BitCoding(coding) || sampleCount < 3 || sampleCount > arrayBytes)
            continue;
        const size_t dc = payload[2];
        if (3 + dc > sampleCount)
            continue;
        packets.append(std::make_shared<const QLNVANCPacket>(
            line, payload[0], payload[1], QByteArray(reinterpret_cast<const char*>(payload + 3), int(dc)),
            wrapping));
    }
    return packets;
}

QByteArray QLNVANCPacket::MXFDataPacketWithVANCPackets(const QList<QLNVANCPacketRef>& packets)
{
    QByteArray out;
    QList<QLNVANCPacketRef> kept;
    // Nulls are dropped before counting, as the count written first has to match the entries that
    // follow.
    for (const QLNVANCPacketRef& p : packets)
        if (p)
            kept.append(p);
    appendBE16(out, uint16_t(std::min<qsizetype>(kept.size(), 0xFFFF)));
    for (qsizetype i = 0; i < kept.size() && i < 0xFFFF; ++i) {
        const QLNVANCPacket& p = *kept[i];
        const uint16_t samples = uint16_t(3 + p.m_data.size() + 1);
        // Rounds up to a multiple of 4: 5 data words make 9 samples and a 12-byte array, so three
        // zeros follow. The unpadded sample count is written too, which lets a reader tell words
        // from padding.
        const uint32_t padded = (uint32_t(samples) + 3) & ~3u;
        appendBE16(out, p.m_line);
        out.append(char(p.m_wrapping)).append(char(kSampleCoding8BitLuma));
        appendBE16(out, samples);
        appendBE32(out, padded);
        appendBE32(out, 1);
        out.append(char(p.m_did)).append(char(p.m_sdid)).append(char(p.m_data.size())).append(p.m_data);
        out.append(char(p.checksum()));
        out.append(QByteArray(int(padded - samples), '\0'));
    }
    return out;
}

QLNVANCPacketRef QLNVANCPacket::appleMetadataVANCPacketWithData(const QByteArray& data, int lineNumber)
{
    if (data.isEmpty() || data.size() > 255 || lineNumber < 0 || lineNumber > 0xFFFF)
        return nullptr;
    return std::make_shared<const QLNVANCPacket>(uint16_t(lineNumber), kAppleMetadataDID, kAppleMetadataSDID,
                                                 data);
}

QLNVANCPacketRef QLNVANCPacket::VANCPacketWithQuickTimeAtomBuffer(const uint8_t* buffer, size_t size,
                                                                  int lineNumber)
{
    // The size field must match the whole buffer, so trailing bytes or a second atom are refused.
    // Size fields of 0 and 1 never match either, since at least 8 bytes are required.
    if (!buffer || size < 8 || readBE32(buffer) != size || lineNumber < 0 || lineNumber > 0xFFFF)
        return nullptr;
    const FourCharCode type = readBE32(buffer + 4);
    const QByteArray payload(reinterpret_cast<const char*>(buffer + 8), int(size - 8));
    if (payload.size() > 255)
        return nullptr;
    if (type == QLNCCUtilities::kCDPAtomType)
        return std::make_shared<const QLNVANCPacket>(uint16_t(lineNumber), 0x61, 0x01, payload);
    if (type == QLNCCUtilities::kCEA608Field1AtomType && payload.size() >= 2) {
        // SMPTE 334-1 CEA-608 words: field 1 flag with the line offset, then the pair.
        QByteArray words;
        words.append(char(0x80 | (lineNumber & 0x1F))).append(payload.left(2));
        return std::make_shared<const QLNVANCPacket>(uint16_t(lineNumber), 0x61, 0x02, words);
    }
    // The atom travels with its 8-byte header here, so its payload may hold at most 247 bytes: one
    // of 250 passes the check above but makes 258 in total and gives null.
    return appleMetadataVANCPacketWithData(QByteArray(reinterpret_cast<const char*>(buffer), int(size)),
                                           lineNumber);
}

QList<QLNVANCPacketRef> QLNVANCPacket::VANCPacketsWithCMSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    QList<QLNVANCPacketRef> packets;
    if (!sampleBuffer || !sampleBuffer->formatDescription())
        return packets;
    const FormatDescription& format = *sampleBuffer->formatDescription();
    const QByteArray bytes = QLNCCUtilities::sampleBytes(sampleBuffer);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    // No error is passed in, so a truncated element shows up merely as a shorter list.
    if (format.mediaType() == kCMMediaType_Metadata && format.mediaSubType() == fourCC("VANC"))
        return VANCPacketsWithMXFBuffer(p, size_t(bytes.size()), kCMVideoCodecType_422YpCbCr8);
    if (format.mediaType() != kCMMediaType_ClosedCaption)
        return packets;
    for (size_t at = 0; at + 8 <= size_t(bytes.size());) {
        const size_t atomSize = readBE32(p + at);
        // An atom size below 8 would not clear its own header, and 0 would keep the loop in place
        // forever. Packets found before a bad size are kept.
        if (atomSize < 8 || atomSize > size_t(bytes.size()) - at)
            break;
        const FourCharCode type = readBE32(p + at + 4);
        // Filtered here because VANCPacketWithQuickTimeAtomBuffer would turn other atom types into
        // Apple-metadata packets.
        if (type == QLNCCUtilities::kCDPAtomType || type == QLNCCUtilities::kCEA608Field1AtomType) {
            if (QLNVANCPacketRef packet =
                    VANCPacketWithQuickTimeAtomBuffer(p + at, atomSize, kDefaultCaptionLine))
                packets.append(packet);
        }
        at += atomSize;
    }
    return packets;
}
