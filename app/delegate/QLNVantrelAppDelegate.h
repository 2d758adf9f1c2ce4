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

#include "control/surfaces/ContourShuttleController.h"
#include "control/surfaces/JLCooperSloMoProMapping.h"
#include "control/surfaces/QLNSkaarhojMapping.h"
#include "platform/appkit/QLNTerminateProtocol.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "streamdeck/QLNStreamDeckController.h"

class QLNVantrelSession;
class QLNVantrelSessionsController;
class PreferencesWindowController;
class QLNAlertPresenter;
class QLNLogControllerDelegate;
class UserDefaults;

namespace support
{
class QLNActivityWindowController;
}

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
    // --archive / --fake-live: the package opens in that mode and nobody is asked to resume it,
    // as another host may still be recording into it.
    bool archive = false;
    bool fakeLive = false;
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
    // The control surfaces' HID devices; none: the system's.
    std::shared_ptr<HIDBackend> hidBackend;
    // The JLCooper desk's USB devices; none: the system's.
    std::shared_ptr<USBBackend> usbBackend;
};

class QLNVantrelAppDelegate : public QObject,
                              public ::QLNVantrelAppDelegate,
                              public ContourShuttleControllerDelegate,
                              public QLNStreamDeckControllerDelegate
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
    // The activity window made at init (the technical log's delegate until the quit drops it).
    QLNActivityWindowController& activityWindowController() override;
    support::QLNActivityWindowController* activityWindow() const { return m_activity.get(); }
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

    // Category ContourShuttle: the jog and shuttle controller and its mapping onto the front window.
    ContourShuttleController* contourShuttleController() const { return m_contourShuttle.get(); }
    const QList<double>& contourShuttleJogShuttlePlaybackRates() const;
    void shuttleConnected(ContourShuttleController* controller) override;
    void shuttleDisconnected(ContourShuttleController* controller) override;
    void shuttleButton(qint32 button, qint32 value) override;
    void shuttleJogWheelDidChangeValueBy(qint32 step) override;
    void shuttleShuttleDidChangeValueTo(qint32 value) override;

    // Category StreamDeck: the pads' controller's delegate from launch on. A key's action runs on
    // the front window only when it is one of the program's declared actions and a registered
    // command; the dials and the bare key changes do nothing.
    bool streamDeckDeviceDidConnect(QLNStreamDeckDevice* device) override;
    bool streamDeckDeviceDidDisconnect(QLNStreamDeckDevice* device) override;
    bool streamDeckPerformAction(const std::shared_ptr<QLNStreamDeckAction>& action,
                                 QLNStreamDeckDevice* device) override;
    // The menu command: the library's pages window (nothing before launch made the controller).
    void showStreamDeckConfigurationWindow(QObject* sender);

    // Category JLCooper: the desk's controller (none without a USB system) and its mapping, which
    // keeps the lamps and the display in step with the current session.
    void jlCooperSloMoProCategoryInit();
    void jlCooperSloMoProCategoryDealloc();
    JLCooperSloMoProController* jlCooperController() const { return m_jlCooperController.get(); }
    JLCooperSloMoProMapping* jlCooperMapping() const { return m_jlCooperMapping.get(); }

    // Category Skaarhoj: the panel's controller from the settings, started once launching has
    // finished, and its mapping onto the front window and the current session.
    void skaarhojCategoryInit();
    void skaarhojCategoryDealloc();
    QLNSkaarhojController* skaarhojController() const { return m_skaarhojController.get(); }
    QLNSkaarhojMapping* skaarhojMapping() const { return m_skaarhojMapping.get(); }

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
    // Clears the technical log's delegate, then drops the window.
    void dropActivityWindow();
    void checkWriters();
    void enableLiveInputs();

    VantrelApplication& m_application;
    Environment m_environment;
    QLNProgramOptions m_options;
    std::unique_ptr<QLNLogindInhibitor> m_inhibitor;
    std::unique_ptr<QLNVantrelDocumentController> m_documentController;
    std::unique_ptr<QLNVantrelStartupWindowController> m_startup;
    std::unique_ptr<PreferencesWindowController> m_preferences;
    std::unique_ptr<ContourShuttleController> m_contourShuttle;
    std::unique_ptr<support::QLNActivityWindowController> m_activity;
    QLNActivityWindowController m_activityStandIn;             // answered once the quit dropped the window
    QLNLogControllerDelegate* m_previousLogDelegate = nullptr; // the log's display before the window
    std::unique_ptr<JLCooperSloMoProController> m_jlCooperController;
    std::unique_ptr<JLCooperSloMoProMapping> m_jlCooperMapping;
    std::unique_ptr<QLNSkaarhojController> m_skaarhojController;
    std::unique_ptr<QLNSkaarhojMapping> m_skaarhojMapping;
    QString m_previousCrash;
    bool m_streamDeckDelegate = false; // this is the pads' controller's delegate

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
