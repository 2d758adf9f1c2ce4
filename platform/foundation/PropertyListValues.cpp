// The text forms of the values and the errors, shared by the readers and the writer.
#include "platform/foundation/PropertyListParts.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <limits>

namespace PropertyList::parts
{

// Converts the text of elements into typed QVariants and builds the read and write errors. The
// parsers report a bad form only by an invalid QVariant; the caller, who knows the line and the
// tag, words the message. parseData() strips whitespace and leaves the decoding to parseBase64(),
// which can also be called directly on text that has none.
QVariant parseInteger(const QString& s)
{
    bool ok = false;
    // The sign is taken off first so that the magnitude can use all 64 bits; "-0x10" becomes
    // digits "10" in base 16 and gives -16.
    const bool negative = s.startsWith(QLatin1Char('-'));
    QString digits = negative || s.startsWith(QLatin1Char('+')) ? s.mid(1) : s;
    int base = 10;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits = digits.mid(2);
    }
    // Refuses a lone sign, a bare "0x" and a second sign as in "+-5".
    if (digits.isEmpty() || digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+')))
        return {};
    const qulonglong magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        return {};
    // Up to 2^63-1 the result is signed; from there to 2^64-1 it is a qulonglong. Anything larger
    // has already failed the conversion.
    if (!negative) {
        if (magnitude <= qulonglong(std::numeric_limits<qint64>::max()))
            return QVariant(qlonglong(magnitude));
        return QVariant(magnitude);
    }
    if (magnitude <= qulonglong(std::numeric_limits<qint64>::max()))
        return QVariant(-qlonglong(magnitude));
    // The lowest qint64 has no positive counterpart to negate, so it is returned directly.
    if (magnitude == qulonglong(std::numeric_limits<qint64>::max()) + 1)
        return QVariant(std::numeric_limits<qlonglong>::min());
    return {};
}

QVariant parseReal(const QString& s)
{
    QString lower = s.toLower();
    const bool negative = lower.startsWith(QLatin1Char('-'));
    const QString body = negative || lower.startsWith(QLatin1Char('+')) ? lower.mid(1) : lower;
    if (body == QLatin1String("nan"))
        return QVariant(std::numeric_limits<double>::quiet_NaN());
    // Covers the writer's "+infinity" and "-infinity", so infinite values survive a round trip.
    if (body == QLatin1String("inf") || body == QLatin1String("infinity"))
        return QVariant(negative ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity());
    bool ok = false;
    const double d = s.toDouble(&ok); // C locale
    return ok ? QVariant(d) : QVariant();
}

QVariant parseDate(const QString& s)
{
    // The platform's form and plistlib's shorter ones: years alone up to seconds, always UTC.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})(?:-(\\d\\d)(?:-(\\d\\d)(?:T(\\d\\d)(?::(\\d\\d)(?::(\\d\\d)(?:\\.(\\d{"
                       "1,9}))?)?)?)?)?)?Z$"));
    const QRegularExpressionMatch m = re.match(s);
    if (!m.hasMatch())
        return {};
    // Parts left out take the lowest value: "2024Z" is midnight on 1 January 2024.
    auto part = [&](int i, int fallback) {
        return m.captured(i).isEmpty() ? fallback : m.captured(i).toInt();
    };
    const QDate date(part(1, 1), part(2, 1), part(3, 1));
    // Padded and cut to milliseconds: "5" becomes "500", "123456789" becomes "123".
    const int ms = m.captured(7).isEmpty() ? 0 : (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(part(4, 0), part(5, 0), part(6, 0), ms);
    // The pattern only counts digits; 30 February or hour 24 is caught here.
    if (!date.isValid() || !time.isValid())
        return {};
    return QVariant(QDateTime(date, time, QTimeZone::utc()));
}

QVariant parseData(const QString& s)
{
    QByteArray b64;
    b64.reserve(s.size());
    for (QChar c : s) {
        if (c.isSpace())
            continue;
        // The cast below keeps only the low byte, so U+0141 would otherwise pass as "A".
        if (c.unicode() > 0x7f)
            return {};
        b64.append(char(c.unicode()));
    }
    return parseBase64(b64);
}

QVariant parseBase64(const QByteArray& b64)
{
    // Empty text passes and gives an empty, valid byte array.
    if (b64.size() % 4 != 0)
        return {};
    const qsizetype pad = b64.endsWith("==") ? 2 : b64.endsWith('=') ? 1 : 0;
    // Refuses padding before the end, as in "QQ==QUJD", and a third sign, as in "A===".
    if (b64.left(b64.size() - pad).contains('='))
        return {};
    auto result = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return {};
    return QVariant(*result);
}

Error readError(qint64 line, const QString& what)
{
    // The free text goes in last, so a percent sign in it is not taken for a placeholder.
    return Error::make(
        PropertyListErrorDomain, ReadCorrupt, QStringLiteral("Line %1: %2").arg(line).arg(what),
        QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
}

Error writeError(const QString& path, const QString& what)
{
    // Both texts are filled in by one call, so a "%2" inside the first is left alone.
    return Error::make(
        PropertyListErrorDomain, WriteInvalid,
        QStringLiteral("%1 at %2").arg(what, path.isEmpty() ? QStringLiteral("the root") : path),
        QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format."));
}

} // namespace PropertyList::parts
