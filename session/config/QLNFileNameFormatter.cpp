/*
 * Cleans file names at two levels: cleanedFileName for text that is shown, and safePathComponent,
 * built on it, for names that become part of a path.
 */
#include "session/config/QLNFileNameFormatter.h"

std::optional<QString> QLNFileNameFormatter::stringForObjectValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return cleanedFileName(value.toString());
}

bool QLNFileNameFormatter::getObjectValue(QVariant* object, const QString& string)
{
    // A null object is allowed: nothing is stored and the answer is still true.
    if (object)
        *object = QString(string);
    return true;
}

QString QLNFileNameFormatter::cleanedFileName(const QString& name)
{
    static const QString forbidden = QStringLiteral("/[]~<>:\\|?*\"");
    QString out = name;
    for (QChar c : forbidden)
        out.replace(c, QLatin1Char('_'));
    // Only the first character is tested, so "..a" becomes "_.a".
    if (out.indexOf(QLatin1Char('.')) == 0)
        out[0] = QLatin1Char('_');
    return out;
}

QString QLNFileNameFormatter::safePathComponent(const QString& name)
{
    QString out = cleanedFileName(name);
    // cleanedFileName leaves NUL in place, so it is replaced here.
    out.replace(QChar(u'\0'), QLatin1Char('_'));
    // A leading dot is already gone, so "." and ".." cannot remain; the check stays for clarity.
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        return {};
    return out;
}
