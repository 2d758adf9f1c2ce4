/*
 * Takes log lines from any thread, passes shown ones to a delegate and appends them to a daily
 * file. Each line goes through logLine, which holds a one-count semaphore while it either hands
 * the line to the delegate and queues the write or, with no delegate, prints it and keeps it for
 * replay. The level filter, repeat folding and change of day happen later, in writeDailyLine on a
 * serial queue. Side logs and notifications have queues of their own. Settings changes arrive
 * through the UserDefaults signal and are stored in atomics or under m_propertyMutex, which the
 * queued blocks read when they run.
 */
#include "core/log/QLNLogController.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/media/FFmpeg.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Lines kept while no delegate has been set yet; the 21st pushes out the oldest.
constexpr int kPendingLimit = 20;
constexpr qint64 kCleanupAgeSeconds = 2592000; // 30 days
// Counted in encoded bytes, not characters: in UTF-8 an accented letter takes two or more.
constexpr qsizetype kMaxPathBytes = 1024;
constexpr int kLogControllerOrigin = 7;
constexpr int kDBusTimeoutMs = 1000;

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The title and category keys are left out when empty, so a delegate can test for their presence
// instead of comparing with an empty string.
QVariantMap makeInfoDict(const QString& text, qint64 level, bool show, const QString& title,
                         const QString& category)
{
    QVariantMap info{
        {QStringLiteral("message"), text},
        {QStringLiteral("origin"), kLogControllerOrigin},
        {QStringLiteral("level"), level},
        {QStringLiteral("show"), show},
        {QStringLiteral("notifyRemotes"), true},
        {QStringLiteral("source_unique_id"), QString(QLatin1String(""))},
    };
    if (!title.isEmpty())
        info.insert(QStringLiteral("userNotificationTitle"), title);
    if (!category.isEmpty())
        info.insert(QStringLiteral("userNotificationCategory"), category);
    return info;
}

// Joins with exactly one slash: "/logs//" and "a.log" give "/logs/a.log". An empty folder would
// give "/a.log" at the root, so callers turn an empty folder away first.
QString joinPath(const QString& folder, const QString& name)
{
    QString f = folder;
    // The size check keeps the root folder: "/" is not chopped to nothing, and the return line
    // then adds no second slash.
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    return f.endsWith(QLatin1Char('/')) ? f + name : f + QLatin1Char('/') + name;
}

bool pathTooLong(const QString& path)
{
    return QFile::encodeName(path).size() > kMaxPathBytes;
}

// Appends bytes to the file, creating it rw-rw-r-- when missing. No handle outlives the call, so
// the folder may change or disappear between lines.
bool appendToFile(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty() || pathTooLong(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    // Tried without O_CREAT first, so the fchmod below touches just a file made by this call and
    // the mode of an existing log stays as it is. O_APPEND puts each write at the current end,
    // even when another process appends to the same file.
    int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL tells "created here" from "already there". If another process makes the file
        // between the two opens, this one fails with EEXIST and the third open simply uses that
        // file.
        fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
        if (fd >= 0)
            ::fchmod(fd, 0664); // the umask would otherwise take the group's write bit
        else if (errno == EEXIST)
            fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    // write() may take fewer bytes than asked: with 100 to write and 60 taken, p moves on by 60
    // and the next round writes the remaining 40. A signal that interrupts the call before
    // anything is written just repeats it.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes written before the error stay in the file, so false means "not complete", not
            // "nothing written".
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    ::close(fd);
    return ok;
}

// Where no session bus is announced there is none to reach: asking for it would start Qt's bus
// thread (and may try to launch a bus) for nothing.
bool sessionBusAnnounced()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // The usual place of the user bus when no address is set: a runtime folder "/run/user/1000" is
    // checked for "/run/user/1000/bus".
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// Blocks its thread for up to kDBusTimeoutMs, which is why the constructor runs it on the
// notification queue. An error reply or a timeout comes back as a message of another type and
// counts as unreachable.
bool dbusNotificationsReachable()
{
    if (!sessionBusAnnounced())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kNotificationsService,
                                       QStringLiteral("GetServerInformation"));
    return bus.call(call, QDBus::Block, kDBusTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

// Fire and forget: send() queues the message without waiting for the server's reply.
void dbusNotify(const QLNLogController::UserNotification& n)
{
    if (!sessionBusAnnounced())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                       kNotificationsService, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("category"), n.category}};
    // The order and the exact types form the Notify signature, and Qt derives the D-Bus types from
    // the C++ ones, hence uint(0) and int(-1). In turn: application name, id to replace (0 for a
    // new notification), icon, summary, body, actions, hints and timeout, where -1 leaves the
    // duration to the server.
    call << QLNLogController::applicationBundleName() << uint(0) << QString() << n.title << n.body
         << QStringList() << hints << int(-1);
    bus.send(call);
}

// FFmpeg's warnings and errors and the failures of checked FFmpeg calls belong in the technical
// log. Installed before main in every program that has the log controller, so that nothing FFmpeg
// says at start-up (device probing, codec opening) is lost to stderr.
[[maybe_unused]] const bool ffmpegSpeaksThroughTheTechnicalLog = [] {
    // The shared log is looked up when a message arrives, not when the hook is installed, so
    // installing it does not construct the log before main. With show false these lines are
    // neither displayed nor raised as notifications.
    setFFLogHook([](const QString& message, int level) {
        QLNLogController::sharedLogController().logMessage(message, level, false);
    });
    return true;
}();

} // namespace

// The local static makes the first call construct the log exactly once, even with several threads
// calling. As the destructor never runs, a program that needs its queued lines on disk before it
// exits has to call flush() itself.
QLNLogController& QLNLogController::sharedLogController()
{
    // Never destroyed: lines may still be logged from other threads while the process exits.
    static QLNLogController* shared = new QLNLogController(UserDefaults::standardUserDefaults());
    return *shared;
}

// The leading :: is needed: inside the class, technicalLogLevel names the member function, not the
// key. With level 2, lines of levels 0, 1 and 2 are written and level 3 is dropped.
void QLNLogController::initialize(UserDefaults& defaults)
{
    defaults.registerDefaults({{::technicalLogLevel, 2}});
}

QString QLNLogController::applicationBundleName()
{
    return QCoreApplication::applicationName();
}

// The formatters read m_options, not the parameter that was moved from, so m_options must stay
// declared before them in the class. Separate queues keep a slow notification server from holding
// up file writes.
QLNLogController::QLNLogController(UserDefaults& defaults, Options options)
    : m_defaults(defaults), m_options(std::move(options)),
      m_technicalLogQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.technicalLog"))),
      m_simpleLogWriterQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.simpleLogWriterQueue"))),
      m_notificationQueue(
          dispatch::createSerial(QStringLiteral("com.quillonmedia.technicalLog.notifications"))),
      m_logFileDateFormatter(QStringLiteral("y-MM-dd"), m_options.localeName, m_options.timeZoneId),
      m_logMessageDateFormatter(QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE"), m_options.localeName,
                                m_options.timeZoneId),
      m_simpleLogMessageDateFormatter(QStringLiteral("y-MM-dd\tHH:mm:ss\t"), m_options.localeName,
                                      m_options.timeZoneId)
{
    initialize(m_defaults);
    // Read once: an application name set later does not change the prefix, only setLogPrefix does.
    m_logPrefix = m_options.logPrefix.value_or(applicationBundleName() + QLatin1Char(' '));
    m_folderPath = m_defaults.stringForKey(::technicalLogFolderPath);
    m_level = m_defaults.integerForKey(::technicalLogLevel);
    // Direct connection: the handlers only store values, on whichever thread changed the setting.
    m_observer = QObject::connect(&m_defaults, &UserDefaults::valueChanged,
                                  [this](const QString& key) { settingChanged(key); });
    // Asking the notification server waits for its answer (up to a second without one): it runs
    // on the notification queue, so the thread making the log (the main thread at start) goes on,
    // and a notification raised meanwhile follows the answer on the same queue.
    m_notificationQueue->async([this] { checkForNotificationAuthorization(); });
}

QLNLogController::~QLNLogController()
{
    // Disconnected before the flush, so that a later settings change no longer calls into this
    // object.
    QObject::disconnect(m_observer);
    flush(); // queued blocks refer to this object
}

void QLNLogController::settingChanged(const QString& key)
{
    if (key == ::technicalLogFolderPath) {
        // Re-arms the failure notice, so a new folder that cannot be written is reported too.
        // Calling setTechnicalLogFolderPath directly does not do this.
        m_logIfFailed = true;
        const QString path = m_defaults.stringForKey(::technicalLogFolderPath);
        setTechnicalLogFolderPath(path);
        console(QStringLiteral("New technical log path %1").arg(path));
    } else if (key == ::technicalLogLevel) {
        m_level = m_defaults.integerForKey(::technicalLogLevel);
        console(QStringLiteral("New Technical Log level %1").arg(m_level.load()));
    }
}

void QLNLogController::logMessage(const QString& text, qint64 level, bool show)
{
    logMessage(text, level, QString(), QString(), show);
}

// Both values are filled in one pass, so a "%2" inside the text survives: "50%2" with document
// "a.mov" becomes "50%2 (Document: a.mov)". Two chained arg() calls would replace it.
void QLNLogController::logMessage(const QString& text, const QString& documentName, qint64 level, bool show)
{
    if (documentName.isEmpty())
        logMessage(text, level, show);
    else
        logMessage(QStringLiteral("%1 (Document: %2)").arg(text, documentName), level, show);
}

void QLNLogController::logMessage(const QString& text, const QString& documentName, qint64 level, bool show,
                                  bool)
{
    logMessage(text, documentName, level, show);
}

void QLNLogController::logMessage(const QString& text, qint64 level, const QString& userNotificationTitle,
                                  const QString& userNotificationCategory, bool show)
{
    if (text.isEmpty())
        return;
    logLine(text, level, show, nullptr, userNotificationTitle, userNotificationCategory);
}

// Missing keys read as an empty text, level 0 and show false. The caller's dictionary reaches the
// delegate unchanged, including keys this class does not know. Unlike logMessage, an empty message
// is not dropped here.
void QLNLogController::logWithInfoDict(const QVariantMap& info)
{
    logLine(info.value(QStringLiteral("message")).toString(),
            info.value(QStringLiteral("level")).toLongLong(), info.value(QStringLiteral("show")).toBool(),
            &info, info.value(QStringLiteral("userNotificationTitle")).toString(),
            info.value(QStringLiteral("userNotificationCategory")).toString());
}

void QLNLogController::logLine(const QString& text, qint64 level, bool show, const QVariantMap* info,
                               const QString& title, const QString& category)
{
    // The semaphore has a count of one and stays taken during the delegate's display calls, so a
    // delegate that logs from within them would wait for itself forever.
    m_delegateSemaphore.wait();
    if (m_delegate.load()) {
        handOverLocked(info, text, level, show, title, category);
        m_delegateSemaphore.signal();
    } else {
        // Appended before the semaphore is released so that a delegate being set cannot drop the
        // list between our look at the delegate and the append.
        {
            std::lock_guard lock(m_pendingMutex);
            // Holds a list until the first delegate is set and is empty from then on. If the
            // delegate is later removed, lines go to the console and are not collected for replay.
            if (m_messageArray) {
                // Makes room before the append: at 20 entries one is removed, and the new line
                // brings the list back to 20, keeping the newest.
                while (m_messageArray->size() >= kPendingLimit)
                    m_messageArray->removeFirst();
                m_messageArray->append({text, level, show});
            }
        }
        m_delegateSemaphore.signal();
        console(text);
    }

    // Runs with the semaphore released and whether or not there is a delegate. Only shown level-0
    // lines get here; a shown line of level 1 is displayed but raises no notification.
    if (show && level == 0)
        displayNotificationWithTitle(title.isEmpty() ? QStringLiteral("Critical Error") : title, text,
                                     category);
}

void QLNLogController::handOverLocked(const QVariantMap* info, const QString& text, qint64 level, bool show,
                                      const QString& title, const QString& category)
{
    QLNLogControllerDelegate* d = m_delegate.load();
    // The dictionary is made only for a line the delegate displays: most lines only go to the file.
    if (show && !d->displayLogWithInfoDict(info ? *info : makeInfoDict(text, level, show, title, category)))
        d->displayLogMessage(text, level);
    // Queued for hidden lines as well, while the semaphore is still held, so lines enter the write
    // queue in the order they were handed over. Levels 0 and 1 count as problems and get the "!",
    // level 2 does not.
    writeStringToTechnicalLog(text, level < 2, level, show, false);
}

void QLNLogController::writeStringToTechnicalLog(const QString& text, bool isProblem, qint64 level, bool show)
{
    writeStringToTechnicalLog(text, isProblem, level, show, true);
}

void QLNLogController::writeStringToTechnicalLog(const QString& text, bool isProblem, qint64 level, bool show,
                                                 bool)
{
    // Taken on the calling thread, so time spent waiting in the queue does not shift the line's
    // date or move it into the next day's file.
    const QDateTime date = now();
    m_technicalLogQueue->async(
        [this, date, text, level, isProblem, show] { writeDailyLine(date, text, level, isProblem, show); });
}

QString QLNLogController::repeatLine(const QString& date, quint64 count) const
{
    // A count of 1 gives "repeated 1 time", 2 gives "repeated 2 times".
    return QStringLiteral("\t%1\t\t--- last message repeated %2 time%3 ---\r\n")
        .arg(date, QString::number(count), count >= 2 ? QStringLiteral("s") : QString());
}

// technicalLogQueue only: the repeat state is touched nowhere else.
void QLNLogController::writeDailyLine(const QDateTime& date, const QString& text, qint64 level,
                                      bool isProblem, bool show)
{
    // Checked before the repeat state is touched, so a dropped line does not end a run: two equal
    // lines with a too-detailed one between them still fold. The level in force at writing time
    // counts, not the one at logging time.
    if (level > m_level)
        return;
    const QString folder = technicalLogFolderPath();
    if (folder.isEmpty())
        return;

    const QString dateString = m_logMessageDateFormatter.stringFromDate(date);
    // The first column is "!" or empty, followed by day, time and weekday separated by tabs. The
    // tab comes in both cases, so the columns line up for problems and ordinary lines.
    QString line = (isProblem ? QStringLiteral("!") : QString()) + QLatin1Char('\t') + dateString +
                   QStringLiteral("\t\t") + text + QStringLiteral("\r\n");
    const QString path =
        joinPath(folder, logPrefix() + m_logFileDateFormatter.stringFromDate(date) + QStringLiteral(".log"));

    QString front;
    // The path contains the day, so the first line after midnight, like a changed folder or
    // prefix, takes the else branch and starts another file. Within one file a repeat of the
    // remembered message is only counted: if X is remembered, then X, X, Y writes nothing for the
    // two X, then "repeated 2 times" and Y together.
    if (path == lastTechnicalLogFilePath()) {
        {
            // Compared and stored under one lock, writing the members directly:
            // setLastTechnicalLogMessage takes the same non-recursive mutex and would block here.
            // The block ends before any file is touched, so property readers do not wait for the
            // disk.
            std::lock_guard lock(m_propertyMutex);
            if (m_hasLastMessage && text == m_lastMessage) {
                ++m_repeatCount;
                return;
            }
            m_lastMessage = text;
            m_hasLastMessage = true;
        }
        if (m_repeatCount > 0) {
            front = repeatLine(dateString, m_repeatCount);
            m_repeatCount = 0;
        }
    } else {
        // The count belongs to the previous file, so it is written there before the path changes,
        // though stamped with the new line's date.
        if (m_repeatCount > 0) {
            appendToFile(lastTechnicalLogFilePath(), repeatLine(dateString, m_repeatCount).toUtf8());
            m_repeatCount = 0;
        }
        setLastTechnicalLogMessage(QString()); // the first line of a file is never folded
        std::optional<QString> initial;
        // Keeps the delegate from being replaced during the call, since setLogDelegate waits for
        // the same semaphore. It also means this queue may wait for whoever holds it: code running
        // under the semaphore must not call flush(), or both would wait for each other.
        m_delegateSemaphore.wait();
        if (QLNLogControllerDelegate* d = m_delegate.load())
            initial = d->initialLogMessage();
        m_delegateSemaphore.signal();
        if (initial && !initial->isEmpty())
            front = QStringLiteral("\t%1\t\t%2\r\n").arg(dateString, *initial);
        setLastTechnicalLogFilePath(path);
        // Started once per change of file, not per line. It runs in the background so that
        // scanning the folder does not delay writing, and in a group so that flush() can wait for
        // it.
        if (m_canCleanup)
            m_cleanupGroup.async(dispatch::global(dispatch::Priority::Background),
                                 [this] { cleanupOldTechnicalLogFiles(); });
    }

    // The repeat note or initial line goes out in the same append as the line it precedes.
    if (!appendToFile(path, (front + line).toUtf8()))
        reportWriteFailure(folder, show);
}

void QLNLogController::reportWriteFailure(const QString& folder, bool show)
{
    // exchange tests and clears in one step, so a folder that stays unwritable gives one notice
    // rather than one for each line.
    if (!m_logIfFailed.exchange(false))
        return;
    const QString text = QStringLiteral("Error: Failed to write technical logs to '%1'").arg(folder);
    console(text);
    const QVariantMap info{
        {QStringLiteral("message"), text},
        {QStringLiteral("origin"), kLogControllerOrigin},
        {QStringLiteral("identifier"), QString(QLatin1String(""))},
        {QStringLiteral("level"), 0},
        {QStringLiteral("show"), show},
        {QStringLiteral("notifyRemotes"), false},
        {QStringLiteral("sourceUniqueID"), QString(QLatin1String(""))},
    };
    // The notice goes straight to the delegate instead of through logLine, which would queue it
    // for the file that has just failed.
    m_delegateSemaphore.wait();
    if (QLNLogControllerDelegate* d = m_delegate.load())
        d->displayLogWithInfoDict(info);
    m_delegateSemaphore.signal();
}

void QLNLogController::logSimpleMessage(const QString& text, const QString& toFileWithName)
{
    // Side lines are not filtered by level and repeats are not folded.
    const QDateTime date = now();
    m_simpleLogWriterQueue->async(
        [this, date, text, name = toFileWithName] { writeSideLine(date, text, name); });
}

void QLNLogController::writeSideLine(const QDateTime& date, const QString& text, const QString& name)
{
    const QString folder = technicalLogFolderPath();
    // The name becomes part of a file name: a separator would let it write outside the folder.
    if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return;
    // With prefix "App " and name "import" the file is "App ", the day, then "_import.log", a form
    // that the clean-up pattern also matches.
    const QString path = joinPath(folder, logPrefix() + m_logFileDateFormatter.stringFromDate(date) +
                                              QLatin1Char('_') + name + QStringLiteral(".log"));
    // The date pattern already ends in a tab, so two tabs stand between time and text.
    appendToFile(path, (m_simpleLogMessageDateFormatter.stringFromDate(date) + QLatin1Char('\t') + text +
                        QLatin1Char('\n'))
                           .toUtf8());
}

void QLNLogController::cleanupOldTechnicalLogFiles()
{
    // Works on the folder and prefix of this moment: logs under an earlier prefix do not match and
    // stay. The prefix is escaped, so a dot in it matches only a dot. With prefix "App ", "App
    // notes.log" is kept because no day follows the prefix. The Unicode option lets \d match a
    // locale's own digits too.
    const QString folder = technicalLogFolderPath();
    if (folder.isEmpty())
        return;
    // Only names this log writes: prefix, day, then ".log" or "_<side log>.log". The folder is
    // the user's choice and may hold other files that merely begin with the prefix.
    const QRegularExpression ours(
        QStringLiteral("^%1\\d+-\\d\\d-\\d\\d(?:_.+)?\\.log$").arg(QRegularExpression::escape(logPrefix())),
        QRegularExpression::UseUnicodePropertiesOption);
    const QDateTime limit = now().addSecs(-kCleanupAgeSeconds);
    // Looks at the folder itself, not its subfolders. Symbolic links are skipped, and Hidden is
    // needed for a prefix that begins with a dot.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!ours.match(entry.fileName()).hasMatch())
            continue;
        // Modification time: a log stops changing at the end of its day, and unlike the birth
        // time every file system reports it.
        if (entry.lastModified() < limit)
            QFile::remove(entry.filePath());
    }
}

void QLNLogController::setCanCleanupOldTechnicalLogFiles(bool can)
{
    // Governs just the automatic clean-up at the next change of file; a direct call to
    // cleanupOldTechnicalLogFiles ignores it.
    m_canCleanup = can;
}

void QLNLogController::setLogDelegate(QLNLogControllerDelegate* delegate)
{
    // Waits for a running delegate call to end, so once setLogDelegate(nullptr) returns, the old
    // delegate is no longer in use and its owner may destroy it. For the same reason it must not
    // be called from inside a delegate call.
    m_delegateSemaphore.wait();
    m_delegate = delegate;
    if (delegate) {
        std::optional<QList<PendingEntry>> pending;
        {
            std::lock_guard lock(m_pendingMutex);
            // The swap leaves the member without a list, which ends collecting for good and makes
            // the replay happen once. Setting a null delegate does not get here and leaves the
            // list as it is.
            pending.swap(m_messageArray);
        }
        // Replayed under the semaphore so they reach the file before any newer line. Their
        // notifications went out when they were first logged.
        if (pending) {
            for (const PendingEntry& e : *pending)
                handOverLocked(nullptr, e.message, e.level, e.show, QString(), QString());
        }
    }
    m_delegateSemaphore.signal();
}

void QLNLogController::checkForNotificationAuthorization()
{
    m_canDisplayNotifications = m_options.notificationAuthorization ? m_options.notificationAuthorization()
                                                                    : dbusNotificationsReachable();
}

void QLNLogController::displayNotificationWithTitle(const QString& title, const QString& message)
{
    displayNotificationWithTitle(title, message, QString());
}

void QLNLogController::displayNotificationWithTitle(const QString& title, const QString& message,
                                                    const QString& categoryIdentifier)
{
    UserNotification n{title, message,
                       categoryIdentifier.isEmpty() ? QStringLiteral("WarningNotification")
                                                    : categoryIdentifier,
                       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
    m_notificationQueue->async([this, n = std::move(n)] {
        // Tested inside the block, not before queueing: at the time of the call the constructor's
        // check may still be running and the flag still false.
        if (!m_canDisplayNotifications)
            return;
        if (m_options.notifier)
            m_options.notifier(n);
        else
            dbusNotify(n);
    });
}

QString QLNLogController::logPrefix() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_logPrefix;
}

// The prefix is part of the path, so the next line written after a change starts a new file.
void QLNLogController::setLogPrefix(const QString& prefix)
{
    std::lock_guard lock(m_propertyMutex);
    m_logPrefix = prefix;
}

QString QLNLogController::lastTechnicalLogFilePath() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_lastFilePath;
}

void QLNLogController::setLastTechnicalLogFilePath(const QString& path)
{
    std::lock_guard lock(m_propertyMutex);
    m_lastFilePath = path;
}

QString QLNLogController::lastTechnicalLogMessage() const
{
    std::lock_guard lock(m_propertyMutex);
    // Null means that nothing is remembered, which differs from a remembered empty message.
    return m_hasLastMessage ? m_lastMessage : QString();
}

void QLNLogController::setLastTechnicalLogMessage(const QString& text)
{
    std::lock_guard lock(m_propertyMutex);
    m_lastMessage = text;
    // Null forgets the last message, while an empty but non-null text is remembered and can be
    // folded.
    m_hasLastMessage = !text.isNull();
}

QString QLNLogController::technicalLogFolderPath() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_folderPath;
}

void QLNLogController::setTechnicalLogFolderPath(const QString& path)
{
    // Queued blocks read the folder when they run, so lines logged earlier but not yet written go
    // to the new folder.
    std::lock_guard lock(m_propertyMutex);
    m_folderPath = path;
}

void QLNLogController::flush()
{
    // An empty block on a serial queue returns after everything queued before it. This queue comes
    // first because its blocks start the clean-ups: waiting for the group first could miss one
    // that starts afterwards.
    m_technicalLogQueue->sync([] {});
    m_cleanupGroup.wait();
    m_simpleLogWriterQueue->sync([] {});
    m_notificationQueue->sync([] {});
}

void QLNLogController::console(const QString& text) const
{
    // Called on whichever thread logs, so a replacement must cope with concurrent calls. It
    // receives the text without the newline that is added for standard error.
    if (m_options.console) {
        m_options.console(text);
        return;
    }
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// A replacement clock is called from logging threads and from the background clean-up, so it has
// to be thread-safe.
QDateTime QLNLogController::now() const
{
    // UTC: the formatters apply the zone, and local time would consult the zone files on every line.
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}
