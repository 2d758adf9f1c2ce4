/*
 * Turns the endpoint's JSON answer into at most one version to announce. requestURL() builds the
 * address, run() sends the GET and checks size and status, and evaluate() does the choosing
 * without touching the network, so it can be called with any bytes. An empty optional handed to
 * done means no usable answer came, while an Outcome with a problem means an answer came and all
 * or part of it was refused.
 */
#include "app/application/QLNReleaseCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <memory>

namespace
{

// first × 100 + second of "12.4"; none when a number is out of bounds.
std::optional<int64_t> minimumSystemVersion(const QString& text)
{
    // "12.4" gives 12 × 100 + 4 = 1204, "13" gives 1300 and "10.15.7" gives 1015, as the third
    // part is not read. The scale must match systemVersion, which evaluate() compares it with.
    const QStringList parts = text.trimmed().split(u'.');
    const std::optional<QLNVersionRecord> r = QLNVersionRecord::fromStringBounded(parts.value(0));
    if (!r)
        return std::nullopt;
    int64_t second = 0;
    if (parts.size() > 1) {
        const std::optional<QLNVersionRecord> s = QLNVersionRecord::fromStringBounded(parts[1]);
        if (!s)
            return std::nullopt;
        second = s->major;
    }
    return int64_t(r->major) * 100 + second;
}

} // namespace

QLNReleaseCheck::Outcome QLNReleaseCheck::evaluate(const QByteArray& json, const QLNVersionRecord& current,
                                                   int64_t systemVersion)
{
    Outcome out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (doc.isNull()) {
        out.problem = QStringLiteral("the answer is no JSON (%1)").arg(error.errorString());
        return out;
    }
    if (!doc.isObject() || !doc.object().value(QStringLiteral("results")).isArray()) {
        out.problem = QStringLiteral("the answer has no \"results\" array");
        return out;
    }
    const QJsonArray results = doc.object().value(QStringLiteral("results")).toArray();
    QLNVersionRecord latestRelease;
    QLNVersionRecord latestBeta;
    int skipped = 0;
    for (const QJsonValue& v : results) {
        const QJsonObject entry = v.toObject();
        const QJsonValue version = entry.value(QStringLiteral("version"));
        const QJsonValue minOS = entry.value(QStringLiteral("min_os_version"));
        // A missing or null min_os_version is accepted and means no minimum; a missing version is
        // not a string and counts as skipped.
        if (!v.isObject() || !version.isString() ||
            !(minOS.isString() || minOS.isUndefined() || minOS.isNull())) {
            ++skipped;
            continue;
        }
        const QString minText = minOS.toString();
        if (!minText.isEmpty()) {
            const std::optional<int64_t> minimum = minimumSystemVersion(minText);
            if (!minimum) {
                ++skipped;
                continue;
            }
            // A well-formed entry that needs a newer system is passed over without being counted
            // as skipped: on 1500 an entry with "15.1" (1501) drops out here.
            if (systemVersion < *minimum)
                continue;
        }
        const QString text = version.toString();
        if (text.isEmpty())
            continue;
        const std::optional<QLNVersionRecord> r = QLNVersionRecord::fromStringBounded(text);
        if (!r) {
            ++skipped;
            continue;
        }
        if (text.toLower().contains(u'b')) {
            if (r->isLaterThan(latestBeta))
                latestBeta = *r;
        } else if (r->isLaterThan(latestRelease)) {
            latestRelease = *r;
        }
    }
    if (skipped > 0)
        out.problem =
            QStringLiteral("%1 entries of the answer were skipped (fields of the wrong type or numbers "
                           "out of range)")
                .arg(skipped);
    out.hadResults = !results.isEmpty();
    if (!out.hadResults)
        return out;
    // A beta build is offered the later of the two, so 3.1b4 can learn of 3.1 or of 3.2b1; a
    // release build learns of releases alone.
    if (current.isBeta) {
        const QLNVersionRecord& later = latestBeta.isLaterThan(latestRelease) ? latestBeta : latestRelease;
        if (later.isLaterThan(current))
            out.announce = later;
    } else if (latestRelease.isLaterThan(current)) {
        out.announce = latestRelease;
    }
    return out;
}

std::optional<QUrl> QLNReleaseCheck::requestURL(const QString& endpoint, const QString& productCode)
{
    if (endpoint.trimmed().isEmpty())
        return std::nullopt;
    QUrl url(endpoint.trimmed());
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("product"), productCode);
    // setQuery() replaces a query already present in the endpoint, so product is the one item
    // sent.
    url.setQuery(query);
    return url;
}

void QLNReleaseCheck::run(QNetworkAccessManager& manager, const QUrl& url, const QLNVersionRecord& current,
                          int64_t systemVersion, std::function<void(std::optional<Outcome>)> done)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    request.setTransferTimeout(30000);
    QNetworkReply* reply = manager.get(request);
    // The flag is shared by both handlers and is set before abort(), because abort() emits
    // finished at once and that handler has to tell an oversized answer from a network failure.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge](qint64 received, qint64) {
                         if (received > kMaxAnswerBytes && !*tooLarge) {
                             *tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tooLarge, current, systemVersion, done] {
        reply->deleteLater();
        // Tested before error(), since the aborted reply also carries an error and would otherwise
        // be reported as a network failure, with no problem text for the log.
        if (*tooLarge) {
            Outcome o;
            o.problem = QStringLiteral("the answer is larger than %1 bytes").arg(kMaxAnswerBytes);
            done(o);
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            done(std::nullopt);
            return;
        }
        const QByteArray data = reply->readAll();
        if (data.isEmpty()) {
            done(std::nullopt);
            return;
        }
        done(evaluate(data, current, systemVersion));
    });
}
