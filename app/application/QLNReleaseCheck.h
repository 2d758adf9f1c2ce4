#pragma once
// Whether a newer release exists: asks the release-notes endpoint (a setting) for the product's
// releases and picks the one to announce. The answer is outside input: it is read only up to
// kMaxAnswerBytes, entries whose fields are not strings are skipped and version numbers past
// QLNVersionRecord::kMaxComponent are refused. A bad answer ends the check with one log line.
#include "app/application/QLNVersionRecord.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;

class QLNReleaseCheck
{
public:
    static constexpr qint64 kMaxAnswerBytes = 1 << 20;

    struct Outcome {
        bool hadResults = false;                  // "results" held at least one entry
        std::optional<QLNVersionRecord> announce; // the version to tell of, when later than ours
        QString problem;                          // why the answer was refused (for the log)
    };

    // Picks from a JSON answer: systemVersion as the release check's macOSVersion (1500 for
    // 15.0), current the running build's version.
    static Outcome evaluate(const QByteArray& json, const QLNVersionRecord& current, int64_t systemVersion);

    // The request for the product code ("vtrl"); none when the endpoint is empty.
    static std::optional<QUrl> requestURL(const QString& endpoint, const QString& productCode);

    // Runs the GET on the manager (main thread, never blocks) and hands the outcome to done on
    // the main thread: none for a network failure, another status or no answer.
    static void run(QNetworkAccessManager& manager, const QUrl& url, const QLNVersionRecord& current,
                    int64_t systemVersion, std::function<void(std::optional<Outcome>)> done);
};
