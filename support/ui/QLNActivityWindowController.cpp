/*
 * Builds a hidden window with a title bar label above a log view, and passes log lines and show
 * requests on to it. The constructor creates every widget, so the other methods use their pointers
 * without null checks.
 */
#include "support/ui/QLNActivityWindowController.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/log/QLNLogViewController.h"

namespace support
{

QLNActivityWindowController::QLNActivityWindowController() : m_window(std::make_unique<QWidget>())
{
    m_window->setObjectName(QStringLiteral("QLNActivityWindowController"));
    m_window->setWindowTitle(QStringLiteral("Activity"));
    m_window->resize(900, 520);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_logsBar = new QLabel(QStringLiteral("Logs"), m_window.get());
    m_logsBar->setObjectName(QStringLiteral("logsBackgroundBarView"));
    m_logsBar->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_logsBar);
    m_logViewContainer = new QWidget(m_window.get());
    m_logViewContainer->setObjectName(QStringLiteral("logViewContainer"));
    // Stretch 1 gives the container all the spare height, while the bar keeps its own.
    layout->addWidget(m_logViewContainer, 1);
    m_logViewController = new QLNLogViewController;
    // The container must already exist here, as the log view is set up inside it.
    m_logViewController->setupForViewContainer(m_logViewContainer);
}

// Destroying m_window also deletes the label and container, which are its children.
QLNActivityWindowController::~QLNActivityWindowController() = default;

void QLNActivityWindowController::showWindow(QObject*)
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QLNActivityWindowController::setSession(QLNVantrelSession* session)
{
    m_session = session;
}

bool QLNActivityWindowController::displayLogMessage(const QString& text, qint64 level)
{
    m_logViewController->displayLogMessage(text, level);
    // The result is true for every line, whatever its level.
    return true;
}

} // namespace support
