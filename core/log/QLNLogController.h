#pragma once
// The process-wide technical log: dated, levelled lines appended to one file per day in the
// technical-log folder, repeated lines folded, problems marked with "!", named side logs beside
// the daily files, files older than 30 days removed, shown lines handed to a delegate and level-0
// shown lines raised as desktop notifications.
//
// Thread contract: every entry point may be called from any thread. A caller only builds the
// line's dictionary, takes delegateSemaphore and queues a block; files are opened, written and
// closed on technicalLogQueue (daily files) and simpleLogWriterQueue (side logs), once per line.
#include "core/log/QLNLogControllerDelegate.h"
#include "core/log/QLNLogDelegate.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Dispatch.h"

#include <QDateTime>
#include <QMetaObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

class UserDefaults;

inline const QString technicalLogLevel = QStringLiteral("technicalLogLevel");
inline const QString technicalLogFolderPath = QStringLiteral("technicalLogFolderPath");

class QLNLogController : public QLNLogDelegate
{
public:
    struct UserNotification {
        QString title;
        QString body;
        QString category;
        QString identifier;
    };

    // Seams for tests and tools; every empty member takes the system's behaviour.
    struct Options {
        std::function<QDateTime()> clock;                      // default: the current date
        std::function<void(const UserNotification&)> notifier; // default: D-Bus Notify
        std::function<bool()> notificationAuthorization;       // default: is the D-Bus service reachable
        std::function<void(const QString&)> console;           // default: standard error
        std::optional<QString> logPrefix;                      // default: bundle name + " "
        QString localeName;                                    // date formatters; empty: current
        QString timeZoneId;                                    // empty: current zone
    };

    static QLNLogController& sharedLogController();
    // Registers technicalLogLevel = 2 in the given defaults.
    static void initialize(UserDefaults& defaults);
    static QString applicationBundleName();

    explicit QLNLogController(UserDefaults& defaults, Options options = {});
    ~QLNLogController() override;
    QLNLogController(const QLNLogController&) = delete;
    QLNLogController& operator=(const QLNLogController&) = delete;

    // Qt-style placeholders (%1, %2, ...) filled in one pass, so a value holding "%2" stays as is.
    template <typename... Args>
    void logMessageWithLevel(qint64 level, bool show, const QString& format, const Args&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            logMessage(format, level, show);
        else
            logMessage(format.arg(argString(args)...), level, show);
    }

    void logMessage(const QString& text, qint64 level, bool show) override;
    void logMessage(const QString& text, const QString& documentName, qint64 level, bool show);
    void logMessage(const QString& text, const QString& documentName, qint64 level, bool show,
                    bool notifyRemotes);
    void logMessage(const QString& text, qint64 level, const QString& userNotificationTitle,
                    const QString& userNotificationCategory, bool show);
    void logWithInfoDict(const QVariantMap& info);

    void writeStringToTechnicalLog(const QString& text, bool isProblem, qint64 level, bool show);
    void writeStringToTechnicalLog(const QString& text, bool isProblem, qint64 level, bool show,
                                   bool logInConsole);
    void logSimpleMessage(const QString& text, const QString& toFileWithName);

    // Deletes the daily files and side logs of the folder older than 30 days; synchronous.
    void cleanupOldTechnicalLogFiles();
    void setCanCleanupOldTechnicalLogFiles(bool can);
    bool canCleanupOldTechnicalLogFiles() const { return m_canCleanup; }

    QLNLogControllerDelegate* delegate() const { return m_delegate.load(); }
    void setLogDelegate(QLNLogControllerDelegate* delegate);

    // Synchronous; the constructor runs it on the notification queue.
    void checkForNotificationAuthorization();
    bool canDisplayNotifications() const { return m_canDisplayNotifications; }
    void displayNotificationWithTitle(const QString& title, const QString& message);
    void displayNotificationWithTitle(const QString& title, const QString& message,
                                      const QString& categoryIdentifier);

    QString logPrefix() const;
    void setLogPrefix(const QString& prefix);
    QString lastTechnicalLogFilePath() const;
    void setLastTechnicalLogFilePath(const QString& path);
    QString lastTechnicalLogMessage() const;
    void setLastTechnicalLogMessage(const QString& text);
    QString technicalLogFolderPath() const;
    void setTechnicalLogFolderPath(const QString& path);
    qint64 technicalLogLevel() const { return m_level; }
    // Whether a line would reach anything: before a delegate the console and the pending list take
    // every line, after it a shown line is displayed and the daily file takes the levels up to
    // the technical log level. A caller may skip composing a costly line that would not.
    bool wouldKeepLine(qint64 level, bool show) const
    {
        return !m_delegate.load() || show || level <= m_level;
    }
    void setTechnicalLogLevel(qint64 level) { m_level = level; }
    bool logIfLogFailedToBeWritten() const { return m_logIfFailed; }

    // Waits until every line queued so far is written, queued clean-ups have run and queued
    // notifications have gone out.
    void flush();

private:
    template <typename T> static QString argString(const T& v)
    {
        if constexpr (std::is_same_v<T, bool>)
            return v ? QStringLiteral("YES") : QStringLiteral("NO");
        else if constexpr (std::is_arithmetic_v<T>)
            return QString::number(v);
        else
            return QString(v);
    }

    struct PendingEntry {
        QString message;
        qint64 level;
        bool show;
    };

    // One line to the delegate (or the pending list and the console) and the notification; `info`
    // is the caller's dictionary when it gave one, else one is made only where it is needed.
    void logLine(const QString& text, qint64 level, bool show, const QVariantMap* info, const QString& title,
                 const QString& category);
    // Delegate display and queued write of one line; the caller holds delegateSemaphore.
    void handOverLocked(const QVariantMap* info, const QString& text, qint64 level, bool show,
                        const QString& title, const QString& category);
    void writeDailyLine(const QDateTime& date, const QString& text, qint64 level, bool isProblem, bool show);
    void writeSideLine(const QDateTime& date, const QString& text, const QString& name);
    void reportWriteFailure(const QString& folder, bool show);
    QString repeatLine(const QString& date, quint64 count) const;
    void settingChanged(const QString& key);
    void console(const QString& text) const;
    QDateTime now() const;

    UserDefaults& m_defaults;
    Options m_options;
    QMetaObject::Connection m_observer;

    std::atomic<QLNLogControllerDelegate*> m_delegate{nullptr};
    dispatch::Semaphore m_delegateSemaphore{1};

    std::mutex m_pendingMutex;
    std::optional<QList<PendingEntry>> m_messageArray{QList<PendingEntry>()};

    mutable std::mutex m_propertyMutex; // the atomic string properties below
    QString m_logPrefix;
    QString m_folderPath;
    QString m_lastFilePath;
    QString m_lastMessage;
    bool m_hasLastMessage = false;

    std::atomic<qint64> m_level{2};
    quint64 m_repeatCount = 0; // technicalLogQueue only
    std::atomic<bool> m_logIfFailed{true};
    std::atomic<bool> m_canDisplayNotifications{false};
    std::atomic<bool> m_canCleanup{true};

    dispatch::QueuePtr m_technicalLogQueue;
    dispatch::QueuePtr m_simpleLogWriterQueue;
    dispatch::QueuePtr m_notificationQueue; // the authorization check, then every notification
    dispatch::Group m_cleanupGroup;

    DateFormatter m_logFileDateFormatter;
    DateFormatter m_logMessageDateFormatter;
    DateFormatter m_simpleLogMessageDateFormatter;
};
