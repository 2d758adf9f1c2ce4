#pragma once
// How the application maps the JLCooper SloMoPro desk onto the front window's operator commands,
// its session and that session's engine controller, and keeps the desk's lamps and display in
// step with the current session through twelve key paths from the sessions controller, re-bound
// whenever the session or an object on a path changes. Main thread.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/commands/QLNFocusLocation.h"
#include "control/surfaces/JLCooperSloMoProController.h"

class KeyPathObserver;
class QLNOperatorCommandSet;
class QLNVantrelSession;
class QLNVantrelSessionsController;

class JLCooperSloMoProMapping : public QObject, public JLCooperController_Delegate
{
    Q_OBJECT

public:
    // The shuttle's 59 rates, the end rates first.
    static const QList<double>& jlCooperJogShuttlePlaybackRates();
    // The key paths observed from the sessions controller, in the order they are registered.
    static const QStringList& observedKeyPaths();

    using FrontWindow = std::function<QLNOperatorCommandSet*()>;
    // The controller may be none (no USB system): the mapping then only observes.
    JLCooperSloMoProMapping(JLCooperSloMoProController* controller, QLNVantrelSessionsController& sessions,
                            FrontWindow frontWindow, QObject* parent = nullptr);
    ~JLCooperSloMoProMapping() override;

    bool shift() const { return m_shift; }
    QLNVantrelSession* currentSession() const;

    // JLCooperController_Delegate: only the mapping's own controller's messages act.
    void jlCooperControllerButtonPushed(JLCooperSloMoProController* controller, qint32 button) override;
    void jlCooperControllerButtonReleased(JLCooperSloMoProController* controller, qint32 button) override;
    void jlCooperControllerWheelMoved(JLCooperSloMoProController* controller, qint8 value) override;
    void jlCooperControllerShuttleMoved(JLCooperSloMoProController* controller, qint8 value) override;
    void jlCooperControllerTBarMoved(JLCooperSloMoProController* controller, quint8 value) override;

    // The lamps and the display.
    void jlCooperUpdateTopLeftButtonColors();
    void jlCooperUpdatePlaybackStatusButtonsWithRate(double rate);
    void jlCooperSetPlaylistPlaybackStatus(int status);
    void jlCooperUpdateInOutPoints();
    static QString jlCooperTrimString(const QString& text);
    // The 32 characters shown for a clip: its name, then its in and out points' timecodes
    // (eleven spaces for a point that is not set).
    static QString displayTextForClip(const QString& name, const QString& inTimecode,
                                      const QString& outTimecode);

private:
    void playRule(QLNOperatorCommandSet* window, QLNFocusLocation focus);
    void observe();

    JLCooperSloMoProController* m_controller;
    QLNVantrelSessionsController& m_sessions;
    FrontWindow m_frontWindow;
    bool m_shift = false;
    std::vector<std::unique_ptr<KeyPathObserver>> m_observers;
};
