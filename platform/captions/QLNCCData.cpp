/*
 * Renders the stored triplets as one line of log text, gathering the readable field 1 characters
 * along the way.
 */
#include "platform/captions/QLNCCData.h"

#include <QStringList>

QString QLNCCData::descriptionForCEA708Triplets() const
{
    static const char* const kTypes[] = {"608f1", "608f2", "708d", "708s"};
    QStringList tokens;
    QString text;
    // An incomplete triplet at the end is ignored: 7 bytes give two tokens.
    for (int i = 0; i + 2 < m_triplets.size(); i += 3) {
        const uint8_t head = uint8_t(m_triplets[i]);
        const uint8_t b1 = uint8_t(m_triplets[i + 1]);
        const uint8_t b2 = uint8_t(m_triplets[i + 2]);
        // A head of 0xFC is valid with type 0, so its token starts with 608f1.
        const bool valid = head & 0x04;
        const int type = head & 0x03;
        tokens << QStringLiteral("%1%2:%3 %4")
                      .arg(valid ? QString() : QStringLiteral("x"), QLatin1String(kTypes[type]))
                      .arg(b1, 2, 16, QLatin1Char('0'))
                      .arg(b2, 2, 16, QLatin1Char('0'));
        if (valid && type == 0) {
            // The top bit is parity: 0xC1 becomes 0x41, an A.
            for (uint8_t b : {uint8_t(b1 & 0x7F), uint8_t(b2 & 0x7F)})
                if (b >= 0x20 && b < 0x7F)
                    text += QChar(b);
        }
    }
    QString out = tokens.join(QLatin1Char(' '));
    if (!text.isEmpty())
        out += QStringLiteral(" \"%1\"").arg(text);
    return out;
}
