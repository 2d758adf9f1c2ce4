#pragma once
// What capture and playout devices share: identity, state and the selected video mode. The
// change signals may be emitted from any thread (connect with queued connections where it
// matters).
#include <QList>
#include <QObject>
#include <memory>
#include <mutex>

#include "platform/devices/QLNDeviceType.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/media/PixelFormat.h"

class QLNVideoDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString connectionDescription READ connectionDescription NOTIFY connectionDescriptionChanged)
    Q_PROPERTY(bool canBeEnabled READ canBeEnabled NOTIFY canBeEnabledChanged)
    Q_PROPERTY(int status READ status WRITE setStatus NOTIFY statusChanged)

public:
    ~QLNVideoDevice() override;

    // Identity.
    QString name() const;
    void setName(const QString& name);
    QString uniqueID() const { return m_uniqueID; }
    // "<name>" by default; subclasses may add the card.
    virtual QString displayName() const { return name(); }
    int64_t deviceType() const { return m_deviceType; }

    // State.
    bool isRunning() const;
    QString connectionDescription() const;
    bool canBeEnabled() const;
    int status() const;
    void setStatus(int status);

    // Video.
    QLNDisplayModeRef selectedDisplayMode() const;
    virtual QList<QLNDisplayModeRef> supportedDisplayModes() const;
    // Selects a supported mode equal to the given one (YES when accepted); a running device
    // changes at its next frame.
    virtual bool applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode);
    OSType bufferFormat() const;
    virtual bool setBufferFormat(OSType format);
    int hfrPhase() const;
    void setHfrPhase(int phase);

    // Link settings the session hands to every device (QLNCard's transport numbers).
    bool levelA() const { return read(m_levelA); }
    virtual void setLevelA(bool levelA) { assign(m_levelA, levelA); }
    int transport() const { return read(m_transport); }
    virtual void setTransport(int transport) { assign(m_transport, transport); }

    // The status as the main thread last saw it (ready 6, playing 7), and whether the device is
    // shown in the interface; both read and written on the main thread only. A change of the
    // latter is signalled (lists of engines filter on it).
    int statusMainThread() const { return m_statusMainThread; }
    void setStatusMainThread(int status) { m_statusMainThread = status; }
    bool isVisible_mainThread() const { return m_visibleMainThread; }
    void setVisible_mainThread(bool visible)
    {
        if (m_visibleMainThread == visible)
            return;
        m_visibleMainThread = visible;
        emit isVisible_mainThreadChanged();
    }

signals:
    void nameChanged();
    void displayNameChanged();
    void isRunningChanged();
    void connectionDescriptionChanged();
    void canBeEnabledChanged();
    void selectedDisplayModeChanged();
    void statusChanged();
    void isVisible_mainThreadChanged();

protected:
    QLNVideoDevice(QString name, QString uniqueID, int64_t deviceType, int initialStatus, QObject* parent);

    // For subclasses: state changes with their signals.
    void setRunning(bool running);
    void setConnectionDescription(const QString& text);
    void setCanBeEnabled(bool canBeEnabled);
    void setSelectedDisplayMode(const QLNDisplayModeRef& mode);

    // Sets a member under the state lock; true when the value changed.
    template <typename T> bool assign(T& member, const T& value)
    {
        std::lock_guard g(m_stateLock);
        if (member == value)
            return false;
        member = value;
        return true;
    }
    template <typename T> T read(const T& member) const
    {
        std::lock_guard g(m_stateLock);
        return member;
    }

    mutable std::mutex m_stateLock; // guards the plain members; never held across a delegate call

private:
    const QString m_uniqueID;
    const int64_t m_deviceType;
    QString m_name;
    bool m_running = false;
    QString m_connectionDescription;
    bool m_canBeEnabled = true;
    int m_status = 0;
    QLNDisplayModeRef m_displayMode;
    OSType m_bufferFormat = kCVPixelFormatType_422YpCbCr8;
    int m_hfrPhase = -1;
    bool m_levelA = false;
    int m_transport = 1;
    int m_statusMainThread = 0;
    bool m_visibleMainThread = true;
};
