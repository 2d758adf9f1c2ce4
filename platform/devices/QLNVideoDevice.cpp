/*
 * Keeps the state shared by capture and playout devices in members that are copied in and out
 * under one state lock. Setters store through assign, which reports whether the value changed;
 * those that signal do so only on a change and after the lock is released, so a directly connected
 * slot can call the getters without deadlock. A mode request is matched against
 * supportedDisplayModes, which subclasses may override, before it reaches the setter.
 */
#include "platform/devices/QLNVideoDevice.h"

QLNVideoDevice::QLNVideoDevice(QString name, QString uniqueID, int64_t deviceType, int initialStatus,
                               QObject* parent)
    : QObject(parent), m_uniqueID(std::move(uniqueID)), m_deviceType(deviceType), m_name(std::move(name)),
      m_status(initialStatus), m_displayMode(QLNDisplayMode::defaultDisplayMode())
{
}

QLNVideoDevice::~QLNVideoDevice() = default;

QString QLNVideoDevice::name() const
{
    return read(m_name);
}

void QLNVideoDevice::setName(const QString& name)
{
    if (assign(m_name, name)) {
        emit nameChanged();
        emit displayNameChanged();
    }
}

bool QLNVideoDevice::isRunning() const
{
    return read(m_running);
}

void QLNVideoDevice::setRunning(bool running)
{
    if (assign(m_running, running))
        emit isRunningChanged();
}

QString QLNVideoDevice::connectionDescription() const
{
    return read(m_connectionDescription);
}

void QLNVideoDevice::setConnectionDescription(const QString& text)
{
    if (assign(m_connectionDescription, text))
        emit connectionDescriptionChanged();
}

bool QLNVideoDevice::canBeEnabled() const
{
    return read(m_canBeEnabled);
}

void QLNVideoDevice::setCanBeEnabled(bool v)
{
    if (assign(m_canBeEnabled, v))
        emit canBeEnabledChanged();
}

int QLNVideoDevice::status() const
{
    return read(m_status);
}

void QLNVideoDevice::setStatus(int status)
{
    if (assign(m_status, status))
        emit statusChanged();
}

QLNDisplayModeRef QLNVideoDevice::selectedDisplayMode() const
{
    return read(m_displayMode);
}

void QLNVideoDevice::setSelectedDisplayMode(const QLNDisplayModeRef& mode)
{
    // A null mode is ignored, so it cannot displace the current selection.
    if (mode && assign(m_displayMode, mode))
        emit selectedDisplayModeChanged();
}

QList<QLNDisplayModeRef> QLNVideoDevice::supportedDisplayModes() const
{
    return QLNDisplayMode::displayModesArrayIncludingHFR(false);
}

bool QLNVideoDevice::applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return false;
    for (const QLNDisplayModeRef& m : supportedDisplayModes())
        if (m->isEqualTo(*mode)) {
            // Stores the device's own list entry rather than the caller's object.
            setSelectedDisplayMode(m);
            return true;
        }
    return false;
}

OSType QLNVideoDevice::bufferFormat() const
{
    return read(m_bufferFormat);
}

bool QLNVideoDevice::setBufferFormat(OSType format)
{
    if (!isPixelFormatSupported(format))
        return false;
    // The result of assign is dropped because true here means accepted, not changed: setting the
    // current format again also returns true. No signal is sent.
    assign(m_bufferFormat, format);
    return true;
}

int QLNVideoDevice::hfrPhase() const
{
    return read(m_hfrPhase);
}

void QLNVideoDevice::setHfrPhase(int phase)
{
    assign(m_hfrPhase, phase);
}
