#pragma once
// The character map the caption encoders share: a set over printable ASCII whose special
// characters the encoder gives (special(c): its code, 0 when the set cannot show c, -1 when c is
// plain ASCII that stands for itself); a letter with an accent the set lacks falls back to its base
// letter, mapped the same way; anything else is dropped (0).
#include <QChar>
#include <QString>
#include <cstdint>

inline uint8_t mapCaptionCharacter(QChar c, int (*special)(QChar))
{
    if (const int code = special(c); code >= 0)
        return uint8_t(code);
    if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
        return uint8_t(c.unicode());
    const QString base = QString(c).normalized(QString::NormalizationForm_D);
    if (!base.isEmpty() && base[0] != c && base[0].unicode() > 0x20 && base[0].unicode() < 0x7F)
        return mapCaptionCharacter(base[0], special);
    return 0;
}
