#include "media/readers/QLNStreamingSRTUtilities.h"

#include <QHash>
#include <QStringList>

bool QLNStreamingSRTUtilities::isSRTURL(const QString& url)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    return colon == 3 && url.startsWith(QLatin1String("srt")) && QUrl(url).isValid();
}

int64_t QLNStreamingSRTUtilities::SRTModeWithURL(const QUrl& url)
{
    if (!url.isValid() || !url.hasQuery())
        return QLNSRTModeCaller;
    // Items split by hand: an item without "=" has no value and is skipped, a later item with
    // the same name replaces an earlier one.
    QHash<QString, QString> items;
    // Splitting comes before decoding, so an encoded "%26" inside a value cannot cut the item in
    // two.
    for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const auto decoded = [](const QString& part) {
            // Plus signs turn into spaces before percent decoding; the other way round, a literal
            // plus sent as "%2B" would be lost as well.
            return QUrl::fromPercentEncoding(
                QString(part).replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
        };
        items.insert(decoded(item.left(equals)), decoded(item.mid(equals + 1)));
    }
    const QString mode = items.value(QStringLiteral("mode"));
    if (mode == QLatin1String("listener"))
        return QLNSRTModeListener;
    if (mode == QLatin1String("rendezvous"))
        return QLNSRTModeRendezVous;
    return QLNSRTModeCaller;
}
