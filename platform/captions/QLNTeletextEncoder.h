#pragma once
// OP-47 subtitles: a World System Teletext subtitle page (page header with the subtitle and
// suppress-header bits, one boxed row per line) carried in a subtitling distribution packet
// (SDP: identifier 0x51 0x15, length, format code 0x02, five packet descriptors, up to five
// 45-byte teletext packets, footer 0x74 with a 16-bit counter and a checksum that makes the
// packet's bytes sum to 0 modulo 256).
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <cstdint>

class QLNTeletextEncoder
{
public:
    static constexpr int kMaxRows = 4;  // header + 4 rows fill one SDP
    static constexpr int kColumns = 36; // 40 less the start and end box codes
    static constexpr int kMagazine = 8; // page 888, the usual subtitle page
    static constexpr uint8_t kPage = 0x88;

    static uint8_t hamming84(uint8_t nibble);
    // A teletext packet: clock run-in, framing code, the Hamming-coded magazine and row, then
    // the 40 data bytes as given.
    static QByteArray packet(int magazine, int row, const QByteArray& data);
    // The page header; erase clears the page before the rows that follow are shown.
    static QByteArray headerPacket(bool erase);
    // One subtitle row, centred between boxes, characters with odd parity.
    static QByteArray rowPacket(int row, const QString& text);
    // The header and the rows of the lines (at most kMaxRows, bottom-aligned on every second row
    // ending at 22); no lines gives the header alone, which clears the subtitle.
    static QList<QByteArray> pagePackets(const QStringList& lines, bool erase);
    // Up to five packets as one SDP; empty when there are more.
    static QByteArray subtitlingDistributionPacket(const QList<QByteArray>& packets,
                                                   uint16_t sequenceCounter);
    // The G0 (English) code of c, or 0 when it has none.
    static uint8_t character(QChar c);
};
