#pragma once
// The application object of the program: the maker's base with the application's identity, its
// registered settings, the start-up steps (factory, alert presenter, dark appearance, Temp
// folder), the saved virtual outputs, the quitting flag, the debug event log, the extra files
// of a support archive and the crash text. The session reaches it as ::VantrelApplication
// through the installed factory. Main thread, except where a method says otherwise.
#include "app/application/QuillonApplication.h"
#include "core/log/QLNLogControllerDelegate.h"
#include "session/model/QLNSessionNeighbours.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/appkit/QLNTerminateProtocol.h"
#include "platform/devices/QLNVideoOutput.h"

class QAction;
class QMenu;
class QDate;
class QLNWebRemoteControl;

Q_DECLARE_LOGGING_CATEGORY(vantrelGeneralLog)
Q_DECLARE_LOGGING_CATEGORY(vantrelPointsOfInterestLog)
Q_DECLARE_LOGGING_CATEGORY(vantrelPerformanceLog)

// The signpost handles: trace output of categories that are off unless tracing is asked for
// (QT_LOGGING_RULES="com.quillonmedia.Vantrel.*=true").
class VantrelApplicationOSLog
{
public:
    static const QLoggingCategory& pointOfInterestLog() { return vantrelPointsOfInterestLog(); }
    static const QLoggingCategory& performanceLog() { return vantrelPerformanceLog(); }
};

// Settings of the application.
inline const QString AllowHTTPRemoteControl = QStringLiteral("AllowHTTPRemoteControl");
inline const QString HTTPPortNumber = QStringLiteral("HTTPPortNumber");
inline const QString NetServiceName = QStringLiteral("NetServiceName");
inline const QString RequiredPassword = QStringLiteral("RequiredPassword");
inline const QString Password = QStringLiteral("Password");
inline const QString contactSupportSendExtraFiles = QStringLiteral("contactSupportSendExtraFiles");

namespace app
{

class VantrelApplication : public QuillonApplication, public ::VantrelApplication
{
    Q_OBJECT

public:
    VantrelApplication(int& argc, char** argv, const QLNBundleInfo& bundle = QLNBundleInfo::mainBundle(),
                       const Buses& buses = {});
    ~VantrelApplication() override;

    static VantrelApplication* sharedApplication();
    // The application's registered defaults (once per store).
    static void initialize(UserDefaults& defaults);

    QString applicationPrefix() const override { return QStringLiteral("com.quillonmedia.Vantrel"); }
    uint32_t applicationOSType() const override { return 0x5654524C; } // 'VTRL'
    int64_t applicationCode() const override { return 20; }
    int64_t applicationVersion() const { return 10; }
    QString versionString() const;
    QString applicationAdditionalLicenseInfo() const override;

    // The banner, the base's launch steps, the saved virtual outputs and the remote-control
    // server.
    void finishLaunching() override;

    // Sets isQuitting for "terminate:" and clears it for any other action, then sends the action
    // to the target (a slot named like the selector, without its colon, taking the sender or
    // nothing). "terminate:" without a target quits.
    bool sendAction(const QString& action, QObject* target, QObject* sender);
    // Routes the menu item's triggers through sendAction.
    void connectAction(QAction* item, const QString& action, QObject* target);
    bool isQuitting() const override { return m_isQuitting; }
    // Asks the delegate through the terminate protocol; quits once it says yes.
    void terminate(QObject* sender = nullptr);
    QLNTerminateProtocol& terminateProtocol() { return m_terminateProtocol; }

    qint64 userReplyToQuitWarning() const { return m_userReplyToQuitWarning; }
    void setUserReplyToQuitWarning(qint64 reply) { m_userReplyToQuitWarning = reply; }
    void resetUserReplyToQuitWarning() { m_userReplyToQuitWarning = -1; }

    // Forwarded to the application delegate once there is one.
    void settingsHaveChanged();
    void setSettingsHaveChangedHandler(std::function<void()> handler)
    {
        m_settingsHaveChanged = std::move(handler);
    }
    void setCustomApplicationDidFinishLaunchingHandler(std::function<void()> handler)
    {
        m_didFinishLaunching = std::move(handler);
    }

    // The identifier of this computer for this application: a keyed hash of /etc/machine-id
    // (the machine id itself never leaves the computer); none when there is no machine id.
    static QString serialNumber();
    static QString serialNumberFromMachineID(const QByteArray& machineID);
    QString uniqueID() const;
    void setUniqueID(const QString& uniqueID);

    QLNVideoOutputRef virtualOutput() const;
    void setVirtualOutput(const QLNVideoOutputRef& output);
    // Every saved virtual output is made; virtualOutput keeps the last one.
    void createVirtualOutputFromUserDefaults();
    void addOrUpdateOutputToUserDefaults(const QLNVantrelOutputEngine* engine) override;
    void removeOutputFromUserDefaults(const QLNVantrelOutputEngine* engine) override;

    // Any thread.
    void emitDebugLog(const QString& message, bool byAppendingDate) override;
    void emitDebugLog(const QString& message) { emitDebugLog(message, false); }
    const QLoggingCategory& debugLog() const { return vantrelGeneralLog(); }

    // "<Application Support>/Quillon/<name>/Temp", made 0700 on the first call; answered even
    // when it could not be made.
    QUrl applicationSupportTempDirectoryURL();
    QStringList applicationsAdditionalFilePaths() const;
    QStringList supportFilePathsWithDate(const QDate& date) const;
    QString applicationLogForCrashManager() const override;
    // The session settings' text with every secret replaced (passwords, tokens, keys, the
    // passwords and query values of URLs); empty when it is no property list.
    static QString redactedSessionSettings(const QByteArray& plist);

    // Remote control: the server is made by the HTTP subsystem (remoteControl()) unless a test
    // installs a handler of its own.
    void applyHTTPSettings();
    QLNWebRemoteControl& remoteControl() const { return *m_remoteControl; }
    void setApplyHTTPSettingsHandler(std::function<void()> handler)
    {
        m_applyHTTPSettings = std::move(handler);
    }
    // The web server's console lines.
    void logMessage(const QString& message);

    // The remote-control password, through the one hash of the system: a new salted hash each
    // time, so "has it changed" is answered by verifying, not by comparing hashes.
    static QString cryptedStringFromString(const QString& text);
    // Empty text changes nothing; a new password is stored hashed and clears the REST token.
    void setPassword(const QString& text);
    // False for empty text and while no password is set.
    bool checkPassword(const QString& text) const;

    // The REST token (any thread).
    void setRESTAuthenticationToken(const QString& token);
    bool validateRESTAuthenticationToken(const QString& token) const;

    QMenu* debugMenu() const { return m_debugMenu; }
    void setDebugMenu(QMenu* menu) { m_debugMenu = menu; }
    QMenu* podsSelectionMenu() const { return m_podsSelectionMenu; }
    void setPodsSelectionMenu(QMenu* menu) { m_podsSelectionMenu = menu; }

private:
    bool m_isQuitting = false;
    qint64 m_userReplyToQuitWarning = -1;
    mutable QMutex m_propertyLock; // uniqueID, virtualOutput
    QString m_uniqueID;
    QLNVideoOutputRef m_virtualOutput;
    bool m_tempFolderChecked = false;
    QMenu* m_debugMenu = nullptr;
    QMenu* m_podsSelectionMenu = nullptr;
    std::function<void()> m_applyHTTPSettings;
    std::unique_ptr<QLNWebRemoteControl> m_remoteControl; // the server, the REST token
    std::function<void()> m_settingsHaveChanged;
    std::function<void()> m_didFinishLaunching;
    QLNLogControllerDelegate m_logDisplayStandIn;
    QLNTerminateProtocol m_terminateProtocol;
};

} // namespace app
