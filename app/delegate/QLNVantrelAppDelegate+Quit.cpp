// Quit: each session's window is asked and closed; the reply waits for the files the closed
// sessions' recordings are still finishing, so that none is cut.
#include "app/delegate/QLNVantrelAppDelegate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include "app/application/VantrelApplication.h"
#include "app/delegate/QLNLogindInhibitor.h"
#include "app/delegate/QLNStreamDeckProgramEnvironment.h"
#include "app/startup/QLNVantrelStartupWindowController.h"
#include "app/windows/PreferencesWindowController.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "platform/foundation/Dispatch.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{

void quitLog(const QString& text, qint64 level)
{
    QLNLogController::sharedLogController().logMessage(text, level, false);
}

// An unattended quit has nobody to ask: every question takes its confirming answer, the last
// button ("Stop Recording" after "Cancel"), and the log says which.
class ConfirmingAlertPresenter : public QLNAlertPresenter
{
public:
    qint64 runAlertPanel(QLNAlertUtilities::AlertStyle, const QString& title, const QString& message,
                         const QStringList& buttonTitles) override
    {
        const QStringList buttons = buttonTitles.isEmpty() ? QStringList{QStringLiteral("OK")} : buttonTitles;
        quitLog(
            QStringLiteral("Quitting unattended: \"%1\" (%2) answered \"%3\"")
                .arg(title, QString(message).replace(QLatin1Char('\n'), QLatin1Char(' ')), buttons.last()),
            1);
        return QLNAlertUtilities::FirstButtonReturn + buttons.size() - 1;
    }
};

// A question already open when the unattended quit starts (a disk-space alert, say) has nobody to
// answer it either, and its nested loop would keep the program from ever leaving its main loop:
// it takes its confirming answer as the new ones do. Only the dialogs' own loops end here.
void answerOpenQuestions()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (!dialog || !dialog->isVisible() || !dialog->isModal())
            continue;
        auto* box = qobject_cast<QMessageBox*>(dialog);
        const QList<QAbstractButton*> buttons = box ? box->buttons() : QList<QAbstractButton*>();
        if (buttons.isEmpty()) {
            quitLog(QStringLiteral("Quitting unattended: \"%1\" closed").arg(dialog->windowTitle()), 1);
            dialog->reject();
            continue;
        }
        quitLog(QStringLiteral("Quitting unattended: \"%1\" (%2) answered \"%3\"")
                    .arg(box->text(), box->informativeText().replace(QLatin1Char('\n'), QLatin1Char(' ')),
                         buttons.last()->text()),
                1);
        buttons.last()->click();
    }
}

engines::QLNVantrelInputEngine* recordingEngine(const QLNVantrelInputEngineRef& engine)
{
    return dynamic_cast<engines::QLNVantrelInputEngine*>(engine.get());
}

} // namespace

void QLNVantrelAppDelegate::terminateUnattended()
{
    if (m_application.terminateProtocol().isAwaitingReply() || m_finishTimer.isActive()) {
        quitLog(QStringLiteral("Quit already under way: signal ignored"), 1);
        return;
    }
    if (!m_unattended) {
        m_previousPresenter = QLNAlertUtilities::presenter();
        QLNAlertUtilities::setPresenter(std::make_shared<ConfirmingAlertPresenter>());
        m_unattended = true;
    }
    quitLog(QStringLiteral("Quitting on a termination signal"), 1);
    answerOpenQuestions();
    m_application.sendAction(QStringLiteral("terminate:"), nullptr, nullptr);
}

QLNTerminateProtocol::Reply QLNVantrelAppDelegate::applicationShouldTerminate(QObject* sender)
{
    Q_UNUSED(sender);
    const QList<QLNVantrelSession*> sessions = sessionsController().sessions();
    if (sessions.isEmpty())
        return QLNTerminateProtocol::TerminateNow;
    bool unsaved = false;
    std::vector<QLNVantrelInputEngineRef> finishing;
    for (QLNVantrelSession* session : sessions) {
        // Held past the session's close: their recordings finish their files after it.
        std::vector<QLNVantrelInputEngineRef> engines = session->inputEngineRefs();
        ::QLNVantrelWindowController* window = session->windowController();
        const bool closed = window ? window->windowShouldClose() : (session->closeSession(), true);
        if (!closed) {
            quitLog(QStringLiteral("Quit cancelled: session \"%1\" stays open")
                        .arg(session->sessionDisplayName()),
                    2);
            return QLNTerminateProtocol::TerminateCancel;
        }
        // Its render loop ends before the session goes (the close detached it and waited).
        if (auto* controller = dynamic_cast<engines::QLNEngineController*>(&session->engineController()))
            controller->stop();
        if (session->hasUnautosavedChanges())
            unsaved = true;
        if (window)
            window->close();
        finishing.insert(finishing.end(), engines.begin(), engines.end());
    }
    for (const QLNVantrelInputEngineRef& engine : finishing)
        if (engines::QLNVantrelInputEngine* e = recordingEngine(engine); e && e->isRecording())
            e->stopRecording();
    m_finishingEngines = std::move(finishing);
    m_finishStarted = dispatch::hostTimeSeconds();
    // Checked on the next turn of the loop: the reply is never given inside the answer.
    if (unsaved || !m_finishingEngines.empty()) {
        m_finishTimer.start();
        return QLNTerminateProtocol::TerminateLater;
    }
    return QLNTerminateProtocol::TerminateNow;
}

void QLNVantrelAppDelegate::checkWriters()
{
    const bool late = dispatch::hostTimeSeconds() - m_finishStarted > m_finishDeadline;
    QStringList unfinished;
    for (const QLNVantrelInputEngineRef& engine : m_finishingEngines) {
        engines::QLNVantrelInputEngine* e = recordingEngine(engine);
        if (!e || e->recorder().waitForFinishedRecordings(std::chrono::milliseconds(0)))
            continue;
        if (!late)
            return;
        QString files = e->recorder().recordingDestinations().join(QStringLiteral("\", \""));
        if (files.isEmpty())
            files = e->timeStampedFramesURL().toLocalFile();
        unfinished << QStringLiteral("%1 (\"%2\")").arg(e->displayName(), files);
    }
    m_finishTimer.stop();
    if (!unfinished.isEmpty()) {
        for (const QString& u : unfinished)
            quitLog(
                QStringLiteral("Quit: recording not finished after %1 s: %2").arg(m_finishDeadline).arg(u),
                0);
    } else {
        // The writers' last reports reach the indexes on the engines' work queues.
        for (const QLNVantrelInputEngineRef& engine : m_finishingEngines)
            if (engines::QLNVantrelInputEngine* e = recordingEngine(engine))
                e->syncWithWorkQueue();
        if (!m_finishingEngines.empty())
            quitLog(QStringLiteral("Quit: every recording finished in %1 s")
                        .arg(dispatch::hostTimeSeconds() - m_finishStarted, 0, 'f', 2),
                    2);
    }
    m_finishingEngines.clear();
    emit terminateReplied(true);
    m_application.terminateProtocol().replyToApplicationShouldTerminate(true);
}

void QLNVantrelAppDelegate::applicationWillTerminate()
{
    const QString version = m_application.applicationBundleVersionString();
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("********** VANTREL STOPPED %1 **********")
            .arg(version.isEmpty() ? QString() : QStringLiteral("v.") + version),
        2, false);
    if (m_inhibitor)
        m_inhibitor->release();
    QLNStreamDeckProgramEnvironment::stopStreamDeck();
    m_startup.reset();
    m_preferences.reset();
    dropActivityWindow();
    if (m_unattended) {
        QLNAlertUtilities::setPresenter(m_previousPresenter);
        m_unattended = false;
    }
}

} // namespace app
