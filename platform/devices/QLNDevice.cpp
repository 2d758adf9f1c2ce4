/*
 * Guards a device's two lists with one mutex; getters copy under the lock, setters replace the
 * whole list and then signal, even if nothing differs.
 */
#include "platform/devices/QLNDevice.h"

QLNDevice::QLNDevice(QString name, QString uniqueID, int64_t deviceType, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_uniqueID(std::move(uniqueID)), m_deviceType(deviceType)
{
}

QList<QLNVideoInputRef> QLNDevice::inputs() const
{
    std::lock_guard g(m_lock);
    return m_inputs;
}

QList<QLNVideoOutputRef> QLNDevice::outputs() const
{
    std::lock_guard g(m_lock);
    return m_outputs;
}

void QLNDevice::setInputs(const QList<QLNVideoInputRef>& inputs)
{
    {
        std::lock_guard g(m_lock);
        m_inputs = inputs;
    }
    // Emitted after unlocking: a directly connected slot may call inputs(), which would deadlock
    // on the held mutex.
    emit inputsChanged();
}

void QLNDevice::setOutputs(const QList<QLNVideoOutputRef>& outputs)
{
    {
        std::lock_guard g(m_lock);
        m_outputs = outputs;
    }
    emit outputsChanged();
}
