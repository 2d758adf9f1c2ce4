#pragma once
// A Skaarhoj panel over TCP: the panel is the server of a line-based text protocol and we are its
// client. The controller keeps one connection (keep-alive on, so it reconnects by itself), answers
// the panel's housekeeping lines, turns its hardware-component events into delegate calls on the
// main thread, and sends lamp colours and display texts, holding them back while the panel says
// it is busy.
//
// Threads: reception, the "list"/"ping" answers and the busy handling run on the connection's
// thread; lamps and displays are sent from the main thread. The held-back lines, the busy flag and
// the connected flag are read and changed under one lock.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

#include "control/surfaces/QLNNWPlainTCPClient.h"

class QLNSkaarhojController;

class QLNSkaarhojControllerDelegate
{
public:
    virtual ~QLNSkaarhojControllerDelegate() = default;
    virtual void skaarhojControllerButtonWasPushed(QLNSkaarhojController* controller, qint32 component) = 0;
    virtual void skaarhojControllerButtonWasReleased(QLNSkaarhojController* controller, qint32 component) = 0;
    virtual void skaarhojControllerJogDidChangePositionOf(QLNSkaarhojController* controller,
                                                          qint32 value) = 0;
    virtual void skaarhojControllerShuttleDidChangeValueTo(QLNSkaarhojController* controller,
                                                           float value) = 0;
    virtual void skaarhojControllerTBarDidChangePositionTo(QLNSkaarhojController* controller,
                                                           float value) = 0;
    // On the connection's thread.
    virtual void skaarhojControllerConnectionCompleted(QLNSkaarhojController*) {}
    virtual void skaarhojControllerDidDisconnect(QLNSkaarhojController*) {}
};

class QLNSkaarhojController : public QObject, private QLNNWPlainTCPClient_Delegate
{
    Q_OBJECT

public:
    static constexpr double kConnectionTimeout = 10.0;
    // A partial line longer than this is dropped instead of carried to the next block.
    static constexpr qsizetype kMaxLineLength = 4096;

    // Lamp colours: two top bits set, then two bits each of red, green and blue.
    enum Color : int {
        Black = 192,
        White = 255,
        Red = 240,
        Blue = 195,
        Green = 204,
        Orange = 244,
        Grey = 213,
    };

    // One hardware-component event from the panel.
    struct Event {
        enum class Kind { Shuttle, Encoder, TBar, Up, Down };
        Kind kind;
        qint32 component;
        qint32 value;
    };
    // None for a line that is not a well-formed event (an unknown word, a missing or malformed
    // number, a number that does not fit in 32 bits).
    static std::optional<Event> parseHardwareComponentEvent(const QByteArray& line);

    QLNSkaarhojController();
    QLNSkaarhojController(const QString& ipAddress, qint32 portNumber,
                          QLNSkaarhojControllerDelegate* delegate);
    ~QLNSkaarhojController() override;

    // Dials the panel when there is an address and a port above 0; otherwise nothing.
    void start();
    void stop();

    void sendStringToControllers(const QString& text);
    void writePendingDataPackets();
    void setButtonState(qint32 component, int color, bool dimmed = false);
    void setDisplayText(qint32 component, const QString& text);

    QLNSkaarhojControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(QLNSkaarhojControllerDelegate* d) { m_delegate = d; }
    QString ipAddress() const { return m_ipAddress; }
    void setIPAddress(const QString& address) { m_ipAddress = address; }
    qint32 portNumber() const { return m_portNumber; }
    void setPortNumber(qint32 port) { m_portNumber = port; }
    bool isConnected() const;
    bool controllerIsBusy() const;
    QLNNWPlainTCPClient* tcpClient() const { return m_tcpClient.get(); }
    QList<QByteArray> dataPacketsToWrite() const;

    // Reception, as the connection hands it over (public for tests that feed bytes directly).
    void processReceivedData(const QByteArray& data);

private:
    void plainTCPClientConnectionDidOpen(QLNNWPlainTCPClientConnection* connection) override;
    void plainTCPClientConnectionDidClose(QLNNWPlainTCPClientConnection* connection, bool normally) override;
    void plainTCPClientConnectionDidReceiveData(const QByteArray& data,
                                                QLNNWPlainTCPClientConnection* connection) override;
    void processLine(const QByteArray& line);
    void dispatchEvent(const Event& event);

    std::unique_ptr<QLNNWPlainTCPClient> m_tcpClient;
    QLNSkaarhojControllerDelegate* m_delegate = nullptr;
    QString m_ipAddress;
    qint32 m_portNumber = 0;
    mutable std::recursive_mutex m_lock;
    bool m_isConnected = false;
    bool m_controllerIsBusy = false;
    QList<QByteArray> m_dataPacketsToWrite;
    // Reception: one connection thread at a time, or a caller feeding bytes directly.
    std::mutex m_receptionLock;
    QByteArray m_partialLine;
    bool m_discardingLine = false;
    // Events cross to the controller's (main) thread here, in order.
    QLNNWPlainTCPClientHandOff m_handOff;
};
