#pragma once
// A caption distribution packet (CDP, SMPTE 334-2): identifier 0x9669, length, frame-rate
// byte, flags, 16-bit sequence counter, the optional time code (0x71), caption data (0x72) and
// service information (0x73) sections, and the footer (0x74: counter, checksum). The checksum
// makes all bytes of the packet sum to 0 modulo 256.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/media/MediaTime.h"

class QLNCaptionDistributionPacket
{
public:
    static constexpr uint16_t kIdentifier = 0x9669;
    static constexpr uint8_t kTimeCodeSectionID = 0x71;
    static constexpr uint8_t kCCDataSectionID = 0x72;
    static constexpr uint8_t kServiceInfoSectionID = 0x73;
    static constexpr uint8_t kFooterID = 0x74;
    // Header flags.
    static constexpr uint8_t kFlagTimeCodePresent = 0x80;
    static constexpr uint8_t kFlagCCDataPresent = 0x40;
    static constexpr uint8_t kFlagServiceInfoPresent = 0x20;
    static constexpr uint8_t kFlagCaptionServiceActive = 0x02;
    static constexpr uint8_t kFlagReserved = 0x01;
    // A DTVCC padding triplet (cc_valid 0, type 2), used to fill unused triplet slots.
    static constexpr uint8_t kPaddingTriplet[3] = {0xFA, 0x00, 0x00};

    // cdp_frame_rate code (1 = 23.976 ... 8 = 60) of the table rate nearest to the duration's
    // rate; 4 (29.97) for an invalid or non-positive duration.
    static uint8_t frameRateCodeForFrameDuration(const MediaTime& frameDuration);
    // The triplets one frame carries at that rate: 600 per second over the frame rate
    // (20 at 29.97, 25 at 24, 24 at 25, 12 at 50, 10 at 60), 1 to 31.
    static int ccCountForFrameDuration(const MediaTime& frameDuration);
    // The largest packet this layer builds for that rate (all sections, 15 services).
    static size_t maxPacketSizeForFrameDuration(const MediaTime& frameDuration);

    uint8_t frameRateCode = 4;
    // Service-active and reserved bits; the presence bits are set from the sections on build.
    uint8_t flags = kFlagCaptionServiceActive | kFlagReserved;
    uint16_t sequenceCounter = 0;
    std::optional<QByteArray> timeCode;    // the 4 bytes after 0x71
    QByteArray ccData;                     // cc_count triplets (marker/valid/type, byte 1, byte 2)
    std::optional<QByteArray> serviceInfo; // the 0x73 section after its identifier

    int ccCount() const { return int(ccData.size() / 3); }

    // The packet's bytes with its length and checksum; empty when a section is too long
    // (more than 31 triplets, a packet over 255 bytes).
    QByteArray build() const;
    // Parses one packet at the start of data (trailing bytes are ignored). Fails with a clear
    // error on a wrong identifier, a length past the data, a bad checksum, a section that does
    // not fit, or a footer whose counter differs from the header's.
    static std::optional<QLNCaptionDistributionPacket> parse(const uint8_t* data, size_t size,
                                                             Error* error = nullptr);
    static std::optional<QLNCaptionDistributionPacket> parse(const QByteArray& data, Error* error = nullptr)
    {
        return parse(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), error);
    }
};
