#pragma once
// The activity window: the technical log's delegate, which shows the lines logged with the show
// flag in its log view, and the window the sessions controller hands the open session to. The
// computer's load and the session's inputs and outputs join it later; for now it holds the log.
//
// Made on the main thread, which alone touches the window. displayLogMessage comes on the
// logging thread and goes to the log view at once (the view only queues the line there).
#include <QWidget>
#include <memory>

#include "core/log/QLNLogControllerDelegate.h"
#include "session/model/QLNSessionNeighbours.h"

class QLNLogViewController;
class QLNVantrelSession;
class QLabel;

namespace support
{

class QLNActivityWindowController : public ::QLNActivityWindowController, public QLNLogControllerDelegate
{
public:
    QLNActivityWindowController();
    ~QLNActivityWindowController() override;
    QLNActivityWindowController(const QLNActivityWindowController&) = delete;
    QLNActivityWindowController& operator=(const QLNActivityWindowController&) = delete;

    // The window, made with the controller and hidden until shown.
    QWidget* window() const { return m_window.get(); }
    void showWindow(QObject* sender);
    QLNLogViewController* logViewController() const { return m_logViewController; }
    QWidget* logViewContainer() const { return m_logViewContainer; }

    // ::QLNActivityWindowController: the bound session (not owned), none at creation.
    void setSession(QLNVantrelSession* session) override;
    QLNVantrelSession* session() const { return m_session; }

    // QLNLogControllerDelegate: the one method the window answers.
    bool displayLogMessage(const QString& text, qint64 level) override;

private:
    std::unique_ptr<QWidget> m_window;
    QWidget* m_logViewContainer = nullptr;
    QLabel* m_logsBar = nullptr;
    QLNLogViewController* m_logViewController = nullptr;
    QLNVantrelSession* m_session = nullptr;
};

} // namespace support
