#include "app/delegate/QLNVantrelAppDelegate.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>

#include "app/application/VantrelApplication.h"
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/commands/QLNOperatorCommandSet.h"
#include "app/delegate/QLNLogindInhibitor.h"
#include "app/startup/QLNVantrelDocumentController.h"
#include "app/startup/QLNVantrelStartupWindowController.h"
#include "app/windows/PreferencesWindowController.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNVantrelSession.h"
#include "session/presets/AudioVideoPresetController.h"
#include "support/ui/QLNActivityWindowController.h"

namespace app
{

namespace
{

// Not owning: the constructor sets it and the destructor clears it. The front command set provider
// reaches the delegate through it.
QLNVantrelAppDelegate* g_sharedDelegate = nullptr;

// Where a Debian system keeps the face the interface files ask for as "Arial Bold".
const char* const kLiberationSansBold[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
};

} // namespace

QLNVantrelAppDelegate::QLNVantrelAppDelegate(VantrelApplication& application, const Environment& environment)
    : m_application(application), m_environment(environment)
{
    initialize(UserDefaults::standardUserDefaults());
    g_sharedDelegate = this;
    // A list installed before the delegate was made stays in place.
    if (!QLNAudioLTCDeviceList::shared())
        QLNAudioLTCDeviceList::setShared(&QLNAudioLTCDeviceList::timecodeDevices());

    m_inhibitor = std::make_unique<QLNLogindInhibitor>(
        m_environment.systemBus.value_or(QDBusConnection::systemBus()), QStringLiteral("Vantrel"),
        QStringLiteral("Vantrel is currently running"));
    // A failed assertion is not reported: a machine without logind still records.
    if (!m_inhibitor->isHeld())
        QLNLogController::sharedLogController().logMessage(
            QStringLiteral("No idle inhibitor: ") + m_inhibitor->errorString(), 3, false);
    registerFont();
    m_documentController = std::make_unique<QLNVantrelDocumentController>();
    m_contourShuttle = std::make_unique<ContourShuttleController>(m_environment.hidBackend);
    m_contourShuttle->setDelegate(this);
    // Lines logged with the show flag go to its log view from here on.
    m_activity = std::make_unique<support::QLNActivityWindowController>();
    // Kept so that dropActivityWindow() can hand the log back to it; it must be read before the
    // next line replaces it.
    m_previousLogDelegate = QLNLogController::sharedLogController().delegate();
    QLNLogController::sharedLogController().setLogDelegate(m_activity.get());
    jlCooperSloMoProCategoryInit();
    // Makes the controller and its mapping only; start() waits for
    // customApplicationDidFinishLaunching().
    skaarhojCategoryInit();
    AudioVideoPresetController::sharedAudioVideoPresetController().addRecommendedAudioVideoPresets();
    AudioVideoPresetController::sharedAudioVideoPresetController().refreshAudioVideoPresets();

    // The timers are only prepared here. This one starts when a quit has recordings to wait for,
    // and polling every 20 ms keeps the reply close behind the last finished file.
    m_finishTimer.setInterval(20);
    connect(&m_finishTimer, &QTimer::timeout, this, &QLNVantrelAppDelegate::checkWriters);
    // Starts once a new live session has been added; at 100 ms a full 30 s wait is about 300
    // ticks.
    m_liveInputsTimer.setInterval(100);
    connect(&m_liveInputsTimer, &QTimer::timeout, this, &QLNVantrelAppDelegate::enableLiveInputs);

    QLNTerminateProtocol& terminate = m_application.terminateProtocol();
    terminate.setShouldTerminate([this](QObject* sender) { return applicationShouldTerminate(sender); });
    terminate.setWillTerminate([this] { applicationWillTerminate(); });
    // A cancelled quit leaves the program in use, so questions must reach the user again instead
    // of being answered automatically. Clearing the flag lets a later termination signal install
    // the confirming presenter anew. A quit that goes through does the same in
    // applicationWillTerminate().
    connect(&terminate, &QLNTerminateProtocol::terminateCancelled, this, [this] {
        if (m_unattended) {
            QLNAlertUtilities::setPresenter(m_previousPresenter);
            m_unattended = false;
        }
    });
    m_application.setCustomApplicationDidFinishLaunchingHandler(
        [this] { customApplicationDidFinishLaunching(); });
    // Closing the last window leaves the program running (the startup window comes back).
    QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    // Captures nothing and asks sharedDelegate() each time, so it yields null once the delegate is
    // gone. It also yields null with no current session, no window, or a window that is not a
    // command set.
    QLNOperatorCommandRegistry::setFrontCommandSetProvider([]() -> QLNOperatorCommandSet* {
        QLNVantrelAppDelegate* d = sharedDelegate();
        return d ? dynamic_cast<QLNOperatorCommandSet*>(d->frontWindowController()) : nullptr;
    });
}

// The activity window goes first, so the log no longer points at it while the controllers are
// taken down. Each panel's mapping goes before its controller, and the application's handlers are
// emptied because they would otherwise call into a destroyed object.
QLNVantrelAppDelegate::~QLNVantrelAppDelegate()
{
    dropActivityWindow();
    skaarhojCategoryDealloc();
    jlCooperSloMoProCategoryDealloc();
    m_contourShuttle.reset();
    // Cleared only if launch set it and it is still this delegate, so one installed since then is
    // kept.
    if (m_streamDeckDelegate && QLNStreamDeckController::sharedController().delegate() == this)
        QLNStreamDeckController::sharedController().setDelegate(nullptr);
    QLNOperatorCommandRegistry::setFrontCommandSetProvider({});
    QLNTerminateProtocol& terminate = m_application.terminateProtocol();
    terminate.setShouldTerminate({});
    terminate.setWillTerminate({});
    m_application.setCustomApplicationDidFinishLaunchingHandler({});
    if (g_sharedDelegate == this)
        g_sharedDelegate = nullptr;
}

QLNVantrelAppDelegate* QLNVantrelAppDelegate::sharedDelegate()
{
    return g_sharedDelegate;
}

void QLNVantrelAppDelegate::registerFont()
{
    // A configured path wins and is not replaced by a system font even if it fails to load;
    // otherwise the first candidate that exists is taken.
    QString path = m_environment.arialBoldFontPath;
    if (path.isEmpty())
        for (const char* candidate : kLiberationSansBold)
            if (QFileInfo::exists(QString::fromLatin1(candidate))) {
                path = QString::fromLatin1(candidate);
                break;
            }
    // addApplicationFont() returns -1 on failure. Either way startup continues, only without the
    // substitution below.
    if (path.isEmpty() || QFontDatabase::addApplicationFont(path) < 0) {
        QLNLogController::sharedLogController().logMessage(
            QStringLiteral("The font for \"Arial Bold\" could not be registered (%1)").arg(path), 1, false);
        return;
    }
    // The interface files name the face by that name: it is the metric-compatible one.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

// Callers get a valid reference even after the window was dropped during quit.
QLNActivityWindowController& QLNVantrelAppDelegate::activityWindowController()
{
    if (m_activity)
        return *m_activity;
    return m_activityStandIn;
}

// Runs at quit and again from the destructor; the second call finds nothing and returns.
void QLNVantrelAppDelegate::dropActivityWindow()
{
    if (!m_activity)
        return;
    // Once the log lets go of it, no logging thread is inside it any more. The display it took
    // over (the application's) comes back: without one the log would keep its lines in memory
    // instead of writing them, and a quit still logs while the recordings close.
    QLNLogController& log = QLNLogController::sharedLogController();
    // A delegate that someone else set in the meantime is left alone. The switch must come before
    // the reset below, or the log would hold a pointer to a destroyed window.
    if (log.delegate() == m_activity.get())
        log.setLogDelegate(m_previousLogDelegate);
    m_previousLogDelegate = nullptr;
    m_activity.reset();
}

QLNVantrelSessionsController& QLNVantrelAppDelegate::sessionsController() const
{
    return QLNVantrelSessionsController::sharedController();
}

::QLNVantrelWindowController* QLNVantrelAppDelegate::frontWindowController() const
{
    // Null when there is no current session or it has no window, so callers must check.
    QLNVantrelSession* current = sessionsController().currentSession();
    return current ? current->windowController() : nullptr;
}

QLNVantrelStartupWindowController* QLNVantrelAppDelegate::startupWindowController()
{
    // applicationWillTerminate() resets this, so a call after that would build a new window.
    if (!m_startup)
        m_startup = std::make_unique<QLNVantrelStartupWindowController>();
    return m_startup.get();
}

void QLNVantrelAppDelegate::showStartupWindowController()
{
    startupWindowController()->showWindow(nullptr);
}

PreferencesWindowController* QLNVantrelAppDelegate::preferencesWindowController()
{
    if (!m_preferences)
        m_preferences = std::make_unique<PreferencesWindowController>();
    return m_preferences.get();
}

void QLNVantrelAppDelegate::showPreferencesWindow(QObject*)
{
    preferencesWindowController()->showWindow();
}

void QLNVantrelAppDelegate::showTCPreferencesPane()
{
    showPreferencesWindow(nullptr);
    preferencesWindowController()->showTCPreferencesPane();
}

void QLNVantrelAppDelegate::showActivityWindowController(QObject* sender)
{
    if (m_activity)
        m_activity->showWindow(sender);
}

// Returns the path even when the folder could not be made; the alert is the only sign of failure.
QString QLNVantrelAppDelegate::createQuillonApplicationSupportFolderIfNeededWithName(const QString& name)
{
    // The user's own data folder, not one every account of the computer may write into.
    const QString path =
        m_application.applicationDirectoryPathInApplicationSupportQuillon() + QLatin1Char('/') + name;
    if (!QFileInfo::exists(path)) {
        const bool made = QDir().mkpath(path);
        // Sets mode 0755 explicitly, whatever the umask left. Parents that mkpath made on the way,
        // and folders that existed before, keep their own permissions.
        if (made)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
        if (!made)
            QLNAlertUtilities::runCriticalAlertPanelWithTitle(
                QStringLiteral("Error"), QStringLiteral("The folder \"%1\" could not be created.").arg(path),
                {QStringLiteral("OK")});
    }
    return path;
}

int QLNVantrelAppDelegate::idleInhibitorDescriptor() const
{
    return m_inhibitor ? m_inhibitor->descriptor() : -1;
}

} // namespace app
