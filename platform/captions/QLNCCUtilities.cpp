/*
 * Converts closed captions between caption sample buffers, CEA-608 byte pairs and the A/53 data
 * inside H.264 or MPEG-2 video. Three-byte triplets, a head byte and two data bytes, are the
 * common form: the sample reader and the two video parsers append them to a QByteArray, and
 * joining, splitting and conforming work on those bytes. On the way out cdpWithTriplets fits them
 * to the frame rate, atom wraps the packet and createCaptionSampleBuffer adds format and timing.
 * Nothing but constant function-local statics outlives a call, so CDP sequence counters are not
 * remembered here.
 */
#include "platform/captions/QLNCCUtilities.h"

#include <algorithm>
#include <cstring>

#include "platform/captions/QLNCaptionDistributionPacket.h"

namespace
{

// Any subtype other than CEA-608 gets the CEA-708 description. The statics are built on the first
// call, and C++ makes that initialization happen once even when threads race.
FormatDescriptionRef captionDescription(FourCharCode subtype)
{
    // Descriptions are immutable and shared by every sample of the subtype.
    static const FormatDescriptionRef c608 =
        FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA608);
    static const FormatDescriptionRef c708 =
        FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA708);
    return subtype == kCMClosedCaptionFormatType_CEA608 ? c608 : c708;
}

uint32_t readBigEndian32(const uint8_t* p)
{
    // The casts come before the shifts because a byte promoted to int and shifted left by 24 could
    // reach the sign bit. The caller must guarantee four readable bytes.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool isCEA608Triplet(uint8_t head)
{
    // The low two bits are the caption type: 0 and 1 are CEA-608 fields 1 and 2, while 2 and 3 are
    // DTVCC. So 0xFC and 0xFD pass here, 0xFE and 0xFF do not.
    return (head & 0x03) < 2;
}
bool isValidTriplet(uint8_t head)
{
    // Bit 2 is the valid flag: 0xFC has it set, 0xF8 is the same type with it clear.
    return head & 0x04;
}

// The triplets in CDP order (CEA-608 before DTVCC), cut to capacity: triplets marked not valid
// go first, then the last ones.
QByteArray fitTriplets(const QByteArray& triplets, int capacity)
{
    QByteArray cea608, dtvcc;
    int count = int(triplets.size() / 3);
    // Splitting into two lists and joining them again keeps the incoming order within each kind,
    // which DTVCC needs because its packets run across triplets.
    for (int i = 0; i < count; ++i)
        (isCEA608Triplet(uint8_t(triplets[3 * i])) ? cea608 : dtvcc).append(triplets.mid(3 * i, 3));
    QByteArray all = cea608 + dtvcc;
    // Triplets that are not valid are removed only when there are too many. With heads FC, FA, FE,
    // FF and a capacity of 2, FA goes first as not valid, then FF is cut from the end, leaving FC
    // and FE.
    if (all.size() / 3 > capacity) {
        QByteArray valid;
        for (int i = 0; i < all.size() / 3; ++i)
            if (isValidTriplet(uint8_t(all[3 * i])))
                valid.append(all.mid(3 * i, 3));
        all = valid.left(3 * capacity);
    }
    // Also runs after the cut above, since removing the triplets that are not valid can leave
    // fewer than capacity. The result therefore has at least capacity triplets, and exactly that
    // many when capacity is not negative.
    while (all.size() / 3 < capacity)
        all.append(reinterpret_cast<const char*>(QLNCaptionDistributionPacket::kPaddingTriplet), 3);
    return all;
}

QByteArray pairsFromTriplets(const QByteArray& triplets, int field)
{
    QByteArray pairs;
    for (int i = 0; i + 2 < triplets.size(); i += 3) {
        const uint8_t head = uint8_t(triplets[i]);
        // Field is the caption type to match, 0 or 1, not a field number counted from 1. For the
        // triplet FC 94 20, field 0 yields the pair 94 20 and field 1 yields nothing.
        if (isValidTriplet(head) && (head & 0x03) == field)
            pairs.append(triplets.mid(i + 1, 2));
    }
    return pairs;
}

QByteArray cea608Atoms(const QByteArray& field1, const QByteArray& field2)
{
    // The field 1 atom is written even without data, holding one null pair, so the result is never
    // empty and createCaptionSampleBuffer does not reject it. A sample with only field 2 data thus
    // still starts with a field 1 atom.
    QByteArray out = QLNCCUtilities::atom(QLNCCUtilities::kCEA608Field1AtomType,
                                          field1.isEmpty() ? QByteArray("\x80\x80", 2) : field1);
    if (!field2.isEmpty())
        out += QLNCCUtilities::atom(QLNCCUtilities::kCEA608Field2AtomType, field2);
    return out;
}

// The A/53 cc_data() after "GA94" (user_data_type_code 3): appends its triplets. Data that does
// not fit is ignored as a whole.
void parseGA94(const uint8_t* p, size_t n, QByteArray& out)
{
    // Seven bytes are the fixed part: four of identifier, the type code, the flags and one more
    // byte before the triplets. Testing n first keeps the reads below inside the buffer.
    if (n < 7 || std::memcmp(p, "GA94", 4) != 0 || p[4] != 0x03)
        return;
    const uint8_t flags = p[5];
    if (!(flags & 0x40)) // process_cc_data_flag
        return;
    // The low five bits count triplets, so at most 31. Flags of 0x54 have the process bit set and
    // a count of 20, which needs 7 + 60 = 67 bytes.
    const size_t count = flags & 0x1F;
    if (7 + 3 * count > n)
        return;
    out.append(reinterpret_cast<const char*>(p + 7), int(3 * count));
}

// SEI messages of one NAL unit (header byte included), emulation prevention removed first.
void parseSEI(const uint8_t* nal, size_t n, QByteArray& out)
{
    QByteArray rbsp;
    rbsp.reserve(int(n));
    int zeros = 0;
    // Starts at 1 to leave out the NAL header byte.
    for (size_t i = 1; i < n; ++i) {
        // A 03 after two zeros was inserted by the encoder, so 00 00 03 01 becomes 00 00 01. The
        // zero count restarts after it, because the removed byte breaks the run in the coded
        // stream. Sizes in the messages count bytes without these insertions, so removal has to
        // come before parsing.
        if (zeros >= 2 && nal[i] == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.append(char(nal[i]));
    }
    const auto* p = reinterpret_cast<const uint8_t*>(rbsp.constData());
    const size_t size = size_t(rbsp.size());
    size_t i = 0;
    // Each message: type and size as runs of 0xFF plus a last byte; stop at the trailing bits.
    while (i < size && !(p[i] == 0x80 && i + 1 == size)) {
        size_t type = 0, payloadSize = 0;
        // Adds 255 for each 0xFF byte, then the last byte below: FF 0A means 265. The payload size
        // is coded the same way.
        while (i < size && p[i] == 0xFF)
            type += p[i++];
        if (i >= size)
            return;
        type += p[i++];
        while (i < size && p[i] == 0xFF)
            payloadSize += p[i++];
        if (i >= size)
            return;
        payloadSize += p[i++];
        // Compares with what is left instead of adding to i, so a huge size cannot wrap around.
        // Triplets from earlier messages stay in out.
        if (payloadSize > size - i)
            return;
        const uint8_t* payload = p + i;
        // user_data_registered_itu_t_t35: USA (0xB5), ATSC provider 0x0031, then "GA94".
        if (type == 4 && payloadSize >= 3 && payload[0] == 0xB5 && payload[1] == 0x00 && payload[2] == 0x31)
            parseGA94(payload + 3, payloadSize - 3, out);
        // Moves on by the declared size whether or not the message held captions, so other SEI
        // types are skipped.
        i += payloadSize;
    }
}

bool hasStartCode(const uint8_t* p, size_t n)
{
    return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

// Position of the next 00 00 01 at or after from, or n.
size_t nextStartCode(const uint8_t* p, size_t n, size_t from)
{
    // memchr for the 01, then a look at the two bytes before it (a picture's slices are long).
    for (size_t j = from + 2; j < n;) {
        // Starting at from + 2 means the two bytes looked at before the 01 are never ahead of
        // from. In 00 00 00 01 searched from 0, the 01 is at 3 and the result is 1, leaving the
        // extra zero before the start code.
        const auto* one = static_cast<const uint8_t*>(std::memchr(p + j, 1, n - j));
        if (!one)
            break;
        j = size_t(one - p);
        if (p[j - 1] == 0 && p[j - 2] == 0)
            return j - 2;
        ++j;
    }
    return n;
}

} // namespace

size_t QLNCCUtilities::closedCaptionMaxSampleSizeForFrameDuration(const MediaTime& frameDuration)
{
    // The 8 bytes are the atom header, four of size and four of type, around the largest packet.
    return 8 + QLNCaptionDistributionPacket::maxPacketSizeForFrameDuration(frameDuration);
}

QByteArray QLNCCUtilities::atom(FourCharCode type, const QByteArray& payload)
{
    QByteArray a;
    // The size field counts its own header and is stored big-endian, like the type. A two-byte
    // payload gives size 10, written as 00 00 00 0A.
    const uint32_t size = uint32_t(8 + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        a.append(char((size >> shift) & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
        a.append(char((type >> shift) & 0xFF));
    return a + payload;
}

SampleBufferRef QLNCCUtilities::createCaptionSampleBuffer(FourCharCode subtype, const QByteArray& atoms,
                                                          const MediaTime& pts, const MediaTime& duration)
{
    // Returns null for empty atoms and when the block cannot be made, so callers must expect a
    // null sample.
    if (atoms.isEmpty())
        return nullptr;
    BlockBufferRef block = BlockBuffer::createWithData(atoms);
    if (!block)
        return nullptr;
    SampleTimingInfo timing{duration, pts, MediaTime::invalid()};
    // One sample without the caller's lists: a caption sample is made for every frame of a live input.
    return SampleBuffer::createReadyWithOneSample(block, captionDescription(subtype), timing,
                                                  size_t(atoms.size()));
}

QByteArray QLNCCUtilities::cdpWithTriplets(const QByteArray& triplets, const MediaTime& frameDuration,
                                           uint16_t sequenceCounter)
{
    QLNCaptionDistributionPacket cdp;
    cdp.frameRateCode = QLNCaptionDistributionPacket::frameRateCodeForFrameDuration(frameDuration);
    cdp.sequenceCounter = sequenceCounter;
    // Drops a trailing partial triplet first, since fitTriplets joins and pads the data on
    // three-byte boundaries. The frame duration sets both the rate code and the triplet count,
    // which keeps the two consistent within the packet.
    cdp.ccData = fitTriplets(triplets.left(triplets.size() - triplets.size() % 3),
                             QLNCaptionDistributionPacket::ccCountForFrameDuration(frameDuration));
    return cdp.build();
}

// The counter is unnamed because the CEA-608 atoms have no place for one.
SampleBufferRef QLNCCUtilities::createEmptyCEA608SampleBufferWithPTS(const MediaTime& pts,
                                                                     const MediaTime& frameDuration, uint16_t)
{
    return createCaptionSampleBuffer(kCMClosedCaptionFormatType_CEA608, cea608Atoms({}, {}), pts,
                                     frameDuration);
}

SampleBufferRef QLNCCUtilities::createEmptyCEA708SampleBufferWithPTS(const MediaTime& pts,
                                                                     const MediaTime& frameDuration,
                                                                     uint16_t sequenceCounter)
{
    // One valid null pair for each CEA-608 field; 0x80 is zero with odd parity. fitTriplets fills
    // the rest of the packet with padding.
    static const QByteArray kNullPairs("\xFC\x80\x80\xFD\x80\x80", 6);
    return createCaptionSampleBuffer(
        kCMClosedCaptionFormatType_CEA708,
        atom(kCDPAtomType, cdpWithTriplets(kNullPairs, frameDuration, sequenceCounter)), pts, frameDuration);
}

SampleBufferRef QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(const SampleTimingInfo& timing,
                                                                             const MediaTime& frameDuration,
                                                                             uint16_t sequenceCounter,
                                                                             const QByteArray& a53Data)
{
    // Fewer than three bytes cannot hold a whole triplet.
    if (a53Data.size() < 3)
        return nullptr;
    const MediaTime duration = frameDuration.isNumeric() ? frameDuration : timing.duration;
    return createCaptionSampleBuffer(kCMClosedCaptionFormatType_CEA708,
                                     atom(kCDPAtomType, cdpWithTriplets(a53Data, duration, sequenceCounter)),
                                     timing.presentationTimeStamp, duration);
}

QByteArray QLNCCUtilities::sampleBytes(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer)
        return {};
    BlockBufferRef block = sampleBuffer->dataBuffer();
    return block ? block->toByteArray() : QByteArray();
}

std::optional<QByteArray> QLNCCUtilities::tripletsFromCaptionSampleBuffer(const SampleBufferRef& sampleBuffer,
                                                                          uint16_t* sequenceCounter,
                                                                          bool* isCDP)
{
    // Returning here leaves sequenceCounter and isCDP unwritten, so callers set them beforehand.
    if (!sampleBuffer || sampleBuffer->mediaType() != kCMMediaType_ClosedCaption)
        return std::nullopt;
    const QByteArray bytes = sampleBytes(sampleBuffer);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t n = size_t(bytes.size());
    QByteArray triplets;
    bool found = false;
    bool cdpFound = false;
    for (size_t at = 0; at + 8 <= n;) {
        const size_t size = readBigEndian32(p + at);
        // A size below 8 would underflow the payload size, and zero would keep the loop in place.
        // A bad atom ends the walk, but triplets from the atoms before it are kept.
        if (size < 8 || size > n - at)
            break;
        const FourCharCode type = readBigEndian32(p + at + 4);
        const uint8_t* payload = p + at + 8;
        const size_t payloadSize = size - 8;
        if (type == kCDPAtomType) {
            if (auto cdp = QLNCaptionDistributionPacket::parse(payload, payloadSize)) {
                triplets += cdp->ccData;
                // With several packets in one sample, the first one's counter is reported. Without
                // a readable packet the caller's value stays.
                if (sequenceCounter && !cdpFound)
                    *sequenceCounter = cdp->sequenceCounter;
                found = cdpFound = true;
            }
        } else if (type == kCEA608Field1AtomType || type == kCEA608Field2AtomType) {
            const char head = type == kCEA608Field1AtomType ? char(0xFC) : char(0xFD);
            // Each byte pair becomes a valid triplet with the field's head byte, so 94 20 in a
            // field 1 atom turns into FC 94 20. An odd last byte is ignored.
            for (size_t i = 0; i + 1 < payloadSize; i += 2)
                triplets.append(head).append(char(payload[i])).append(char(payload[i + 1]));
            found = true;
        }
        at += size;
    }
    if (isCDP)
        *isCDP = cdpFound;
    // Nothing is returned only when no known atom could be read; an atom with an empty payload
    // still gives an empty, present result.
    if (!found)
        return std::nullopt;
    return triplets;
}

SampleBufferRef QLNCCUtilities::createConcatenatedSampleBufferWithSampleBuffer(const SampleBufferRef& first,
                                                                               const SampleBufferRef& second,
                                                                               const MediaTime& frameDuration)
{
    uint16_t counter = 0, secondCounter = 0;
    bool firstCDP = false, secondCDP = false;
    const auto a = tripletsFromCaptionSampleBuffer(first, &counter, &firstCDP);
    const auto b = tripletsFromCaptionSampleBuffer(second, &secondCounter, &secondCDP);
    if (!a && !b)
        return nullptr;
    // A present result implies that its sample pointer is not null, so these calls rely on the
    // check above. The second sample supplies time and counter only when the first is unreadable.
    const MediaTime pts = a ? first->presentationTimeStamp() : second->presentationTimeStamp();
    if (!a)
        counter = secondCounter;
    const QByteArray triplets = a.value_or(QByteArray()) + b.value_or(QByteArray());
    // An unreadable input leaves its flag false, so a CEA-608 sample joined with null stays
    // CEA-608. Pairs of the first sample precede those of the second within each field.
    if (!firstCDP && !secondCDP)
        return createCaptionSampleBuffer(
            kCMClosedCaptionFormatType_CEA608,
            cea608Atoms(pairsFromTriplets(triplets, 0), pairsFromTriplets(triplets, 1)), pts, frameDuration);
    return createCaptionSampleBuffer(kCMClosedCaptionFormatType_CEA708,
                                     atom(kCDPAtomType, cdpWithTriplets(triplets, frameDuration, counter)),
                                     pts, frameDuration);
}

bool QLNCCUtilities::splitSampleBuffer(const SampleBufferRef& sampleBuffer, SampleBufferRef* first,
                                       SampleBufferRef* second, const MediaTime& frameDuration)
{
    // Outputs are cleared before anything can fail. As sampleBuffer is a reference, it must not be
    // the very variable that an output points to.
    if (first)
        first->reset();
    if (second)
        second->reset();
    uint16_t counter = 0;
    bool isCDP = false;
    const auto triplets = tripletsFromCaptionSampleBuffer(sampleBuffer, &counter, &isCDP);
    if (!triplets)
        return false;
    const MediaTime pts = sampleBuffer->presentationTimeStamp();
    const MediaTime secondPTS = pts + frameDuration;
    if (!isCDP) {
        if (first)
            *first = createCaptionSampleBuffer(kCMClosedCaptionFormatType_CEA608,
                                               cea608Atoms(pairsFromTriplets(*triplets, 0), {}), pts,
                                               frameDuration);
        if (second)
            *second = createCaptionSampleBuffer(kCMClosedCaptionFormatType_CEA608,
                                                cea608Atoms({}, pairsFromTriplets(*triplets, 1)), secondPTS,
                                                frameDuration);
        return true;
    }
    QByteArray a, b, dtvcc;
    for (int i = 0; i + 2 < triplets->size(); i += 3) {
        const uint8_t head = uint8_t(triplets->at(i));
        // Padding is dropped here because cdpWithTriplets pads both halves again.
        if (!isValidTriplet(head))
            continue;
        const QByteArray t = triplets->mid(i, 3);
        if ((head & 0x03) == 0)
            a += t;
        else if ((head & 0x03) == 1)
            b += t;
        else
            dtvcc += t;
    }
    // DTVCC packets are byte streams: the first half stays first so their order is kept.
    const int half = int((dtvcc.size() / 3 + 1) / 2) * 3;
    // An odd count gives the extra triplet to the first frame: 5 triplets make half 9 bytes, so 3
    // go first and 2 second.
    a += dtvcc.left(half);
    b += dtvcc.mid(half);
    if (first)
        *first = createCaptionSampleBuffer(kCMClosedCaptionFormatType_CEA708,
                                           atom(kCDPAtomType, cdpWithTriplets(a, frameDuration, counter)),
                                           pts, frameDuration);
    // The second packet takes the next counter value; the cast wraps 65535 to 0.
    if (second)
        *second = createCaptionSampleBuffer(
            kCMClosedCaptionFormatType_CEA708,
            atom(kCDPAtomType, cdpWithTriplets(b, frameDuration, uint16_t(counter + 1))), secondPTS,
            frameDuration);
    return true;
}

std::optional<QLNCCData> QLNCCUtilities::extractCCDataFromH264Packet(const uint8_t* data, size_t size,
                                                                     int nalLengthSize)
{
    if (!data || size == 0)
        return std::nullopt;
    QByteArray triplets;
    if (hasStartCode(data, size)) {
        size_t at = nextStartCode(data, size, 0);
        while (at < size) {
            const size_t begin = at + 3;
            // Without another start code this is size, so the last NAL unit runs to the end of the
            // data and the loop then stops.
            const size_t end = nextStartCode(data, size, begin);
            // Zero bytes before a start code belong to it (4-byte start codes, trailing zeros).
            size_t nalEnd = end;
            while (nalEnd > begin && data[nalEnd - 1] == 0)
                --nalEnd;
            // The low five bits of the header byte are the NAL type, and 6 is SEI. Units that were
            // all zeros are empty after trimming and are skipped.
            if (nalEnd > begin && (data[begin] & 0x1F) == 6)
                parseSEI(data + begin, nalEnd - begin, triplets);
            at = end;
        }
    } else {
        // The prefix size is checked only in this branch, as start codes make it irrelevant.
        if (nalLengthSize != 1 && nalLengthSize != 2 && nalLengthSize != 4)
            return std::nullopt;
        for (size_t at = 0; at + size_t(nalLengthSize) <= size;) {
            size_t length = 0;
            // Reads a big-endian length: with a prefix of 2, the bytes 01 02 give 258.
            for (int i = 0; i < nalLengthSize; ++i)
                length = (length << 8) | data[at + size_t(i)];
            at += size_t(nalLengthSize);
            if (length == 0 || length > size - at)
                break; // a damaged length: what follows cannot be trusted
            if ((data[at] & 0x1F) == 6)
                parseSEI(data + at, length, triplets);
            at += length;
        }
    }
    if (triplets.isEmpty())
        return std::nullopt;
    return QLNCCData(triplets);
}

std::optional<QLNCCData> QLNCCUtilities::extractCCDataFromMPEG2Packet(const uint8_t* data, size_t size,
                                                                      const MediaTime& pts)
{
    if (!data)
        return std::nullopt;
    QByteArray triplets;
    for (size_t at = nextStartCode(data, size, 0); at + 3 < size;) {
        const size_t next = nextStartCode(data, size, at + 3);
        // When this byte is 0xB2 the next start code cannot begin on it, so next is at least at +
        // 4 and the subtraction does not underflow.
        if (data[at + 3] == 0xB2)
            parseGA94(data + at + 4, next - (at + 4), triplets);
        at = next;
    }
    if (triplets.isEmpty())
        return std::nullopt;
    return QLNCCData(triplets, pts);
}

SampleBufferRef QLNCCUtilities::conformSampleBufferToCEA708(const SampleBufferRef& sampleBuffer,
                                                            const MediaTime& frameDuration)
{
    // Null input, CEA-708 and other formats come back unchanged, so the result can be the caller's
    // own buffer.
    if (!sampleBuffer || !sampleBuffer->formatDescription() ||
        sampleBuffer->formatDescription()->mediaSubType() != kCMClosedCaptionFormatType_CEA608)
        return sampleBuffer;
    bool isCDP = false;
    const auto triplets = tripletsFromCaptionSampleBuffer(sampleBuffer, nullptr, &isCDP);
    // A sample labelled CEA-608 that holds a readable packet is also passed through.
    if (!triplets || isCDP)
        return sampleBuffer;
    const MediaTime duration = frameDuration.isNumeric() ? frameDuration : sampleBuffer->duration();
    SampleBufferRef out = createCaptionSampleBuffer(
        kCMClosedCaptionFormatType_CEA708, atom(kCDPAtomType, cdpWithTriplets(*triplets, duration, 0)),
        sampleBuffer->presentationTimeStamp(), duration);
    // Falls back to the input when no new sample could be made, so a sample that came in is not
    // lost.
    return out ? out : sampleBuffer;
}
