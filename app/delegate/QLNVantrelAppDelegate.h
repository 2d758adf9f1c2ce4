#pragma once
// The application's delegate: the settings it registers, the idle inhibitor held while the
// program runs, the bundled "Arial Bold" face, the document controller, the crash reporter, the
// choice at launch between the startup window and a new live session, the front window the
// control surfaces act on, and the quit sequence, which replies only once every recording has
// closed its files. One instance, made by the program before launching finishes; the sessions
// reach it as ::QLNVantrelAppDelegate through the application's factory. Split by concern:
// +Defaults, +Launch, +Quit. Main thread.
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>

#include "platform/appkit/QLNTerminateProtocol.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelInputEngine.h"

class QLNVantrelSession;
class QLNVantrelSessionsController;
class PreferencesWindowController;
class QLNAlertPresenter;
class UserDefaults;

namespace app
{

class QLNLogindInhibitor;
class QLNVantrelDocumentController;
class QLNVantrelStartupWindowController;
class VantrelApplication;

// What the program was asked on its command line.
struct QLNProgramOptions {
    std::optional<QString> packagePath;    // a session package to open
    std::optional<QString> newLiveSession; // --new-live-session DIR
    bool help = false;
    QString error; // set: usage, exit 2

    static QLNProgramOptions parse(const QStringList& arguments); // without the program's name
    static QString usage(const QString& program);
};

// Where the delegate meets the system; tests give their own.
struct QLNVantrelAppDelegateEnvironment {
    // The bus of logind's Inhibit; none: the system bus.
    std::optional<QDBusConnection> systemBus;
    // The font file registered as "Arial Bold"; empty: the one shipped with the system.
    QString arialBoldFontPath;
    // Where the crash reporter writes; empty: the technical-log folder.
    QString crashFolder;
    // No crash reporter (tests that crash on purpose install their own).
    bool startCrashReporter = true;
};

class QLNVantrelAppDelegate : public QObject, public ::QLNVantrelAppDelegate
{
    Q_OBJECT

public:
    using Environment = QLNVantrelAppDelegateEnvironment;

    // The "writers' finished reports" wait of a quit, in seconds.
    static constexpr double kFinishDeadlineSeconds = 30.0;

    explicit QLNVantrelAppDelegate(VantrelApplication& application, const Environment& environment = {});
    ~QLNVantrelAppDelegate() override;

    // The instance alive, or none.
    static QLNVantrelAppDelegate* sharedDelegate();
    // The registered defaults (class initialisation, once per store).
    static void initialize(UserDefaults& defaults);

    bool blackInterface() const { return true; }

    // ::QLNVantrelAppDelegate
    QLNActivityWindowController& activityWindowController() override;
    void showStartupWindowController() override;
    void showTCPreferencesPane() override;
    void showActivityWindowController(QObject* sender) override;

    // The main window of the current session; none while no session is open.
    ::QLNVantrelWindowController* frontWindowController() const;

    QLNVantrelStartupWindowController* startupWindowController();
    PreferencesWindowController* preferencesWindowController();
    void showPreferencesWindow(QObject* sender);
    QLNVantrelStartupWindowController* existingStartupWindowController() const { return m_startup.get(); }
    QLNVantrelDocumentController& documentController() { return *m_documentController; }
    QLNVantrelSessionsController& sessionsController() const;

    // "<GenericDataLocation>/Quillon/<bundle name>/<name>", made 0755 when missing (the failure is
    // presented); answered in every case.
    QString createQuillonApplicationSupportFolderIfNeededWithName(const QString& name);

    // Launch.
    void setProgramOptions(const QLNProgramOptions& options) { m_options = options; }
    void customApplicationDidFinishLaunching();
    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // A new live session in folder (made when missing) with the stored sheet values, every
    // test-signal input enabled and recording and one virtual output on input 1. False when the
    // folder cannot be made or the package fails.
    bool startNewLiveSessionInFolder(const QString& folder, QString* error);

    // Quit.
    QLNTerminateProtocol::Reply applicationShouldTerminate(QObject* sender);
    void applicationWillTerminate();
    // Unattended (a signal): every question takes its confirming answer, logged at level 1.
    void terminateUnattended();
    void setFinishDeadline(double seconds) { m_finishDeadline = seconds; }
    bool isWaitingForWriters() const { return m_finishTimer.isActive(); }

    // The inhibitor's descriptor (-1 without one).
    int idleInhibitorDescriptor() const;
    // Why the previous run ended badly, when the crash reporter found its trace ("" otherwise).
    QString previousCrashReport() const { return m_previousCrash; }

signals:
    // The quit's reply, after the writers' reports (or their deadline).
    void terminateReplied(bool terminate);
    // A new live session's inputs are all recording.
    void liveSessionRecording(QLNVantrelSession* session);

private:
    void registerFont();
    void checkWriters();
    void enableLiveInputs();

    VantrelApplication& m_application;
    Environment m_environment;
    QLNProgramOptions m_options;
    std::unique_ptr<QLNLogindInhibitor> m_inhibitor;
    std::unique_ptr<QLNVantrelDocumentController> m_documentController;
    std::unique_ptr<QLNVantrelStartupWindowController> m_startup;
    std::unique_ptr<PreferencesWindowController> m_preferences;
    QLNActivityWindowController m_activityStandIn;
    QString m_previousCrash;

    // The quit's wait: the engines of the closed sessions until their files are finished.
    std::vector<QLNVantrelInputEngineRef> m_finishingEngines;
    QTimer m_finishTimer;
    double m_finishStarted = 0;
    double m_finishDeadline = kFinishDeadlineSeconds;
    std::shared_ptr<QLNAlertPresenter> m_previousPresenter;
    bool m_unattended = false;

    // The new live session of --new-live-session.
    QPointer<QLNVantrelSession> m_liveSession;
    QTimer m_liveInputsTimer;
    double m_liveInputsStarted = 0;
};

} // namespace app
