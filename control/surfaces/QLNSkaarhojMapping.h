#pragma once
// How the application maps a Skaarhoj panel onto the front window's operator commands, its
// session and that session's engine controller, and keeps the panel's lamps and displays in step
// with the current session through the same key paths as the JLCooper desk. Main thread, except
// the connection's reports, whose refresh moves to the main thread.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/commands/QLNFocusLocation.h"
#include "control/surfaces/QLNSkaarhojController.h"

class KeyPathObserver;
class QLNOperatorCommandSet;
class QLNVantrelSession;
class QLNVantrelSessionsController;

class QLNSkaarhojMapping : public QObject, public QLNSkaarhojControllerDelegate
{
    Q_OBJECT

public:
    // The shuttle's 21 rates for positions -10 to +10.
    static const QList<double>& skaarhojJogShuttlePlaybackRates();
    // 16-19 give 0-3, 21-24 give 4-7, anything else -1.
    static int inOutIndexForSKButtonID(int component);
    static int skButtonIDForInputIndex(int index);
    static int skDisplayIDForOutputIndex(int index);
    static QString skaarhojTrimString(const QString& text);
    // Rounded, halves away from zero, within -10 to +10.
    static int shuttlePosition(float value);
    // Display 6's text for a clip.
    static QString inOutDisplayText(const QString& name, const QString& inTimecode,
                                    const QString& outTimecode);

    using FrontWindow = std::function<QLNOperatorCommandSet*()>;
    // The controller may be none: the mapping then only observes.
    QLNSkaarhojMapping(QLNSkaarhojController* controller, QLNVantrelSessionsController& sessions,
                       FrontWindow frontWindow, QObject* parent = nullptr);
    ~QLNSkaarhojMapping() override;

    bool shift() const { return m_shift; }
    QLNVantrelSession* currentSession() const;
    // How long after a completed connection the panel is refreshed.
    void setRefreshDelayMs(int ms) { m_refreshDelayMs = ms; }

    void skaarhojControllerButtonWasPushed(QLNSkaarhojController* controller, qint32 component) override;
    void skaarhojControllerButtonWasReleased(QLNSkaarhojController* controller, qint32 component) override;
    void skaarhojControllerJogDidChangePositionOf(QLNSkaarhojController* controller, qint32 value) override;
    void skaarhojControllerShuttleDidChangeValueTo(QLNSkaarhojController* controller, float value) override;
    void skaarhojControllerTBarDidChangePositionTo(QLNSkaarhojController* controller, float value) override;
    void skaarhojControllerConnectionCompleted(QLNSkaarhojController* controller) override;

    // The lamps and displays.
    void refreshAll();
    void skaarhojSessionIsPlayingLive(bool live);
    void skaarhojFocusChangedTo(int focus);
    void skaarhojSetEngineControllerPlaybackRate(double rate);
    void skaarhojSetPlaylistPlaybackStatus(int status);
    void skaarhojUpdateInOutPoints();
    void skaarhojRoutingDidChangeOrSelectedOutputDidChange();
    void skaarhojUpdateTopLeftButtonColors();

private:
    void observe();
    // Re-binds the per-object observations: "defaultInputUniqueID" of the browser's selection
    // and "input" of the selected playlist items, each of which repaints the routing lamps.
    void observeSelectedClipsMarkers();
    void observeSelectedPlaylistItems();
    void routingButton(QLNOperatorCommandSet* window, int index);
    int focus() const;

    QLNSkaarhojController* m_controller;
    QLNVantrelSessionsController& m_sessions;
    FrontWindow m_frontWindow;
    bool m_shift = false;
    int m_refreshDelayMs = 1000;
    std::vector<std::unique_ptr<KeyPathObserver>> m_observers;
    QList<QMetaObject::Connection> m_selectionConnections;
    QList<QMetaObject::Connection> m_playlistItemConnections;
    // The connection's news crosses to the main thread here.
    QLNNWPlainTCPClientHandOff m_handOff;
};
