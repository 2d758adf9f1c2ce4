#pragma once
// The record of one audio input device, kept for the life of the process by the device
// manager: marked connected or disconnected as the device comes and goes, with the device ID
// it has now. Connection changes are made and signalled on the main thread; isConnected() may
// be read from any thread.
#include "platform/audio/AudioDeviceBackend.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

class QLNAudioDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected WRITE setIsConnected NOTIFY isConnectedChanged)

public:
    QLNAudioDevice(uint32_t audioDeviceID, const QString& name, const QString& uniqueID,
                   uint64_t numberOfInputChannels, std::shared_ptr<AudioDeviceBackend> backend = {},
                   QObject* parent = nullptr);

    bool isConnected() const { return m_isConnected.load(std::memory_order_acquire); }
    void setIsConnected(bool connected);

    uint32_t audioDeviceID() const { return m_audioDeviceID.load(std::memory_order_acquire); }
    void setAudioDeviceID(uint32_t id) { m_audioDeviceID.store(id, std::memory_order_release); }
    QString audioDeviceUID() const;
    void setAudioDeviceUID(const QString& uid);
    QString name() const { return m_name; }
    uint64_t numberOfInputChannels() const { return m_numberOfInputChannels; }

    // The hardware the device lives on; the capture opens its stream there.
    const std::shared_ptr<AudioDeviceBackend>& backend() const { return m_backend; }

    // "%@ (%lu ch)"
    QString description() const;

signals:
    // Emitted with the old and the new value.
    void isConnectedChanged(bool oldValue, bool newValue);

private:
    std::atomic<bool> m_isConnected{false};
    std::atomic<uint32_t> m_audioDeviceID;
    mutable std::mutex m_uidMutex;
    QString m_audioDeviceUID;
    const QString m_name;
    const uint64_t m_numberOfInputChannels;
    const std::shared_ptr<AudioDeviceBackend> m_backend;
};
