/*
 * Builds and parses caption distribution packets, and derives the rate code, triplet count and
 * largest packet size from a frame duration. build() writes the sections in a fixed order, then
 * the length, which needs the final size, and last the checksum, which covers the length byte too.
 * parse() checks identifier, length and checksum before it walks the sections, and the walk stays
 * within the stated length. Time code and service information are held without their identifier
 * byte, in the form build() appends.
 */
#include "platform/captions/QLNCaptionDistributionPacket.h"

#include <algorithm>
#include <cmath>

#include "platform/captions/QLNCaptionsError.h"

namespace
{

struct RateEntry {
    uint8_t code;
    double fps;
};
// The 1001 denominators keep 30000/1001 distinct from 30 when the nearest entry is chosen.
constexpr RateEntry kRates[] = {{1, 24000.0 / 1001.0}, {2, 24.0}, {3, 25.0},
                                {4, 30000.0 / 1001.0}, {5, 30.0}, {6, 50.0},
                                {7, 60000.0 / 1001.0}, {8, 60.0}};

// Frames per second of a frame duration, or 0 when it has none.
double framesPerSecond(const MediaTime& frameDuration)
{
    // Refusing a value of 0 here keeps the division below defined. A duration of 1001/30000 gives
    // 30000 / 1001, about 29.97.
    if (!frameDuration.isNumeric() || frameDuration.value <= 0)
        return 0.0;
    return double(frameDuration.timescale) / double(frameDuration.value);
}

// parse() discards the false result: it calls this on its own or left of a comma operator, so the
// error is set first and std::nullopt is returned.
bool fail(Error* error, int code, const QString& reason)
{
    setError(error, Error::make(QLNCaptionsErrorDomain, code,
                                QStringLiteral("Invalid caption distribution packet"), reason));
    return false;
}

} // namespace

uint8_t QLNCaptionDistributionPacket::frameRateCodeForFrameDuration(const MediaTime& frameDuration)
{
    const double fps = framesPerSecond(frameDuration);
    if (fps <= 0.0)
        return 4;
    uint8_t best = 4;
    double bestDistance = INFINITY;
    for (const RateEntry& e : kRates) {
        const double d = std::fabs(e.fps - fps);
        // The strict comparison keeps the earlier entry on a tie. A duration of 1/48 gives 48 fps,
        // 2 away from 50 and 12 away from 60, so code 6 is chosen.
        if (d < bestDistance) {
            bestDistance = d;
            best = e.code;
        }
    }
    return best;
}

int QLNCaptionDistributionPacket::ccCountForFrameDuration(const MediaTime& frameDuration)
{
    double fps = framesPerSecond(frameDuration);
    if (fps <= 0.0)
        fps = 30000.0 / 1001.0;
    // At 24000/1001 fps the quotient 25.025 rounds to 25. The upper bound is what the section's
    // five-bit count can hold, so 10 fps gives 31 and not 60.
    const long count = std::lround(600.0 / fps);
    return int(std::clamp<long>(count, 1, 31));
}

size_t QLNCaptionDistributionPacket::maxPacketSizeForFrameDuration(const MediaTime& frameDuration)
{
    // header 7, time code 5, caption data 2 + 3n, service info 2 + 7 x 15, footer 4
    return 7 + 5 + 2 + 3 * size_t(ccCountForFrameDuration(frameDuration)) + 2 + 7 * 15 + 4;
}

QByteArray QLNCaptionDistributionPacket::build() const
{
    // The triplet count and the fixed time code size are all a reader has to find the next
    // section, so a partial triplet or a time code of another length builds nothing.
    if (ccData.size() % 3 != 0 || ccCount() > 31 || (timeCode && timeCode->size() != 4))
        return {};
    QByteArray p;
    p.reserve(int(7 + 5 + 2 + ccData.size() + (serviceInfo ? serviceInfo->size() + 1 : 0) + 4));
    // Presence bits left over in flags, for example from a parsed packet whose sections were
    // changed since, are cleared and worked out again. The other bits pass through.
    uint8_t f = flags & uint8_t(~(kFlagTimeCodePresent | kFlagCCDataPresent | kFlagServiceInfoPresent));
    if (timeCode)
        f |= kFlagTimeCodePresent;
    if (!ccData.isEmpty())
        f |= kFlagCCDataPresent;
    if (serviceInfo)
        f |= kFlagServiceInfoPresent;
    // The zero byte holds the place of the length.
    p.append(char(kIdentifier >> 8)).append(char(kIdentifier & 0xFF)).append('\0');
    p.append(char((frameRateCode << 4) | 0x0F)).append(char(f));
    p.append(char(sequenceCounter >> 8)).append(char(sequenceCounter & 0xFF));
    if (timeCode)
        p.append(char(kTimeCodeSectionID)).append(*timeCode);
    // Empty ccData writes no section, not one with a count of 0. The count sits in the low five
    // bits below three set bits: 20 triplets give 0xF4.
    if (!ccData.isEmpty())
        p.append(char(kCCDataSectionID)).append(char(0xE0 | ccCount())).append(ccData);
    if (serviceInfo)
        p.append(char(kServiceInfoSectionID)).append(*serviceInfo);
    p.append(char(kFooterID)).append(char(sequenceCounter >> 8)).append(char(sequenceCounter & 0xFF));
    // The checksum's place must exist before the size is taken, since the length counts it.
    p.append('\0');
    if (p.size() > 255)
        return {};
    p[2] = char(p.size());
    uint8_t sum = 0;
    for (int i = 0; i < p.size() - 1; ++i)
        sum = uint8_t(sum + uint8_t(p[i]));
    // If the other bytes sum to 0xA3, the checksum is 0x5D, and the total is 0x100, which is 0
    // modulo 256.
    p[p.size() - 1] = char(uint8_t(-sum));
    return p;
}

std::optional<QLNCaptionDistributionPacket> QLNCaptionDistributionPacket::parse(const uint8_t* data,
                                                                                size_t size, Error* error)
{
    // 11 is the 7-byte header plus the 4-byte footer, so the fixed header reads below stay in
    // range.
    if (!data || size < 11) {
        fail(error, QLNCaptionsErrorMalformedData,
             QStringLiteral("The packet is shorter than its header and footer."));
        return std::nullopt;
    }
    if (((data[0] << 8) | data[1]) != kIdentifier) {
        fail(error, QLNCaptionsErrorMalformedData, QStringLiteral("The packet does not start with 0x9669."));
        return std::nullopt;
    }
    const size_t length = data[2];
    if (length < 11 || length > size) {
        fail(error, QLNCaptionsErrorMalformedData,
             QStringLiteral("The packet length %1 does not fit the %2 bytes given.").arg(length).arg(size));
        return std::nullopt;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = uint8_t(sum + data[i]);
    if (sum != 0) {
        fail(error, QLNCaptionsErrorChecksum,
             QStringLiteral("The packet checksum does not match its bytes."));
        return std::nullopt;
    }
    QLNCaptionDistributionPacket p;
    p.frameRateCode = data[3] >> 4;
    p.flags = data[4];
    p.sequenceCounter = uint16_t((data[5] << 8) | data[6]);
    auto bytes = [&](size_t at, size_t n) {
        return QByteArray(reinterpret_cast<const char*>(data + at), int(n));
    };
    size_t v = 7;
    bool footer = false;
    // Each pass moves v on by at least 2, so the walk ends. The identifier bytes decide which
    // sections are read; the header's presence bits are only stored. If a section occurs twice,
    // the later one replaces the earlier.
    while (v < length && !footer) {
        const uint8_t id = data[v];
        size_t sectionSize = 0;
        switch (id) {
        case kTimeCodeSectionID:
            sectionSize = 5;
            break;
        case kCCDataSectionID:
        case kServiceInfoSectionID:
            // The count byte must lie inside the packet before it can give the section's size.
            if (v + 1 >= length)
                return fail(error, QLNCaptionsErrorMalformedData,
                            QStringLiteral("A section runs past the packet.")),
                       std::nullopt;
            sectionSize = id == kCCDataSectionID ? 2 + 3 * size_t(data[v + 1] & 0x1F)
                                                 : 2 + 7 * size_t(data[v + 1] & 0x0F);
            break;
        case kFooterID:
            sectionSize = 4;
            break;
        default:
            // Future sections (0x75-0xEF) carry their length in the next byte.
            if (v + 1 >= length || data[v + 1] == 0)
                return fail(error, QLNCaptionsErrorMalformedData,
                            QStringLiteral("Unknown section 0x%1 without a length.")
                                .arg(id, 2, 16, QLatin1Char('0'))),
                       std::nullopt;
            sectionSize = 2 + size_t(data[v + 1]);
            break;
        }
        // The copies and the footer reads below rely on this check.
        if (v + sectionSize > length)
            return fail(
                       error, QLNCaptionsErrorMalformedData,
                       QStringLiteral("Section 0x%1 runs past the packet.").arg(id, 2, 16, QLatin1Char('0'))),
                   std::nullopt;
        switch (id) {
        case kTimeCodeSectionID:
            p.timeCode = bytes(v + 1, 4);
            break;
        case kCCDataSectionID:
            // The count byte is left out here because build() works it out again, while
            // serviceInfo below keeps its own.
            p.ccData = bytes(v + 2, sectionSize - 2);
            break;
        case kServiceInfoSectionID:
            p.serviceInfo = bytes(v + 1, sectionSize - 1);
            break;
        case kFooterID:
            if (uint16_t((data[v + 1] << 8) | data[v + 2]) != p.sequenceCounter)
                return fail(error, QLNCaptionsErrorMalformedData,
                            QStringLiteral("The footer's sequence counter differs from the header's.")),
                       std::nullopt;
            footer = true;
            break;
        default:
            break;
        }
        v += sectionSize;
    }
    // Bytes between the footer and the stated length are an error.
    if (!footer || v != length) {
        fail(error, QLNCaptionsErrorMalformedData, QStringLiteral("The packet has no footer at its end."));
        return std::nullopt;
    }
    return p;
}
