#pragma once
// The maker's application base: the application object of its desktop programs. It answers the
// program's identity and folders, registers its own settings, remembers the version of the
// previous launch, posts desktop notifications, drops one kind of faulty key event, notes when
// the computer powers off (logind's PrepareForShutdown), asks the release-notes endpoint whether
// a newer release exists and probes internet connectivity. The two addresses and the downloads
// page are settings whose registered value is empty: nothing is dialled until the operator gives
// one. Main thread.
#include "app/application/QLNBundleInfo.h"
#include "app/application/QLNVersionRecord.h"

#include <QApplication>
#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QDate;
class QNetworkAccessManager;
class QLNUserNotificationCenter;
class UserDefaults;
class AboutPanelWindowController;

// Settings of the base class (registered empty: no address is built in).
inline const QString ReleaseNotesEndpointURL = QStringLiteral("ReleaseNotesEndpointURL");
inline const QString DownloadsPageURL = QStringLiteral("DownloadsPageURL");
inline const QString InternetConnectivityCheckURL = QStringLiteral("InternetConnectivityCheckURL");
// The operating-system version the release check compares "min_os_version" with (1500: 15.0).
inline const QString SystemVersionNumber = QStringLiteral("SystemVersionNumber");
inline const QString LastOpenedVersion = QStringLiteral("LastOpenedVersion");
inline const QString askedForFullDiskAccess = QStringLiteral("askedForFullDiskAccess");

class QuillonApplication : public QApplication
{
    Q_OBJECT

public:
    // The buses of notifications and of logind; tests give private ones.
    struct Buses {
        std::optional<QDBusConnection> session; // none: the session bus
        std::optional<QDBusConnection> system;  // none: the system bus
    };

    QuillonApplication(int& argc, char** argv, const QLNBundleInfo& bundle = QLNBundleInfo::mainBundle(),
                       const Buses& buses = {});
    ~QuillonApplication() override;

    static QuillonApplication* sharedApplication();

    // Identity (the subclass overrides the first three).
    virtual QString applicationPrefix() const
    {
        return QStringLiteral("com.quillonmedia.UnknownApplication");
    }
    virtual uint32_t applicationOSType() const { return 0x3F3F3F3F; }
    virtual int64_t applicationCode() const { return 0; }
    const QLNBundleInfo& bundleInfo() const { return m_bundle; }
    void setBundleInfo(const QLNBundleInfo& bundle) { m_bundle = bundle; }
    QString applicationBundleName() const { return m_bundle.name; }
    QString applicationFolderNameForSpecificSupportFiles() const { return applicationBundleName(); }
    QString applicationBundleIdentifier() const { return m_bundle.identifier; }
    QString applicationExecutablePath() const;
    QString applicationBundleVersionString() const { return m_bundle.shortVersionString; }
    QString applicationBundleBuildVersion() const { return m_bundle.version; }
    QString applicationBundleIdentifierIgnoringFirstInstanceNumber() const;
    QString applicationBundleNameIgnoringFirstInstanceNumber() const;
    QString applicationBundleNameIgnoringInstanceNumber() const;
    int64_t applicationInstanceIndex() const;
    QString crashReporterIdentifier() const { return m_bundle.crashReporterIdentifier; }
    QString crashReporterBetaIdentifier() const { return m_bundle.crashReporterBetaIdentifier; }
    bool isPoweringOff() const { return m_isPoweringOff; }
    QString previousLaunchApplicationVersionString() const { return m_previousLaunchVersion; }

    // The operating system: the SystemVersionNumber setting and its "%li.%li" text.
    static int64_t macOSVersion();
    static QString macOSVersionString();
    static bool isRunningOnCatalinaOrLater() { return macOSVersion() >= 1015; }
    static bool isRunningOnBigSurOrLater() { return macOSVersion() >= 1100; }
    static bool isRunningOnSequoiaOrLater() { return macOSVersion() >= 1500; }

    // Folders.
    static QString applicationSpecificFilesSearchPath();
    static QString quillonDirectoryInApplicationSupportFolderPath();
    QString applicationDirectoryPathInApplicationSupportQuillon() const;
    static QString applicationStreamingPresetsFolderPath();
    static QStringList streamingPresetFilesInFolder();
    QString defaultTechnicalLogsDestinationDirectory() const;

    // The platform's launch steps, then the notification categories and the release check.
    virtual void finishLaunching();

    // Notifications: posted at once, never waiting for the service.
    void registerNotificationCategories();
    bool displayNotification(const QString& title, const QString& message,
                             const QString& categoryIdentifier = {});
    QLNUserNotificationCenter& notificationCenter() { return *m_notifications; }
    // Posts on that bus from now on (tests: a private bus).
    void setNotificationBus(const QDBusConnection& bus);
    // Notes the power-off announced by logind on that bus (the system bus from the start).
    void observePowerOff(const QDBusConnection& bus);
    // The operator chose action of a notification of category.
    void notificationResponse(const QString& category, const QString& action);

    // The about panel, made on first use.
    void orderFrontStandardAboutPanel();
    void displayAboutPanel();
    virtual QString applicationAdditionalLicenseInfo() const { return {}; }

    // The release check and its notification.
    void checkForLatestVersion();
    void showVersionNotification(const QLNVersionRecord& current, const QLNVersionRecord& latest,
                                 int64_t systemVersion);
    // Called with each finished check (tests).
    void setReleaseCheckObserver(std::function<void()> observer)
    {
        m_releaseCheckObserver = std::move(observer);
    }

    // Full Disk Access: 1 granted (or nothing to grant), 2 not granted.
    static int fullDiskAccessStatus();
    static void openFullDiskAccessPreferences() {}
    void showFullDiskAccessDialog() {}
    void checkForFullDiskAccessStatus();

    // GET of the connectivity endpoint with a 5 s time-out; the handler gets YES only for HTTP
    // 204, on the main thread. Without an endpoint it gets NO.
    void runInternetConnectivityTestWithResultHandler(std::function<void(bool)> handler);

    virtual QString applicationLogForCrashManager() const;
    // The four technical-log paths of that day and the day before.
    QStringList supportFilePathsWithDate(const QDate& date) const;

    QNetworkAccessManager& networkAccessManager();

    bool notify(QObject* receiver, QEvent* event) override;

signals:
    void poweringOff();

private slots:
    void prepareForShutdown(bool start);

private:
    void registerDefaults();
    void getLastUsedVersionFromuserDefaultsAndUpdateValue();

    QLNBundleInfo m_bundle;
    bool m_isPoweringOff = false;
    QString m_previousLaunchVersion;
    std::unique_ptr<QLNUserNotificationCenter> m_notifications;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<AboutPanelWindowController> m_aboutPanelController;
    std::function<void()> m_releaseCheckObserver;
};
