#include "platform/captions/QLNCEA608Encoder.h"

#include <algorithm>
#include <bit>

#include "platform/captions/QLNCaptionCharacters.h"

namespace
{

constexpr uint16_t kRCL = 0x1420; // resume caption loading
constexpr uint16_t kENM = 0x142E; // erase non-displayed memory
constexpr uint16_t kEOC = 0x142F; // end of caption: swap memories
constexpr uint16_t kEDM = 0x142C; // erase displayed memory

uint16_t parityPair(uint16_t pair)
{
    return uint16_t((QLNCEA608Encoder::withOddParity(uint8_t(pair >> 8)) << 8) |
                    QLNCEA608Encoder::withOddParity(uint8_t(pair & 0xFF)));
}

void appendTwice(QList<uint16_t>& out, uint16_t code)
{
    out << parityPair(code) << parityPair(code);
}

// Preamble address code for row 1..15, white, indented by a multiple of 4 columns.
uint16_t preamble(int row, int indent)
{
    static const uint8_t kFirst[16] = {0,    0x11, 0x11, 0x12, 0x12, 0x15, 0x15, 0x16,
                                       0x16, 0x17, 0x17, 0x10, 0x13, 0x13, 0x14, 0x14};
    static const bool kUpper[16] = {false, false, true, false, true,  false, true,  false,
                                    true,  false, true, false, false, true,  false, true};
    const uint8_t second = uint8_t((kUpper[row] ? 0x60 : 0x40) + 0x10 + 2 * std::clamp(indent / 4, 0, 7));
    return uint16_t((kFirst[row] << 8) | second);
}

} // namespace

uint8_t QLNCEA608Encoder::withOddParity(uint8_t byte)
{
    const uint8_t b = byte & 0x7F;
    return std::popcount(unsigned(b)) % 2 == 0 ? uint8_t(b | 0x80) : b;
}

namespace
{

// The set's own codes, 0 for what it cannot show, -1 for the rest of printable ASCII.
int cea608SpecialCharacter(QChar c)
{
    switch (c.unicode()) {
    case u'á':
        return 0x2A;
    case u'é':
        return 0x5C;
    case u'í':
        return 0x5E;
    case u'ó':
        return 0x5F;
    case u'ú':
        return 0x60;
    case u'ç':
        return 0x7B;
    case u'÷':
        return 0x7C;
    case u'Ñ':
        return 0x7D;
    case u'ñ':
        return 0x7E;
    // Positions the basic set gives to other characters.
    case u'*':
    case u'\\':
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

uint8_t QLNCEA608Encoder::basicCharacter(QChar c)
{
    return mapCaptionCharacter(c, &cea608SpecialCharacter);
}

QStringList QLNCEA608Encoder::layoutText(const QString& text, int columns, int rows)
{
    QStringList out;
    // Only the first rows are kept, so wrapping stops once they are full: a subtitle file's one
    // line of megabytes without a space was cut into every row of it, each cut copying the rest.
    const auto full = [&] { return rows >= 0 && out.size() >= rows; };
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        if (full())
            break;
        QString line;
        for (const QString& word : paragraph.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QStringView w = word;
            while (w.size() > columns && !full()) { // a word longer than a row is cut across rows
                if (!line.isEmpty()) {
                    out << line;
                    line.clear();
                }
                out << w.left(columns).toString();
                w = w.mid(columns);
            }
            if (full())
                break;
            if (line.isEmpty())
                line = w.toString();
            else if (line.size() + 1 + w.size() <= columns)
                line.append(QLatin1Char(' ')).append(w);
            else {
                out << line;
                line = w.toString();
            }
        }
        if (!line.isEmpty())
            out << line;
    }
    return out.mid(0, rows);
}

QList<uint16_t> QLNCEA608Encoder::popOnPairs(const QString& text)
{
    const QStringList lines = layoutText(text);
    QList<uint16_t> out;
    if (lines.isEmpty())
        return out;
    appendTwice(out, kRCL);
    appendTwice(out, kENM);
    int row = 16 - int(lines.size());
    for (const QString& line : lines) {
        QByteArray chars;
        for (QChar c : line)
            if (uint8_t b = basicCharacter(c))
                chars.append(char(b));
        appendTwice(out, preamble(row++, (kColumns - int(chars.size())) / 2));
        for (int i = 0; i < chars.size(); i += 2) {
            const uint8_t second = i + 1 < chars.size() ? uint8_t(chars[i + 1]) : 0;
            out << parityPair(uint16_t((uint8_t(chars[i]) << 8) | second));
        }
    }
    appendTwice(out, kEOC);
    return out;
}

QList<uint16_t> QLNCEA608Encoder::erasePairs()
{
    QList<uint16_t> out;
    appendTwice(out, kEDM);
    return out;
}
