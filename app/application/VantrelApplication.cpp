/*
 * Wires the process-wide parts together and then answers for them. The constructor registers the
 * defaults first, makes the remote control, and only then sets what depends on either;
 * finishLaunching later announces the start, runs the installed handlers, makes the saved outputs
 * and applies the HTTP settings last. Menu items reach their targets through sendAction, which
 * also keeps the quitting flag. The identifier and the virtual output share one mutex; the
 * password lives hashed in the user defaults, while the REST token is held by the remote control.
 * Settings text bound for a crash report goes through the recursive redaction at the top.
 */
#include "app/application/VantrelApplication.h"

#include "app/application/QLNAppObjectFactory.h"
#include "app/previews/QLNPreviewDefaults.h"
#include "control/rest/QLNVantrelWebConnection.h"
#include "control/timecode/UltraSyncBlueController.h"
#include "control/web/QLNWebRemoteControl.h"
#include "core/identifiers/QLNPasswordHash.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "core/log/QLNMaskedURL.h"
#include "core/ui/QLNMessageBoxAlertPresenter.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "platform/appkit/QLNColorUtilities.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNSavedOutputs.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageAuthenticationCode>
#include <QMetaMethod>
#include <QSysInfo>
#include <QUuid>
#include <unistd.h>

// The QtWarningMsg threshold keeps debug messages of these categories off until a logging rule
// turns them on; emitDebugLog tests for that before it does any work.
Q_LOGGING_CATEGORY(vantrelGeneralLog, "com.quillonmedia.Vantrel.General", QtWarningMsg)
Q_LOGGING_CATEGORY(vantrelPointsOfInterestLog, "com.quillonmedia.Vantrel.PointsOfInterest", QtWarningMsg)
Q_LOGGING_CATEGORY(vantrelPerformanceLog, "com.quillonmedia.Vantrel.performance", QtWarningMsg)

namespace app
{

namespace
{

// Compared whole, colon included: an action named "terminate" without the colon is an ordinary one
// and does not set the quitting flag.
const QString kTerminate = QStringLiteral("terminate:");

// Keys whose values are secrets wherever they stand in a session's settings.
bool isSecretKey(const QString& key)
{
    // Matching is by substring on the lower-cased key, so "streamPassword" and "apiKey" are both
    // caught. A harmless key such as "tokenCount" is caught too: the test prefers hiding too much.
    const QString k = key.toLower();
    for (const char* word : {"password", "passwd", "passphrase", "secret", "token", "credential", "apikey",
                             "api_key", "accesskey", "privatekey", "authorization"})
        if (k.contains(QLatin1String(word)))
            return true;
    return false;
}

// Rebuilds the value from the top down and leaves the input untouched. The secret flag says that
// some key above this value was a secret one; it is handed on at each level and never reset on the
// way down.
QVariant redacted(const QVariant& value, bool secret)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        // A secret key covers its whole subtree: in {"credentials": {"user": "x"}} the key "user"
        // is not secret by itself, yet "x" is replaced because the flag comes from "credentials".
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), redacted(it.value(), secret || isSecretKey(it.key())));
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        // List items have no key of their own, so they take the flag of the list.
        for (const QVariant& v : value.toList())
            out.append(redacted(v, secret));
        return out;
    }
    case QMetaType::QString: {
        if (secret)
            return QStringLiteral("<redacted>");
        const QString s = value.toString();
        // An address with a password or query values (stream passphrases) keeps only its shape.
        if (s.contains(QStringLiteral("://"))) {
            const QUrl url(s);
            if (url.isValid() && (!url.password().isEmpty() || url.hasQuery()))
                return QLNMaskedURL::stringWithURL(url);
        }
        return s;
    }
    case QMetaType::QByteArray:
        // Secret data becomes empty data rather than text, so the entry keeps its type in the
        // property list.
        return secret ? QVariant(QByteArray()) : value;
    default:
        // Numbers, booleans and dates under a secret key turn into the marker text too; a numeric
        // PIN stored under "password" would otherwise show.
        return secret ? QVariant(QStringLiteral("<redacted>")) : value;
    }
}

} // namespace

VantrelApplication::VantrelApplication(int& argc, char** argv, const QLNBundleInfo& bundle,
                                       const Buses& buses)
    : QuillonApplication(argc, argv, bundle, buses)
{
    // Has to come before the remote control and the log controller are given the same store, so
    // that a setting nobody has changed already answers with its default.
    initialize(UserDefaults::standardUserDefaults());
    m_remoteControl = std::make_unique<QLNWebRemoteControl>(UserDefaults::standardUserDefaults());
    m_remoteControl->setConsole([this](const QString& line) { logMessage(line); });
    m_remoteControl->setConnectionFactory(QLNVantrelWebConnection::connectionFactory(m_remoteControl.get()));
    QLNVantrelWebConnection::setApplicationInfo({bundle.name, bundle.shortVersionString, bundle.version});
    // The Bluetooth timecode library is handed the application's name by its code.
    UltraSyncBlueController::setApplicationCodeProvider([] {
        const QuillonApplication* application = QuillonApplication::sharedApplication();
        return application ? application->applicationCode() : int64_t(0);
    });
    // The log's level default (2), which the application delegate also registers: the banner and
    // the launch steps are logged before there is a delegate.
    QLNLogController::initialize(UserDefaults::standardUserDefaults());
    // The log keeps its lines in memory until it has a display; until the activity window takes
    // that place, lines go straight to the daily files.
    if (!QLNLogController::sharedLogController().delegate())
        QLNLogController::sharedLogController().setLogDelegate(&m_logDisplayStandIn);
    QLNMessageBoxAlertPresenter::install();
    QLNAppObjectFactory::install();
    // The dark interface is always on: one dark palette for every window, sheet and menu.
    QLNColorUtilities::setShouldUseBlackCustomUI(true);
    // Placed after the remote control is made, because setUniqueID passes the identifier on only
    // when there is one.
    setUniqueID(serialNumber());
    // This is the first call for the Temp folder, so the folder is made here. A failure raises an
    // alert, which is why the alert presenter is installed further up.
    engines::QLNInputEngineEnvironment::setBackupFolderPath(
        applicationSupportTempDirectoryURL().toLocalFile());
    engines::QLNInputEngineEnvironment::setApplicationBundleBuildVersion(applicationBundleBuildVersion());
    // Runs once the terminate protocol has agreed to quit. The capture of this holds because the
    // protocol is a member and goes away with the application.
    m_terminateProtocol.setTerminator([this] {
        closeAllWindows();
        quit();
    });
}

VantrelApplication::~VantrelApplication()
{
    if (QLNLogController::sharedLogController().delegate() == &m_logDisplayStandIn)
        QLNLogController::sharedLogController().setLogDelegate(nullptr);
    // Drops this object's hold on the output while the mutex and the Qt application still exist,
    // rather than during the destruction of the members.
    setVirtualOutput({});
}

VantrelApplication* VantrelApplication::sharedApplication()
{
    // Null when there is no application object yet, or when the running one is of another class.
    return qobject_cast<VantrelApplication*>(QCoreApplication::instance());
}

void VantrelApplication::initialize(UserDefaults& defaults)
{
    // The remote control's own (user name, listening scope, allowed origins) before the
    // application's, which keep their values.
    QLNWebRemoteControl::registerDefaults(defaults);
    defaults.registerDefaults({
        {SavedOutputs, QVariantMap()},
        {QStringLiteral("LiveDelayOffsetInFrames"), 10},
        {QStringLiteral("podsVolumeSliderValue"), 1},
        {AllowHTTPRemoteControl, true},
        {HTTPPortNumber, 8090},
        {NetServiceName, QSysInfo::machineHostName()},
        {RequiredPassword, false},
        {QStringLiteral("DefaultNumberOfAudioChannels"), 16},
        {QStringLiteral("DefaultBitsPerAudioChannel"), 16},
        {QStringLiteral("QLNUserDefaultsEnableHFRDisplayModes"), true},
        {QStringLiteral("InputEngineOutputBufferSize"), 2},
        {QStringLiteral("PreviewDeinterlace"), true},
    });
    registerPreviewDefaults(defaults);
}

QString VantrelApplication::versionString() const
{
    // Gives the remote control a version in every case. The start banner reads the bundle's string
    // directly instead, and leaves the version out when it is empty.
    const QString v = applicationBundleVersionString();
    return v.isEmpty() ? QStringLiteral("0.0.0") : v;
}

QString VantrelApplication::applicationAdditionalLicenseInfo() const
{
    return QStringLiteral("This software uses librairies from the FFmpeg project\runder the LGPLv2.1");
}

// The order matters to the handlers: the did-finish-launching handler runs before
// settingsHaveChanged, so a settings handler installed from inside it still gets this first call.
// The HTTP settings come last, when the saved virtual outputs have been made.
void VantrelApplication::finishLaunching()
{
    const QString version = applicationBundleVersionString();
    const QString banner = QStringLiteral("********** VANTREL STARTED %1 **********")
                               .arg(version.isEmpty() ? QString() : QStringLiteral("v.") + version);
    emitDebugLog(banner, true);
    QLNLogController::sharedLogController().logMessage(banner, 2, false);
    if (m_debugMenu)
        m_debugMenu->menuAction()->setVisible(false);
    QuillonApplication::finishLaunching();
    if (m_didFinishLaunching)
        m_didFinishLaunching();
    settingsHaveChanged();
    createVirtualOutputFromUserDefaults();
    applyHTTPSettings();
}

bool VantrelApplication::sendAction(const QString& action, QObject* target, QObject* sender)
{
    // Assigned on every action, not just set on quitting: after a quit that was refused, the next
    // action of any other name clears the flag again.
    m_isQuitting = action == kTerminate;
    if (m_isQuitting && !target) {
        terminate(sender);
        return true;
    }
    if (!target)
        return false;
    // For "showLog:" the lookup tries showLog(QObject*) first and showLog() second. The method
    // must be known to the target's meta-object, as slots and Q_INVOKABLE methods are; a plain
    // member function is not found and the answer is false.
    QByteArray name = action.toLatin1();
    if (name.endsWith(':'))
        name.chop(1);
    const QMetaObject* meta = target->metaObject();
    const int withSender = meta->indexOfMethod(name + "(QObject*)");
    // The direct connection runs the method before sendAction returns. The result says whether the
    // call was made, not what the method answered.
    if (withSender >= 0)
        return meta->method(withSender).invoke(target, Qt::DirectConnection, Q_ARG(QObject*, sender));
    const int plain = meta->indexOfMethod(name + "()");
    if (plain >= 0)
        return meta->method(plain).invoke(target, Qt::DirectConnection);
    return false;
}

void VantrelApplication::connectAction(QAction* item, const QString& action, QObject* target)
{
    // The target may be deleted before its menu item. The guarded pointer then reads as null, and
    // sendAction answers false for an ordinary action instead of calling into a dead object.
    QPointer<QObject> guarded(target);
    connect(item, &QAction::triggered, this,
            [this, item, action, guarded] { sendAction(action, guarded.data(), item); });
}

void VantrelApplication::terminate(QObject* sender)
{
    // The quitting flag is set by sendAction, not here, so a direct call leaves it as it was.
    m_terminateProtocol.terminate(sender);
}

void VantrelApplication::settingsHaveChanged()
{
    if (m_settingsHaveChanged)
        m_settingsHaveChanged();
}

QString VantrelApplication::serialNumberFromMachineID(const QByteArray& machineID)
{
    // The file ends in a newline, which would change the key and with it the identifier. The key
    // is the id's text as read, not its decoded hexadecimal digits; altering either input gives
    // every computer a new identifier.
    const QByteArray id = machineID.trimmed();
    if (id.isEmpty())
        return {};
    // As systemd's application-specific ids: HMAC-SHA256 keyed by the machine id over the
    // application's own id, shaped as a version-4 UUID. Other programs get other ids, and nobody
    // can get the machine id back from ours.
    QByteArray mac = QMessageAuthenticationCode::hash(QByteArrayLiteral("com.quillonmedia.Vantrel"), id,
                                                      QCryptographicHash::Sha256)
                         .left(16);
    // Version and variant bits of the UUID: the high half of byte 6 becomes 4 (0xA7 turns into
    // 0x47) and the top two bits of byte 8 become 10 (0xC5 turns into 0x85).
    mac[6] = char((mac[6] & 0x0F) | 0x40);
    mac[8] = char((mac[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(mac).toString(QUuid::WithoutBraces).toUpper();
}

QString VantrelApplication::serialNumber()
{
    // The first file that yields an identifier wins; one that is missing, unreadable or blank
    // passes the turn to the next. With neither, the identifier is empty.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly)) {
            const QString id = serialNumberFromMachineID(f.read(256));
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

QString VantrelApplication::uniqueID() const
{
    QMutexLocker lock(&m_propertyLock);
    return m_uniqueID;
}

void VantrelApplication::setUniqueID(const QString& uniqueID)
{
    {
        // The inner scope gives the lock back before the remote control is called. The mutex is
        // not recursive, so a call back into uniqueID() under the lock would hang.
        QMutexLocker lock(&m_propertyLock);
        m_uniqueID = uniqueID;
    }
    // The main update channel greets its clients with it.
    if (m_remoteControl)
        m_remoteControl->setApplicationUniqueID(uniqueID);
}

QLNVideoOutputRef VantrelApplication::virtualOutput() const
{
    QMutexLocker lock(&m_propertyLock);
    return m_virtualOutput;
}

void VantrelApplication::setVirtualOutput(const QLNVideoOutputRef& output)
{
    // Declared outside the locked scope so that the previous output is let go after the mutex is
    // free: tearing down a device under the lock would block readers, or hang if it asked for
    // virtualOutput().
    QLNVideoOutputRef old;
    {
        QMutexLocker lock(&m_propertyLock);
        old = std::exchange(m_virtualOutput, output);
    }
}

void VantrelApplication::createVirtualOutputFromUserDefaults()
{
    const QVariant saved = UserDefaults::standardUserDefaults().value(SavedOutputs);
    if (saved.typeId() != QMetaType::QVariantMap)
        return;
    for (const QVariantMap& entry : QLNSavedOutputs::savedVirtualOutputs()) {
        const QVariant name = entry.value(QLNOutputEngineDisplayNameKey);
        const QVariant uniqueID = entry.value(QLNOutputEngineUniqueIDKey);
        // A damaged entry is passed over and the rest are still made. An empty name is accepted,
        // an empty identifier is not.
        if (name.typeId() != QMetaType::QString || uniqueID.typeId() != QMetaType::QString ||
            uniqueID.toString().isEmpty())
            continue;
        setVirtualOutput(QLNDeviceController::sharedDeviceController().createVirtualOutputWithName(
            name.toString(), uniqueID.toString(), false));
    }
}

void VantrelApplication::addOrUpdateOutputToUserDefaults(const QLNVantrelOutputEngine* engine)
{
    QLNSavedOutputs::addOrUpdateOutput(engine);
}

void VantrelApplication::removeOutputFromUserDefaults(const QLNVantrelOutputEngine* engine)
{
    QLNSavedOutputs::removeOutput(engine);
}

void VantrelApplication::emitDebugLog(const QString& message, bool byAppendingDate)
{
    // Leaves before any text is built, so a call costs almost nothing while the category is off.
    if (!vantrelGeneralLog().isDebugEnabled())
        return;
    QString text = message;
    if (byAppendingDate) {
        // One formatter serves all threads. Its construction is guarded by the language, its use
        // only by this mutex.
        static QMutex formatterLock;
        static DateFormatter formatter(QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE"));
        QMutexLocker lock(&formatterLock);
        text = formatter.stringFromDate(QDateTime::currentDateTime()) + u' ' + message;
    }
    // The text is passed as an argument and not as the format, so a percent sign in a message is
    // printed as it stands.
    qCDebug(vantrelGeneralLog, "Event %s", text.toUtf8().constData());
}

QUrl VantrelApplication::applicationSupportTempDirectoryURL()
{
    const QString path = applicationDirectoryPathInApplicationSupportQuillon() + QStringLiteral("/Temp");
    // The flag is raised before the work, so the check and a possible alert happen once per
    // application object, even when the folder could not be made. Later calls only build the path.
    if (!std::exchange(m_tempFolderChecked, true)) {
        // Frame index backups of every recording pass through here: the folder is the user's alone.
        const QFileDevice::Permissions ownerOnly =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const QFileInfo info(path);
        bool ok = true;
        // exists() follows links and is false for a link whose target is gone, hence the separate
        // link test: a folder is made only where nothing at all stands. Below, permissions are
        // changed only on a real directory owned by this user.
        if (!info.exists() && !info.isSymLink()) {
            ok = QDir().mkpath(path) && QFile::setPermissions(path, ownerOnly);
        } else if (info.isDir() && !info.isSymLink() && info.ownerId() == ::getuid()) {
            // Made open to everyone by an older build.
            if ((info.permissions() & ~ownerOnly) != 0)
                ok = QFile::setPermissions(path, ownerOnly);
        }
        if (!ok) {
            const Error error = QLNAlertUtilities::errorWithCode(
                1, QStringLiteral("The temporary folder could not be created."),
                QStringLiteral("Failed to create the folder '%1'.").arg(path));
            QLNAlertUtilities::runCriticalAlertPanelWithTitle(error.localizedDescription(),
                                                              error.localizedFailureReason(), {});
        }
    }
    // The closing slash marks a directory: resolving a relative name against this URL then lands
    // inside Temp and does not replace "Temp" itself.
    return QUrl::fromLocalFile(path + u'/');
}

QStringList VantrelApplication::applicationsAdditionalFilePaths() const
{
    QString folder;
    if (QLNVantrelSession* session = QLNVantrelSessionsController::sharedController().currentSession())
        folder = session->sessionURL().toLocalFile();
    // With no session open, or one without a folder yet, the first entry of the stored session
    // paths is used. An empty list gives an empty text, and so no files.
    if (folder.isEmpty())
        folder = UserDefaults::standardUserDefaults().arrayForKey(SessionsPaths).value(0).toString();
    if (folder.isEmpty())
        return {};
    const bool sendExtra = UserDefaults::standardUserDefaults().boolForKey(contactSupportSendExtraFiles);
    QStringList out;
    // Hidden files too; a symbolic link is never followed nor sent: it may lead anywhere.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || info.isDir())
            continue;
        // Only the last extension counts, in either case of letters: "take.MOV" is left out,
        // "take.mov.plist" is sent.
        const QString ext = info.suffix().toLower();
        if (ext == QStringLiteral("mov"))
            continue;
        if (ext == QStringLiteral("ancd") && !sendExtra)
            continue;
        out << info.absoluteFilePath();
    }
    return out;
}

QStringList VantrelApplication::supportFilePathsWithDate(const QDate& date) const
{
    // The date selects the base's log paths only; the session's files are added whatever their
    // age.
    return QuillonApplication::supportFilePathsWithDate(date) + applicationsAdditionalFilePaths();
}

QString VantrelApplication::redactedSessionSettings(const QByteArray& plist)
{
    Error error;
    const QVariant value = PropertyList::fromData(plist, &error);
    // Input that cannot be parsed gives empty text, never the raw bytes, since nothing could be
    // redacted in them.
    if (!value.isValid())
        return {};
    const QByteArray xml = PropertyList::toXml(redacted(value, false));
    return QString::fromUtf8(xml);
}

QString VantrelApplication::applicationLogForCrashManager() const
{
    QString text = QuillonApplication::applicationLogForCrashManager();
    const QString folder = UserDefaults::standardUserDefaults().stringForKey(LastSessionPath);
    if (folder.isEmpty())
        return text;
    QFile f(QDir(folder).filePath(QStringLiteral("VantrelSession.plist")));
    if (!f.open(QIODevice::ReadOnly))
        return text;
    // The settings may hold destination and stream credentials: never into a crash report.
    const QString settings = redactedSessionSettings(f.read(16 << 20));
    if (settings.isEmpty())
        return text;
    return text + u'\n' + folder + u'\n' + settings;
}

void VantrelApplication::applyHTTPSettings()
{
    // An installed handler replaces the server's step altogether: the version string is not passed
    // on either.
    if (m_applyHTTPSettings) {
        m_applyHTTPSettings();
        return;
    }
    m_remoteControl->setVersionString(versionString());
    m_remoteControl->applyHTTPSettings();
}

void VantrelApplication::logMessage(const QString& message)
{
    fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

QString VantrelApplication::cryptedStringFromString(const QString& text)
{
    return QLNPasswordHash::hash(text);
}

void VantrelApplication::setPassword(const QString& text)
{
    if (text.isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Hashes are salted, so the same password hashed again would look different. Verifying instead
    // lets an unchanged password keep its stored hash and, above all, the current REST token.
    if (QLNPasswordHash::verify(text, defaults.stringForKey(Password)))
        return;
    const QString hashed = cryptedStringFromString(text);
    // An empty hash means that hashing failed; the former password and token then stay in force.
    if (hashed.isEmpty())
        return;
    defaults.setValue(Password, hashed);
    defaults.synchronize();
    // The empty text removes the token, so one handed out under the former password does not
    // outlive it. This comes after the new hash has been stored.
    setRESTAuthenticationToken(QString());
}

bool VantrelApplication::checkPassword(const QString& text) const
{
    return !text.isEmpty() &&
           QLNPasswordHash::verify(text, UserDefaults::standardUserDefaults().stringForKey(Password));
}

void VantrelApplication::setRESTAuthenticationToken(const QString& token)
{
    // Empty text becomes "no token" rather than a token that is empty.
    m_remoteControl->setRESTAuthenticationToken(token.isEmpty() ? std::nullopt
                                                                : std::optional<QString>(token));
}

bool VantrelApplication::validateRESTAuthenticationToken(const QString& token) const
{
    return m_remoteControl->validateRESTAuthenticationToken(token);
}

} // namespace app
