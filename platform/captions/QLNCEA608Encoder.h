#pragma once
// CEA-608 pop-on captions on channel 1 (field 1): the byte pairs, each byte with odd parity,
// that load a caption off screen and show it (RCL, ENM, a preamble per row, the characters, EOC;
// every control code sent twice as decoders expect), and the pair that clears the screen (EDM).
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

class QLNCEA608Encoder
{
public:
    static constexpr int kColumns = 32;
    static constexpr int kRows = 4;
    static constexpr uint16_t kNullPair = 0x8080;

    static uint8_t withOddParity(uint8_t byte);
    // The text's lines word-wrapped to the columns, at most kRows of them (the first ones).
    static QStringList layoutText(const QString& text, int columns = kColumns, int rows = kRows);
    // The pairs (first byte in the high 8 bits) that show the text as a pop-on caption; the
    // caption appears with the last pair. Empty text gives no pairs.
    static QList<uint16_t> popOnPairs(const QString& text);
    // Erase displayed memory, twice.
    static QList<uint16_t> erasePairs();
    // The CEA-608 basic character for c, or 0 when it has none (accented letters fall back to
    // their base letter).
    static uint8_t basicCharacter(QChar c);
};
