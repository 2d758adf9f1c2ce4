/*
 * Builds an OP-47 subtitle in layers: characters become boxed, parity-coded rows, a header and
 * rows become 45-byte teletext packets, and up to five of those are wrapped in one distribution
 * packet. pagePackets drives headerPacket and rowPacket, which both finish in packet, and its list
 * is what subtitlingDistributionPacket takes along with a counter. The functions keep no state, so
 * counting and deciding when to erase are up to the caller.
 */
#include "platform/captions/QLNTeletextEncoder.h"

#include "platform/captions/QLNCEA608Encoder.h"
#include "platform/captions/QLNCaptionCharacters.h"

uint8_t QLNTeletextEncoder::hamming84(uint8_t nibble)
{
    static const uint8_t kTable[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                       0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
    return kTable[nibble & 0x0F];
}

QByteArray QLNTeletextEncoder::packet(int magazine, int row, const QByteArray& data)
{
    QByteArray p("\x55\x55\x27", 3);
    const uint8_t mag = uint8_t(magazine & 0x07); // magazine 8 is sent as 0
    // The five-bit row number is split over two nibbles, its lowest bit sharing the first with the
    // magazine. Magazine 8, row 22 gives nibbles 0 and 11; row 21 would give 8 and 10.
    p.append(char(hamming84(uint8_t(mag | ((row & 0x01) << 3)))));
    p.append(char(hamming84(uint8_t((row >> 1) & 0x0F))));
    p.append(data.left(40));
    p.append(QByteArray(int(45 - p.size()), char(0x20)));
    return p;
}

QByteArray QLNTeletextEncoder::headerPacket(bool erase)
{
    QByteArray d;
    d.append(char(hamming84(kPage & 0x0F))).append(char(hamming84(kPage >> 4)));
    d.append(char(hamming84(0)));                   // S1
    d.append(char(hamming84(erase ? 0x08 : 0x00))); // S2, C4 erase page
    d.append(char(hamming84(0)));                   // S3
    d.append(char(hamming84(0x08)));                // S4, C6 subtitle
    d.append(char(hamming84(erase ? 0x03 : 0x01))); // C7 suppress header, C8 update
    d.append(char(hamming84(0)));                   // C11-C14: serial off, English
    d.append(QByteArray(32, char(QLNCEA608Encoder::withOddParity(0x20))));
    return packet(kMagazine, 0, d);
}

namespace
{

// The set's own codes, 0 for what it cannot show, -1 for the rest of printable ASCII.
int teletextSpecialCharacter(QChar c)
{
    switch (c.unicode()) {
    case u'£':
        return 0x23;
    case u'#':
        return 0x5F;
    case u'½':
        return 0x5C;
    case u'¼':
        return 0x7B;
    case u'¾':
        return 0x7D;
    case u'÷':
        return 0x7E;
    case u'—':
        return 0x60;
    // Several of these ASCII codes belong to other glyphs in this set: a backslash passed through
    // as 0x5C would show as ½. Returning 0 makes rowPacket drop the character.
    case u'[':
    case u'\\':
    case u']':
    case u'^':
    case u'_':
    case u'`':
    case u'{':
    case u'|':
    case u'}':
    case u'~':
        return 0;
    default:
        return -1;
    }
}

} // namespace

uint8_t QLNTeletextEncoder::character(QChar c)
{
    return mapCaptionCharacter(c, &teletextSpecialCharacter);
}

QByteArray QLNTeletextEncoder::rowPacket(int row, const QString& text)
{
    QByteArray chars;
    for (QChar c : text)
        if (uint8_t b = character(c))
            chars.append(char(b));
    // Cut after mapping, so characters without a code use up no column. 36 plus the four box codes
    // is exactly 40, which keeps start from going negative.
    chars = chars.left(kColumns);
    // Start box twice before the text, end box twice after it.
    const QByteArray boxed = QByteArray("\x0B\x0B", 2) + chars + QByteArray("\x0A\x0A", 2);
    QByteArray d(40, ' ');
    const int start = (40 - int(boxed.size())) / 2;
    // Five characters make 9 bytes with their boxes, start at (40 - 9) / 2 = 15 and overwrite as
    // many spaces, so d stays 40 long.
    d.replace(start, boxed.size(), boxed);
    for (char& b : d)
        b = char(QLNCEA608Encoder::withOddParity(uint8_t(b)));
    return packet(kMagazine, row, d);
}

QList<QByteArray> QLNTeletextEncoder::pagePackets(const QStringList& lines, bool erase)
{
    QList<QByteArray> out{headerPacket(erase)};
    const QStringList shown = lines.mid(0, kMaxRows);
    // Three lines start at 22 - 2 * 2 = 18 and land on 18, 20 and 22. With no lines this gives 24,
    // which the loop never uses.
    int row = 22 - 2 * (int(shown.size()) - 1);
    for (const QString& line : shown) {
        out << rowPacket(row, line);
        row += 2;
    }
    return out;
}

QByteArray QLNTeletextEncoder::subtitlingDistributionPacket(const QList<QByteArray>& packets,
                                                            uint16_t sequenceCounter)
{
    if (packets.size() > 5)
        return {};
    QByteArray s("\x51\x15", 2);
    s.append('\0').append(char(0x02));
    for (int i = 0; i < 5; ++i) // field 1 flag with the VBI line the packet would use in SD
        s.append(i < packets.size() ? char(0x80 | (7 + i)) : '\0');
    for (const QByteArray& p : packets)
        s.append(p);
    s.append(char(0x74)).append(char(sequenceCounter >> 8)).append(char(sequenceCounter & 0xFF)).append('\0');
    // The length has to be in place before the sum, which covers it. With five 45-byte packets it
    // is 9 + 225 + 4 = 238, so it fits the one byte.
    s[2] = char(s.size());
    uint8_t sum = 0;
    for (int i = 0; i < s.size() - 1; ++i)
        sum = uint8_t(sum + uint8_t(s[i]));
    // Replaces the zero placeholder that the loop left out: a sum of 0xF0 gives 0x10, and the two
    // wrap to 0.
    s[s.size() - 1] = char(uint8_t(-sum));
    return s;
}
