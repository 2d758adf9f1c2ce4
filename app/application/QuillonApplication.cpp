/*
 * Runs the application-wide services: names, default settings, desktop notifications, the release
 * check, the connectivity test and the shutdown signal. The constructor sets the names, registers
 * the defaults, notes the previous version and connects the buses, in that order.
 * finishLaunching() starts the release check, whose outcome comes back later and goes out through
 * displayNotification(); the operator's choice returns through notificationResponse(). Settings
 * are read from UserDefaults at the time of use.
 */
#include "app/application/QuillonApplication.h"

#include "app/application/QLNReleaseCheck.h"
#include "app/application/QLNUserNotificationCenter.h"
#include "app/windows/AboutPanelWindowController.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "core/log/QLNRegisterTechnicalLogFolderDefault.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#ifndef VANTREL_SHORT_VERSION
#define VANTREL_SHORT_VERSION "0.1"
#endif
#ifndef VANTREL_BUILD_VERSION
#define VANTREL_BUILD_VERSION "0.1"
#endif

QLNBundleInfo QLNBundleInfo::mainBundle()
{
    QLNBundleInfo info;
    // The download address and the crash reporter identifiers stay empty here;
    // notificationResponse() then takes the download page from the settings.
    info.name = QStringLiteral("Vantrel");
    info.shortVersionString = QStringLiteral(VANTREL_SHORT_VERSION);
    info.version = QStringLiteral(VANTREL_BUILD_VERSION);
    info.identifier = QStringLiteral("com.quillonmedia.Vantrel");
    return info;
}

namespace
{

const QString kUpgradeCategory = QStringLiteral("UpgradeNotification");
const QString kUpgradeAction = QStringLiteral("UpgradeNotificationAction");
const QString kWarningCategory = QStringLiteral("WarningNotification");

QDBusConnection busOr(const std::optional<QDBusConnection>& given, QDBusConnection fallback)
{
    return given ? *given : fallback;
}

} // namespace

QuillonApplication::QuillonApplication(int& argc, char** argv, const QLNBundleInfo& bundle,
                                       const Buses& buses)
    : QApplication(argc, argv), m_bundle(bundle)
{
    // The names place the settings, the log and the support folders: set before any of them.
    QCoreApplication::setApplicationName(m_bundle.name);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillon"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quillonmedia.com"));
    QCoreApplication::setApplicationVersion(m_bundle.shortVersionString);

    registerDefaults();
    // Has to run once per launch: it overwrites the stored version with the current one, so a
    // second call would lose the previous launch's.
    getLastUsedVersionFromuserDefaultsAndUpdateValue();
    setNotificationBus(busOr(buses.session, QDBusConnection::sessionBus()));
    observePowerOff(busOr(buses.system, QDBusConnection::systemBus()));
}

void QuillonApplication::setNotificationBus(const QDBusConnection& bus)
{
    // Replaces any earlier centre along with its record of open notifications. The new one starts
    // without categories or handler, so both are set again here.
    m_notifications = std::make_unique<QLNUserNotificationCenter>(bus, m_bundle.name);
    m_notifications->setResponseHandler(
        [this](const QString& category, const QString& action) { notificationResponse(category, action); });
    registerNotificationCategories();
}

void QuillonApplication::observePowerOff(const QDBusConnection& bus)
{
    // logind announces the power-off (and reboot) a moment before it happens.
    QDBusConnection b(bus);
    if (b.isConnected())
        b.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                  QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"),
                  this, SLOT(prepareForShutdown(bool)));
}

QuillonApplication::~QuillonApplication() = default;

QuillonApplication* QuillonApplication::sharedApplication()
{
    return qobject_cast<QuillonApplication*>(QCoreApplication::instance());
}

QString QuillonApplication::applicationExecutablePath() const
{
    return QCoreApplication::applicationFilePath();
}

QString QuillonApplication::applicationBundleIdentifierIgnoringFirstInstanceNumber() const
{
    // The "1" goes only when no digit stands before it: "Vantrel1" becomes "Vantrel", while
    // "Vantrel11" and "Vantrel2" stay whole.
    const QString id = applicationBundleIdentifier();
    if (id.endsWith(u'1') && id.size() > 2 && !id.at(id.size() - 2).isDigit())
        return id.chopped(1);
    return id;
}

QString QuillonApplication::applicationBundleNameIgnoringFirstInstanceNumber() const
{
    // "Vantrel 1" loses its ending, while "Vantrel 11" and "Vantrel 2" keep theirs, since the
    // space before the 1 is part of the match.
    const QString name = applicationBundleName();
    return name.endsWith(QStringLiteral(" 1")) ? name.chopped(2) : name;
}

QString QuillonApplication::applicationBundleNameIgnoringInstanceNumber() const
{
    // Takes off a number of any length: "Vantrel 2" and "Vantrel 12" both become "Vantrel".
    static const QRegularExpression trailingNumber(QStringLiteral(" \\d+$"));
    QString name = applicationBundleName();
    return name.remove(trailingNumber);
}

int64_t QuillonApplication::applicationInstanceIndex() const
{
    const QString id = applicationBundleIdentifier();
    if (id.isEmpty())
        return 0;
    // The last character alone counts and the index starts at 0: an identifier ending in 1 gives
    // 0, one ending in 3 gives 2. An ending of 0 or no digit gives 0 as well, the same as the
    // first instance.
    const QChar last = id.back();
    return last >= u'1' && last <= u'9' ? last.unicode() - u'1' : 0;
}

int64_t QuillonApplication::macOSVersion()
{
    // Comes from a setting, not from the running system; registerDefaults() gives it 1500 when
    // nothing else is stored.
    return UserDefaults::standardUserDefaults().integerForKey(SystemVersionNumber);
}

QString QuillonApplication::macOSVersionString()
{
    const int64_t v = macOSVersion();
    // 1504 becomes "15.4" and 1500 becomes "15.0".
    return QStringLiteral("%1.%2").arg(v / 100).arg(v % 100);
}

QString QuillonApplication::applicationSpecificFilesSearchPath()
{
    return QStringLiteral("/Library/Application Support/Quillon/");
}

QString QuillonApplication::quillonDirectoryInApplicationSupportFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quillon");
}

QString QuillonApplication::applicationDirectoryPathInApplicationSupportQuillon() const
{
    return quillonDirectoryInApplicationSupportFolderPath() + u'/' + applicationBundleName();
}

QString QuillonApplication::applicationStreamingPresetsFolderPath()
{
    return quillonDirectoryInApplicationSupportFolderPath() + QStringLiteral("/Streaming Presets");
}

QStringList QuillonApplication::streamingPresetFilesInFolder()
{
    QStringList out;
    for (const QString& name : QDir(applicationStreamingPresetsFolderPath()).entryList(QDir::Files))
        if (name.endsWith(QStringLiteral(".plist"), Qt::CaseInsensitive))
            out << name;
    return out;
}

QString QuillonApplication::defaultTechnicalLogsDestinationDirectory() const
{
    return QLNDefaultTechnicalLogFolderPath();
}

void QuillonApplication::registerDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    Error error;
    // The result is kept and reported at the end, so the other defaults are registered even when
    // this step fails.
    const bool made = QLNRegisterTechnicalLogFolderDefault(defaults, &error);
    defaults.registerDefaults({
        {QStringLiteral("firstLaunched"), true},
        {ReleaseNotesEndpointURL, QString()},
        {DownloadsPageURL, QString()},
        {InternetConnectivityCheckURL, QString()},
        {SystemVersionNumber, 1500},
    });
    if (!made)
        QLNAlertUtilities::postAlertPanelWithStyle(QLNAlertUtilities::Critical, error.localizedDescription(),
                                                   error.localizedFailureReason(), {});
}

void QuillonApplication::getLastUsedVersionFromuserDefaultsAndUpdateValue()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QVariant previous = defaults.value(LastOpenedVersion);
    // A missing value, or one of another type, counts as no earlier launch, and
    // applicationLogForCrashManager() then returns nothing.
    m_previousLaunchVersion = previous.typeId() == QMetaType::QString ? previous.toString() : QString();
    defaults.setValue(LastOpenedVersion, applicationBundleVersionString());
    defaults.synchronize();
}

void QuillonApplication::finishLaunching()
{
    registerNotificationCategories();
    checkForLatestVersion();
}

void QuillonApplication::registerNotificationCategories()
{
    // The warning category has no action identifier, so its notifications carry no button.
    m_notifications->setNotificationCategories({
        {kUpgradeCategory, kUpgradeAction, QStringLiteral("Upgrade")},
        {kWarningCategory, {}, {}},
    });
}

bool QuillonApplication::displayNotification(const QString& title, const QString& message,
                                             const QString& categoryIdentifier)
{
    return m_notifications->postNotification(title, message, categoryIdentifier);
}

void QuillonApplication::notificationResponse(const QString& category, const QString& action)
{
    if (category != kUpgradeCategory || action != kUpgradeAction)
        return;
    QString address = m_bundle.applicationDownloadURL;
    // A bundle address shorter than 11 characters counts as missing, which covers the empty one
    // from mainBundle(); the setting is used then, and if that is empty too nothing is opened.
    if (address.size() < 11)
        address = UserDefaults::standardUserDefaults().stringForKey(DownloadsPageURL);
    if (!address.isEmpty())
        QDesktopServices::openUrl(QUrl(address));
}

void QuillonApplication::orderFrontStandardAboutPanel()
{
    displayAboutPanel();
}

void QuillonApplication::displayAboutPanel()
{
    if (!m_aboutPanelController) {
        m_aboutPanelController = std::make_unique<AboutPanelWindowController>();
        m_aboutPanelController->setDelegate(this);
    }
    m_aboutPanelController->displayPanel();
}

void QuillonApplication::checkForLatestVersion()
{
    const int64_t systemVersion = macOSVersion();
    const QLNVersionRecord current = QLNVersionRecord::fromString(applicationBundleVersionString());
    const uint32_t type = applicationOSType();
    QString code;
    // Reads the four bytes from the highest down as characters: 0x5654524C gives "VTRL", then
    // "vtrl" in lower case, the form the query carries.
    for (int shift = 24; shift >= 0; shift -= 8)
        code += QChar(char((type >> shift) & 0xFF));
    code = code.toLower();
    const std::optional<QUrl> url = QLNReleaseCheck::requestURL(
        UserDefaults::standardUserDefaults().stringForKey(ReleaseNotesEndpointURL), code);
    // No request goes out without a product code or an endpoint, and the endpoint is empty by
    // default. The observer is told all the same, so that whoever waits for the check sees it end.
    if (type == 0 || code == QStringLiteral("????") || !url) {
        if (m_releaseCheckObserver)
            m_releaseCheckObserver();
        return;
    }
    // The reply's handlers are bound to the reply and not to this object, so the callback checks
    // the guarded pointer before it uses the application.
    QPointer<QuillonApplication> self(this);
    QLNReleaseCheck::run(networkAccessManager(), *url, current, systemVersion,
                         [self, current, systemVersion](std::optional<QLNReleaseCheck::Outcome> outcome) {
                             if (!self)
                                 return;
                             // A problem and a version can come together, when some entries were
                             // skipped and another was still later than ours; both branches run
                             // then.
                             if (outcome && !outcome->problem.isEmpty())
                                 QLNLogController::sharedLogController().logMessage(
                                     QStringLiteral("Release check: %1").arg(outcome->problem), 1, false);
                             if (outcome && outcome->announce)
                                 self->showVersionNotification(current, *outcome->announce, systemVersion);
                             if (self->m_releaseCheckObserver)
                                 self->m_releaseCheckObserver();
                         });
}

void QuillonApplication::showVersionNotification(const QLNVersionRecord& current,
                                                 const QLNVersionRecord& latest, int64_t)
{
    const QString title = QStringLiteral("Version %1 is now available!").arg(latest.text);
    // Compares the first number alone: 3.4 to 4.0 is a major upgrade, 3.1 to 3.4 is not.
    const QString message =
        latest.major > current.major
            ? QStringLiteral(
                  "It's a major version upgrade. Check our website for the eventual upgrade costs.")
            : QStringLiteral(
                  "Check our website to make sure that your setup meets the eventual new requirements.");
    displayNotification(title, message, kUpgradeCategory);
}

int QuillonApplication::fullDiskAccessStatus()
{
    // A file that exists but cannot be read gives 2, the one value checkForFullDiskAccessStatus()
    // acts on. A missing file gives 1, the same as a readable one, so no question is asked where
    // there is no such file.
    const QFileInfo probe(QDir::homePath() + QStringLiteral("/Library/Safari/CloudTabs.db"));
    return probe.exists() && !probe.isReadable() ? 2 : 1;
}

void QuillonApplication::checkForFullDiskAccessStatus()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (defaults.boolForKey(askedForFullDiskAccess) || fullDiskAccessStatus() != 2)
        return;
    const qint64 answer = QLNAlertUtilities::runWarningAlertPanelWithTitle(
        QStringLiteral("Full Disk Access is not enabled !"),
        QStringLiteral(
            "Without Full Disk Access, $APP_NAME will not be able to access some video files. Do you "
            "want to authorize it ?")
            .replace(QStringLiteral("$APP_NAME"), applicationBundleName()),
        {QStringLiteral("OK"), QStringLiteral("No"), QStringLiteral("Later")});
    // OK and No both store the flag, so the question is not put again; Later stores nothing and
    // the next check asks once more.
    if (answer == QLNAlertUtilities::FirstButtonReturn) {
        openFullDiskAccessPreferences();
        showFullDiskAccessDialog();
        defaults.setValue(askedForFullDiskAccess, true);
    } else if (answer == QLNAlertUtilities::FirstButtonReturn + 1) {
        defaults.setValue(askedForFullDiskAccess, true);
    }
}

void QuillonApplication::runInternetConnectivityTestWithResultHandler(std::function<void(bool)> handler)
{
    const QUrl url(UserDefaults::standardUserDefaults().stringForKey(InternetConnectivityCheckURL).trimmed());
    if (!url.isValid() || url.scheme().isEmpty()) {
        // Sent through the main queue so the handler runs after this function has returned, as it
        // does on the network path.
        if (handler)
            dispatch::main()->async([handler] { handler(false); });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(5000);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = networkAccessManager().get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, handler] {
        reply->deleteLater();
        // The status must be 204, so a page answered with 200 by a login gateway in between counts
        // as no connection.
        const bool ok = reply->error() == QNetworkReply::NoError &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 204;
        if (handler)
            handler(ok);
    });
}

QString QuillonApplication::applicationLogForCrashManager() const
{
    if (m_previousLaunchVersion.isEmpty())
        return {};
    return QStringLiteral("\nLast Opened Version ") + m_previousLaunchVersion;
}

QStringList QuillonApplication::supportFilePathsWithDate(const QDate& date) const
{
    const QString folder = UserDefaults::standardUserDefaults().stringForKey(technicalLogFolderPath);
    const QString name = applicationBundleName();
    const QString today = date.toString(QStringLiteral("yyyy-MM-dd"));
    // Yesterday's files are listed as well, since a problem shortly before midnight would be in
    // them. The paths are built without checking that the files exist.
    const QString yesterday = date.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
    return {
        QDir(folder).filePath(QStringLiteral("%1 Log %2.log").arg(name, today)),
        QDir(folder).filePath(QStringLiteral("%1 Log %2.log").arg(name, yesterday)),
        QDir(folder).filePath(QStringLiteral("%1 %2.log").arg(name, today)),
        QDir(folder).filePath(QStringLiteral("%1 %2.log").arg(name, yesterday)),
    };
}

QNetworkAccessManager& QuillonApplication::networkAccessManager()
{
    // One manager serves both the release check and the connectivity test, made when the first of
    // them needs it.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

bool QuillonApplication::notify(QObject* receiver, QEvent* event)
{
    // A keypad key-down that carries no key and no text is a fault of the input method: it must not
    // reach the views, whose key handlers read it as a digit or a command.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // All the conditions have to hold: a keypad digit has text, and a keypad key without text,
        // such as an arrow, has a real key code, so both pass through.
        if ((key->modifiers() & Qt::KeypadModifier) && key->text().isEmpty() &&
            (key->key() == 0 || key->key() == Qt::Key_unknown)) {
            QLNLogController::sharedLogController().logMessage(
                QStringLiteral("Ignoring buggy event QKeyEvent(KeyPress, scan code %1, modifiers 0x%2)")
                    .arg(key->nativeScanCode())
                    .arg(uint(key->modifiers()), 0, 16),
                0, false);
            // True tells Qt the event was dealt with; it is neither delivered to the receiver nor
            // passed on to a parent.
            return true;
        }
    }
    return QApplication::notify(receiver, event);
}

void QuillonApplication::prepareForShutdown(bool start)
{
    // logind also sends the signal with false, once the shutdown is over or called off; that is no
    // power-off and the flag stays as it is.
    if (!start)
        return;
    // Set before the signal, so slots that run during the emit already see the flag.
    m_isPoweringOff = true;
    emit poweringOff();
}
