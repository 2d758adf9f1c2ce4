#include "core/log/QLNMaskedURL.h"

namespace
{
const QString kMaskedURLPart = QStringLiteral("***");
} // namespace

QString QLNMaskedURL::stringWithURL(const QUrl& url)
{
    if (!url.isValid())
        return {};
    QUrl masked = url;
    if (!url.userInfo().isEmpty())
        masked.setUserInfo(kMaskedURLPart);
    if (url.hasQuery()) {
        // Split by hand: every item keeps its name and its place, an item without "=" stays as
        // it is (it carries no value), and percent-encoded names are not decoded on the way.
        QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
        for (QString& item : items) {
            const qsizetype equals = item.indexOf(QLatin1Char('='));
            if (equals >= 0)
                item = item.left(equals + 1) + kMaskedURLPart;
        }
        masked.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    // The fragment may hold a token as well (some players pass keys there).
    if (url.hasFragment())
        masked.setFragment(kMaskedURLPart);
    return masked.toString(QUrl::PrettyDecoded);
}
