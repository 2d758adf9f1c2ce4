/*
 * Turns a value into text and splits off its leading run of zeros and separators, which html then
 * writes as a fainter span before the rest.
 */
#include "app/viewers/TimeCodeNavigationFormatter.h"

#include "platform/devices/QLNTimeValue.h"

std::optional<QString> TimeCodeNavigationFormatter::stringForObjectValue(const QVariant& value) const
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

// The run ends at the first other character, so later zeros stay bright: "00:00:10" gives 6, and
// "00:00:00" gives its full length of 8.
qsizetype TimeCodeNavigationFormatter::leadingDimmedLength(const QString& text)
{
    qsizetype n = 0;
    for (const QChar c : text) {
        // Compared on the low byte, as the characters of the entry are all ASCII.
        const char b = char(c.unicode() & 0xFF);
        if (b != '0' && b != '-' && b != ':' && b != ';')
            break;
        ++n;
    }
    return n;
}

TimeCodeNavigationFormatter::AttributedString
TimeCodeNavigationFormatter::attributedStringForObjectValue(const QVariant& value,
                                                            const QColor& foreground) const
{
    AttributedString a;
    // Text is tested first because a QString also counts as convertible to double. Numbers come
    // out empty since stringForObjectValue answers only for strings; a value of no listed kind
    // leaves the string empty too.
    if (value.typeId() == QMetaType::QString)
        a.string = value.toString();
    else if (value.canConvert<double>() && value.typeId() != qMetaTypeId<QLNTimeValue>())
        a.string = stringForObjectValue(value).value_or(QString());
    else if (value.typeId() == qMetaTypeId<QLNTimeValue>())
        a.string = value.value<QLNTimeValue>().string();
    a.foreground = foreground;
    a.dimmedForeground = foreground;
    a.dimmedForeground.setAlphaF(0.3f);
    a.dimmedLength = leadingDimmedLength(a.string);
    return a;
}

QString TimeCodeNavigationFormatter::AttributedString::html() const
{
    const auto span = [](const QString& text, const QColor& c) {
        return QStringLiteral("<span style=\"color:rgba(%1,%2,%3,%4)\">%5</span>")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alphaF(), 0, 'f', 2)
            .arg(text.toHtmlEscaped());
    };
    // With a length of 6, "00:00:10" becomes a faint "00:00:" and a full "10".
    return span(string.left(dimmedLength), dimmedForeground) + span(string.mid(dimmedLength), foreground);
}
