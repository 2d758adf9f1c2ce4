#pragma once
// One ancillary-data packet (SMPTE 291) of a video frame: the line it sits on, its DID and SDID,
// and its user data words, 8 bits each. Made from a frame's ancillary-data or caption sample,
// from SMPTE 436M ANC data (the MXF data element), from a QuickTime caption atom, or from
// QuickTime timed-metadata bytes; packed back into one SMPTE 436M data packet.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/media/SampleBuffer.h"

class QLNVANCPacket;
using QLNVANCPacketRef = std::shared_ptr<const QLNVANCPacket>;

class QLNVANCPacket
{
public:
    enum PacketType : int {
        PacketTypeOther = 0,
        PacketTypeCEA608 = 1,  // DID 0x61 SDID 0x02 (SMPTE 334-1)
        PacketTypeCEA708 = 2,  // DID 0x61 SDID 0x01: one CDP
        PacketTypeOP47 = 3,    // DID 0x43 SDID 0x02/0x03 (subtitling distribution packet)
        PacketTypeSCTE104 = 4, // DID 0x41 SDID 0x07 (SCTE 104 trigger)
    };
    // SMPTE 436M wrapping types and the 8-bit sample coding this layer reads and writes.
    enum WrappingType : uint8_t { VANCFrame = 1, VANCField1 = 2, VANCField2 = 3, VANCProgressive = 4 };
    static constexpr uint8_t kSampleCoding8BitLuma = 4;
    // QuickTime timed-metadata bytes travel in a user-application packet (SMPTE 291 type 2).
    static constexpr uint8_t kAppleMetadataDID = 0x52;
    static constexpr uint8_t kAppleMetadataSDID = 0x01;
    static constexpr int kDefaultCaptionLine = 9;

    QLNVANCPacket(uint16_t lineNumber, uint8_t did, uint8_t sdid, QByteArray userData,
                  uint8_t wrappingType = VANCFrame);

    uint16_t lineNumber() const { return m_line; }
    uint8_t DID() const { return m_did; }
    uint8_t SDID() const { return m_sdid; }
    uint8_t wrappingType() const { return m_wrapping; }
    // The user data words (at most 255).
    const QByteArray& userData() const { return m_data; }
    int packetType() const;
    // The 8-bit checksum of the packet's words (DID, SDID, DC, UDW) as 8-bit coding keeps it.
    uint8_t checksum() const;

    // The packets of a frame's ancillary data: a 'meta'/'VANC' sample holds one SMPTE 436M data
    // packet; a 'c708' caption sample gives its CDP as one CEA-708 packet and a 'c608' sample
    // first field 1 pair as a CEA-608 packet, on line 9. Empty for anything else.
    static QList<QLNVANCPacketRef> VANCPacketsWithCMSampleBuffer(const SampleBufferRef& sampleBuffer);
    // The ANC packets of one SMPTE 436M data element (16-bit packet count, then per packet line,
    // wrapping type, sample coding, sample count and a padded byte array). bufferFormat is the
    // frame's pixel format ('2vuy'); packets in 10-bit or colour-difference-only codings, or with
    // fewer than 3 header words, are skipped. A truncated element gives the packets before it and
    // an error.
    static QList<QLNVANCPacketRef> VANCPacketsWithMXFBuffer(const uint8_t* buffer, size_t size,
                                                            FourCharCode bufferFormat,
                                                            Error* error = nullptr);
    // A QuickTime caption atom ('ccdp' → CEA-708, 'cdat' → CEA-608) or any other atom as an
    // Apple-metadata packet, on that line; none when the buffer is not one whole atom or its
    // payload does not fit 255 words.
    static QLNVANCPacketRef VANCPacketWithQuickTimeAtomBuffer(const uint8_t* buffer, size_t size,
                                                              int lineNumber);
    // The bytes as one Apple-metadata packet on that line; none when empty or over 255 bytes.
    static QLNVANCPacketRef appleMetadataVANCPacketWithData(const QByteArray& data, int lineNumber);
    // The packets as one SMPTE 436M data element (8-bit coding, arrays padded to 4 bytes).
    static QByteArray MXFDataPacketWithVANCPackets(const QList<QLNVANCPacketRef>& packets);

private:
    uint16_t m_line;
    uint8_t m_did;
    uint8_t m_sdid;
    uint8_t m_wrapping;
    QByteArray m_data;
};

Q_DECLARE_METATYPE(QLNVANCPacketRef)
