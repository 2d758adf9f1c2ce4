// Launch: the crash reporter, then the startup window, a package to open or a new live session.
#include "app/delegate/QLNVantrelAppDelegate.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include "app/application/VantrelApplication.h"
#include "app/delegate/QLNCrashReporter.h"
#include "app/delegate/QLNStreamDeckProgramEnvironment.h"
#include "app/startup/QLNStartupSessions.h"
#include "app/startup/QLNVantrelDocumentController.h"
#include "app/startup/QLNVantrelStartupWindowController.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "session/config/QLNSessionConfig.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "session/ui/config/QLNSessionConfigWindowController.h"
#include "streamdeck/QLNStreamDeckController.h"

namespace app
{

namespace
{

// Level 0 marks the failures here; progress lines and the report of an earlier crash go out at
// level 2.
void launchLog(const QString& text, qint64 level)
{
    QLNLogController::sharedLogController().logMessage(text, level, false);
}

// The inputs a new live session waits for: the test-signal device's count when it is told one.
qsizetype expectedLiveInputs()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VANTREL_TESTSIGNAL_INPUTS", &ok);
    // Unset, unparsable, zero or negative all fall back to one input: "4" gives 4, while "abc" and
    // "0" give 1.
    return ok && n > 0 ? n : 1;
}

// How long a new live session waits for its inputs to appear and record.
constexpr double kLiveInputsTimeoutSeconds = 30;

} // namespace

// Runs through the handler the constructor installs on the application. The Skaarhoj controller
// was made there but begins work only here.
void QLNVantrelAppDelegate::customApplicationDidFinishLaunching()
{
    if (m_skaarhojController)
        m_skaarhojController->start();
    // The Stream Deck controller is made with the program's stores.
    QLNStreamDeckProgramEnvironment::startStreamDeck();
    QLNStreamDeckController::sharedController().setDelegate(this);
    // The destructor tests this flag before it asks for the shared Stream Deck controller, so a
    // delegate that never got this far leaves that controller alone.
    m_streamDeckDelegate = true;
}

// Takes the first start that applies: a new live session in a given folder, then a package, then
// the stored choice between the startup window and a plain live session. The first two return
// early, so no startup window joins them.
void QLNVantrelAppDelegate::applicationDidFinishLaunching()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.registerDefaults({{QStringLiteral("NSApplicationCrashOnExceptions"), true}});
    if (m_environment.startCrashReporter) {
        QString folder = m_environment.crashFolder;
        if (folder.isEmpty())
            folder = QLNLogController::sharedLogController().technicalLogFolderPath();
        // With neither a configured crash folder nor a technical log folder, launch goes on
        // without the reporter.
        if (!folder.isEmpty()) {
            m_previousCrash = QLNCrashReporter::start(folder, m_application.applicationBundleName());
            if (!m_previousCrash.isEmpty())
                launchLog(QStringLiteral("%1 crashed during its previous run; its report is \"%2\"")
                              .arg(m_application.applicationBundleName(), m_previousCrash),
                          2);
        }
    }
    if (m_options.newLiveSession) {
        QString error;
        if (!startNewLiveSessionInFolder(*m_options.newLiveSession, &error)) {
            launchLog(error, 0);
            std::fprintf(stderr, "vantrel: %s\n", qPrintable(error));
            // Launch runs before the main loop, which then ends at once.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
        }
        return;
    }
    if (m_options.packagePath) {
        // Made absolute first, because a relative path from the command line would otherwise give
        // a relative URL.
        const QUrl url = QUrl::fromLocalFile(QFileInfo(*m_options.packagePath).absoluteFilePath());
        // With archive alone both Resume and FakeLive are false; fakeLive turns only the second
        // on. A package with neither option takes the document controller's normal route.
        if (m_options.archive || m_options.fakeLive)
            QLNStartupSessions::shared().openSessionWithURL(
                url, {{Resume, false}, {FakeLive, m_options.fakeLive}});
        else
            m_documentController->openDocumentWithContentsOfURL(url);
        return;
    }
    if (defaults.boolForKey(QStringLiteral("ShowStartupWindowWhenVantrelLaunches")))
        showStartupWindowController();
    else
        sessionsController().startNewLiveSession();
}

bool QLNVantrelAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return false;
    // Tests the member rather than calling startupWindowController(), which would create the
    // window: only one that already exists is brought forward.
    if (m_startup && m_startup->window()) {
        m_startup->window()->show();
        m_startup->window()->raise();
        m_startup->window()->activateWindow();
    }
    return true;
}

// A true result means only that the sheet was told to confirm. The session is added in the
// finished handler, and a refusal there ends the program with code 1 instead of filling error,
// which must not be null.
bool QLNVantrelAppDelegate::startNewLiveSessionInFolder(const QString& folder, QString* error)
{
    const QString dir = QFileInfo(folder).absoluteFilePath();
    // mkpath also succeeds on a folder that exists already, so the writable test is what catches
    // an existing folder the user may not record into.
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable()) {
        *error = QStringLiteral("The folder \"%1\" cannot be made or written").arg(dir);
        return false;
    }
    if (!sessionsController().sessions().isEmpty()) {
        *error = QStringLiteral("A session is open already");
        return false;
    }
    launchLog(QStringLiteral("CREATING new live session in \"%1\"").arg(dir), 2);
    // The sheet with the values it stored last, confirmed without being shown.
    auto owned = std::make_shared<std::unique_ptr<QLNVantrelSession>>(std::make_unique<QLNVantrelSession>());
    auto* sheet = new QLNSessionConfigWindowController(nullptr);
    // The sheet edits the session through a plain pointer while the shared holder, also captured
    // by the handler, keeps it alive. Confirming moves it out to the sessions controller;
    // otherwise it is freed with the handler.
    sheet->setVantrelSession(owned->get());
    sheet->setDirectoryURL(QUrl::fromLocalFile(dir));
    QPointer<QLNSessionConfigWindowController> guardedSheet(sheet);
    // Connected before OKButtonAction() is called below, so a finish emitted inside that call is
    // not missed.
    connect(sheet, &QDialog::finished, this, [this, owned, guardedSheet](int response) {
        if (guardedSheet)
            guardedSheet->deleteLater();
        if (response != QLNSessionConfig::kConfirmResponse || !*owned) {
            launchLog(QStringLiteral("The new live session was not created"), 0);
            QCoreApplication::exit(1);
            return;
        }
        QLNVantrelSession* session = sessionsController().addSession(std::move(*owned));
        if (!session)
            return;
        m_application.emitDebugLog(QStringLiteral("Creating new session at URL %1").arg(session->path()),
                                   true);
        // The engine runs before the timer starts asking its inputs whether they are ready. The
        // start time is taken just before the timer, so the wait excludes the sheet's work.
        session->engineController().start();
        m_liveSession = session;
        m_liveInputsStarted = dispatch::hostTimeSeconds();
        m_liveInputsTimer.start();
    });
    sheet->OKButtonAction();
    return true;
}

// One tick of the live-inputs timer. It enables what has become ready and counts what records,
// then leaves the timer running unless the session is gone or closing, the wait has run out, or
// all inputs record.
void QLNVantrelAppDelegate::enableLiveInputs()
{
    QLNVantrelSession* session = m_liveSession;
    if (!session || session->isClosingSession()) {
        m_liveInputsTimer.stop();
        return;
    }
    const QList<QLNVantrelInputEngine*> inputs = session->inputEngines();
    qsizetype recording = 0;
    for (QLNVantrelInputEngine* engine : inputs) {
        if (!engine->isEnabled() && engine->readyToBeEnabled())
            session->enableInputEngine(engine, true);
        // Read after the enable, so an engine that reaches status 1 inside that call counts on
        // this tick; a slower one counts on a later tick.
        if (engine->status() == 1)
            ++recording;
    }
    // Inputs may appear one by one, so the listed ones all recording is not enough. With 4
    // expected and 2 listed, 2 == 2 holds but 2 >= 4 does not, and the wait goes on. With 1
    // expected and 3 listed, all 3 must record.
    const bool allRecording =
        !inputs.isEmpty() && recording == inputs.size() && recording >= expectedLiveInputs();
    if (!allRecording) {
        if (dispatch::hostTimeSeconds() - m_liveInputsStarted > kLiveInputsTimeoutSeconds) {
            m_liveInputsTimer.stop();
            // The total is the larger of expected and listed: 4 expected with 2 listed and
            // recording reads "2 of 4". The session stays open, but gets no output here and
            // liveSessionRecording is not emitted.
            launchLog(QStringLiteral("Only %1 of %2 inputs record after %3 s")
                          .arg(recording)
                          .arg(std::max(expectedLiveInputs(), inputs.size()))
                          .arg(kLiveInputsTimeoutSeconds),
                      0);
        }
        return;
    }
    m_liveInputsTimer.stop();
    // A listed virtual output, so the outputs pane and the remote control can route it; one saved
    // by an earlier run in the same settings is reused rather than joined by another.
    QLNVantrelOutputEngine* output = nullptr;
    for (QLNVantrelOutputEngine* engine : session->outputEngines())
        if (engine->isVirtualOutput()) {
            output = engine;
            break;
        }
    if (!output)
        output = session->addNewVirtualOutput();
    if (output) {
        session->enableOutputEngine(output);
        // A reused output keeps the input or playlist it already has; only an unrouted one gets
        // the first input. The list cannot be empty here, since allRecording requires an entry.
        if (!output->inputEngine() && !output->playlistPlaybackController())
            output->setInputEngine(inputs.first());
    }
    launchLog(QStringLiteral("Live session \"%1\": %2 inputs recording")
                  .arg(session->sessionDisplayName())
                  .arg(recording),
              2);
    emit liveSessionRecording(session);
}

} // namespace app
