/*
 * Converts four-character codes to text and back; the trip is not exact, since padding spaces stay
 * in the text.
 */
#include "platform/media/MediaTypes.h"

QString fourCCString(FourCharCode code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        if (c == 0)
            break;
        text.append(QChar::fromLatin1(c));
    }
    return text;
}

FourCharCode fourCCFromString(const QString& text)
{
    if (text.isEmpty() || text.size() > 4)
        return 0;
    FourCharCode code = 0;
    for (int i = 0; i < 4; ++i) {
        // Short texts are filled with spaces on the right: "dvc" gives 0x64766320.
        const char16_t c = i < text.size() ? text.at(i).unicode() : u' ';
        if (c > 0xFF)
            return 0;
        code = (code << 8) | uint32_t(c);
    }
    return code;
}
