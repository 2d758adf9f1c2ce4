/*
 * Holds one device's identity and connection state: the connection flag and device ID are atomics,
 * the UID sits behind a mutex because a QString must not be read while another thread assigns it,
 * and name, channel count and backend are const, so they need no lock.
 */
#include "recorder/audio/QLNAudioDevice.h"

QLNAudioDevice::QLNAudioDevice(uint32_t audioDeviceID, const QString& name, const QString& uniqueID,
                               uint64_t numberOfInputChannels, std::shared_ptr<AudioDeviceBackend> backend,
                               QObject* parent)
    : QObject(parent), m_audioDeviceID(audioDeviceID), m_audioDeviceUID(uniqueID), m_name(name),
      m_numberOfInputChannels(numberOfInputChannels), m_backend(std::move(backend))
{
}

void QLNAudioDevice::setIsConnected(bool connected)
{
    // The exchange returns the previous value, so a repeated call with the same state emits
    // nothing.
    const bool old = m_isConnected.exchange(connected, std::memory_order_acq_rel);
    if (old != connected)
        emit isConnectedChanged(old, connected);
}

QString QLNAudioDevice::audioDeviceUID() const
{
    std::lock_guard lk(m_uidMutex);
    return m_audioDeviceUID;
}

void QLNAudioDevice::setAudioDeviceUID(const QString& uid)
{
    std::lock_guard lk(m_uidMutex);
    m_audioDeviceUID = uid;
}

QString QLNAudioDevice::description() const
{
    return QStringLiteral("%1 (%2 ch)").arg(m_name).arg(m_numberOfInputChannels);
}
